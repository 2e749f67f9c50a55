// Writes a sample page of reply trees for a browser to load: a few threads,
// a circle of replies, a thread deeper than the nesting, a text too long to
// show whole, broken links, and every hostile message of the tests; and the
// same kinds of threads as an area and bases for msg-threads to show.
//   html_page_sample          the page, on standard output
//   html_page_sample --ids    the number of each message, a line each
//   html_page_sample --vocabulary
//                             the page's elements, attributes and classes,
//                             a line each, space-separated
//   html_page_sample --write DIR
//                             the *.MSG area DIR/area, the JAM base
//                             DIR/jam/echo and the Squish base DIR/squish/echo
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "html_page.h"
#include "html_page_fixtures.h"
#include "system_host.h"

namespace {

struct Sample {
  threads::Page page;
  std::vector<std::string> texts;
};

Sample sample(msgarea::Host& host) {
  Sample s;
  s.page.title = "/var/spool/fido/areas/test.area";
  const auto add = [&](std::int64_t number, std::optional<std::size_t> parent,
                       const std::string& from, const std::string& to,
                       const std::string& subject, std::string text,
                       const std::string& charset = "") {
    s.page.messages.push_back(testsupport::pageMessage(host, number, from, to, subject, charset));
    s.page.messages.back().parent = parent;
    s.texts.push_back(std::move(text));
    return s.page.messages.size() - 1;
  };
  const std::size_t welcome =
      add(1, std::nullopt, "Joe Sysop", "All", "Welcome",
          "\x01MSGID: 1:2/3 00000001\r\x01PID: editor 1.0\rHello all,\r\nwelcome to the "
          "area.\r\r--- \r * Origin: The board (1:2/3)\rSEEN-BY: 1/2 2/3\r\x01PATH: 2/3\r");
  const std::size_t ann =
      add(2, welcome, "Ann Reader", "Joe Sysop", "Re: Welcome",
          "\x01MSGID: 1:2/4 00000002\r\x01REPLY: 1:2/3 00000001\rHi Joe!\r\r"
          " JS> Hello all,\r JS> welcome to the area.\r\rThanks. J\x94rg says hi too.\r");
  add(3, ann, "Joe Sysop", "Ann Reader", "Re: Welcome",
      ">> Hello all,\r AR> Thanks.\r\rYou're welcome.\r");
  add(4, welcome, "\x8f\xa5\xe2\xe0", "Joe Sysop", "\x8f\xe0\xa8\xa2\xa5\xe2",
      "\x01" "CHRS: CP866 2\r\x8f\xe0\xa8\xa2\xa5\xe2!\r", "CP866");
  add(5, std::nullopt, "Bob Writer", "All", "A long text",
      std::string(threads::kTextShown, 'x') + "\rnot shown\r");

  std::int64_t number = 100;
  for (const auto& m : testsupport::hostileMessages())
    add(number++, std::nullopt, m.from, m.to, m.subject, m.text, m.charset);

  const std::size_t circle = add(200, std::nullopt, "C", "D", "Round", "One.\r");
  add(201, circle, "D", "C", "Re: Round", "Two.\r");
  s.page.messages[circle].parent = circle + 1;

  std::optional<std::size_t> parent;
  for (std::int64_t deep = 300; deep < 340; ++deep)
    parent = add(deep, parent, "Deep", "Deeper", "Re: down",
                 "Level " + std::to_string(deep - 300) + ".\r");

  std::size_t roots = 0, links = 0;
  for (const threads::PageMessage& m : s.page.messages) (m.parent ? links : roots) += 1;
  s.page.summary = std::to_string(s.page.messages.size()) + " messages, " +
                   std::to_string(roots + 1) + " threads, " + std::to_string(links) + " links";
  s.page.broken = {
      {"broken link: 2 has first reply 9, which is not in the area", {2, 9}},
      {"broken link: 200 answers 201, but 201's replies leave it out", {200, 201, 201}},
      {"broken link: 3 answers UMSGID 77, which is not in the base", {3}},
  };
  return s;
}

// Threads of every kind, then every hostile message as a thread of its own.
void writeBases(const std::filesystem::path& dir) {
  std::vector<testsupport::Stored> stored = testsupport::threadsOfAllKinds();
  for (const auto& m : testsupport::hostileMessages())
    stored.push_back({.from = m.from, .to = m.to, .subject = m.subject, .text = m.text,
                      .charset = m.charset});
  std::filesystem::create_directories(dir / "area");
  for (const auto& [name, bytes] : testsupport::msgFilesOf(stored))
    testsupport::writeFile(dir / "area" / name, bytes);
  std::filesystem::create_directories(dir / "jam");
  testsupport::writeJam(dir / "jam" / "echo", testsupport::jamOf(stored));
  std::filesystem::create_directories(dir / "squish");
  testsupport::writeSquish(dir / "squish" / "echo", testsupport::squishOf(stored));
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printList(const auto& words) {
  std::string line;
  for (const std::string_view word : words) line.append(line.empty() ? "" : " ").append(word);
  print(line + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  msgarea::SystemHost host;
  const Sample s = sample(host);
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (option == "--write" && argc == 3) {
    writeBases(argv[2]);
    return 0;
  }
  if (option == "--ids") {
    for (const threads::PageMessage& m : s.page.messages) print(std::to_string(m.number) + "\n");
  } else if (option == "--vocabulary") {
    printList(threads::kPageElements);
    printList(threads::kPageAttributes);
    printList(threads::kPageClasses);
  } else {
    threads::writePage(
        s.page, host,
        [&](std::size_t index, std::string& text) {
          text = s.texts[index];
          return true;
        },
        print);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
