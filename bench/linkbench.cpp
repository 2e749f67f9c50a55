// Generates two areas of 32,766 messages, a realistic and an adversarial
// one, and reports wall time and peak memory of quote-linker and
// link-clearer on fresh copies of each, beside the I/O baseline one file at
// a time and on as many threads as the linkers use; then the same for
// reply-linker on both areas with REPLY kludges added ("+REPLY"), with how
// many replies each rule linked. Each area is measured with a warm page
// cache and, where this process may drop it, a cold one. Checks once that
// the realistic area's links equal those of the literal walk. Last,
// reply-linker on JAM and Squish bases of 100,000 messages each (in
// proportion to MESSAGES) against a baseline that does the I/O any linker
// of them must; and reply-linker --areas on a node of 300 small areas of
// the three formats against a shell loop of single runs and the baselines.
// Where crashmail is installed, beside the JAM realistic base's rows: its
// time and peak memory tossing one reply into that base with its own
// linking (JAM_LINK) off and on.
// Then the precision and recall of reply-linker's subject rule and
// quote-linker's quote rule on realistic echoes whose MSGID and REPLY
// kludges were taken off, against their true parents.
//
//   linkbench QUOTE_LINKER REPLY_LINKER LINK_CLEARER BASELINE WORKDIR [MESSAGES] [REPEATS]
//   linkbench --generate DIR     (only writes the four areas)
//   linkbench --generate-jam DIR N [adversarial]
//       (only writes the JAM base DIR/echo, with an empty lastread file DIR/echo.jlr)
//   linkbench --generate-squish DIR N [adversarial]   (the same, a Squish base)
//   linkbench --node REPLY_LINKER WORKDIR [AREAS] [MESSAGES] [REPEATS]
//       (only reply-linker --areas on a node of AREAS areas, 300 by default)
//   linkbench --generate-node DIR AREAS MESSAGES   (only writes that node and DIR/config)
//   linkbench --crashmail REPLY_LINKER WORKDIR [MESSAGES] [REPEATS]
//       (only crashmail tossing one reply into the realistic JAM base of MESSAGES,
//       100,000 by default, with its JAM_LINK off and on, beside reply-linker)
//   linkbench --rules QUOTE_LINKER REPLY_LINKER WORKDIR [SEEDS]
//       (only the rules' precision and recall, on echoes of 2,000 to 32,000 messages)
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "jam_writer.h"
#include "squish_writer.h"
#include "literal_linker.h"
#include "memory_host.h"
#include "messages.h"
#include "msgarea.h"

namespace fs = std::filesystem;
using testsupport::Bytes;

namespace {

struct Generated {
  std::string name;
  Bytes bytes;
};
using AreaFiles = std::vector<Generated>;

const char* const kWords[] = {
    "the",   "modem", "echo",  "line",   "node",  "point",  "mail",  "file",
    "a",     "and",   "to",    "of",     "is",    "in",     "that",  "it",
    "for",   "you",   "was",   "with",   "on",    "as",     "have",  "but",
    "be",    "they",  "at",    "this",   "from",  "not",    "by",    "what",
    "all",   "were",  "when",  "we",     "there", "can",    "an",    "your",
    "which", "their", "said",  "if",     "do",    "will",   "each",  "about",
    "how",   "up",    "out",   "them",   "then",  "she",    "many",  "some",
    "so",    "these", "would", "other",  "into",  "has",    "more",  "her",
    "two",   "like",  "him",   "see",    "time",  "could",  "no",    "make",
    "than",  "first", "been",  "its",    "who",   "now",    "people", "my",
    "over",  "down",  "only",  "way",    "find",  "use",    "may",   "water",
    "long",  "little", "very", "after",  "words", "called", "just",  "where",
    "most",  "know",  "BBS",   "sysop",  "zone",  "net",    "toss",  "packet"};

const char* const kFirst[] = {"Joe", "Ann", "Bob", "Carl", "Dee", "Ed", "Fay",
                              "Gus", "Hal", "Ida", "Jim", "Kay", "Lou", "Max",
                              "Ned", "Olga", "Pat", "Quinn", "Rita", "Sam"};
const char* const kLast[] = {"Sysop",  "Reader", "Writer", "Lurker", "Smith",
                             "Jones",  "Brown",  "Miller", "Davis",  "Wilson",
                             "Moore",  "Taylor", "Thomas", "White",  "Harris"};

// The MSGID of generated message `number` (from 2; an area's 1.msg is its
// highwater mark, so message k of a base made from the area is number k + 1).
std::string generatedMsgid(int number) { return "2:250/1 " + std::to_string(number * 7919); }

class Generator {
 public:
  // With `kludges`, four replies in five name their parent in a REPLY
  // kludge; the rest leave it to the quote rule.
  Generator(std::uint32_t seed, bool adversarial, bool kludges = false)
      : random_(seed), adversarial_(adversarial), kludges_(kludges) {
    for (const char* first : kFirst)
      for (const char* last : kLast)
        if (authors_.size() < 300)
          authors_.push_back(std::string(first) + " " + last);
  }

  AreaFiles area(int count) {
    AreaFiles files;
    files.push_back({"1.msg", testsupport::makeMessage({.from = "Tosser", .to = "Highwater"})});
    std::vector<std::size_t> authorOf;
    for (int i = 0; i < count; ++i) {
      const int number = i + 2;
      const std::size_t author = adversarial_ ? 0 : pickAuthor();
      std::string to = "All";
      std::string quote;
      int parent = 0;
      if (i > 0 && uniform(100) < 60) {
        const std::size_t window = adversarial_ ? static_cast<std::size_t>(i) : 300;
        const std::size_t first = static_cast<std::size_t>(i) > window
                                      ? static_cast<std::size_t>(i) - window : 0;
        const std::size_t target =
            first + uniform(static_cast<std::uint32_t>(static_cast<std::size_t>(i) - first));
        to = authors_[authorOf[target]];
        const bool nothing = uniform(100) < (adversarial_ ? 50 : 10);
        quote = nothing ? madeUp() : fragmentOf(files[target + 1].bytes);
        if (kludges_ && uniform(100) < 80) parent = static_cast<int>(target) + 2;
      }
      authorOf.push_back(author);
      files.push_back({std::to_string(number) + ".msg",
                       message(number, authors_[author], to, quote, parent)});
    }
    return files;
  }

 private:
  std::uint32_t uniform(std::uint32_t bound) { return random_() % bound; }

  // A skewed choice: a few authors write most of the messages.
  std::size_t pickAuthor() {
    const double u = std::uniform_real_distribution<double>(0, 1)(random_);
    const double rank = std::pow(static_cast<double>(authors_.size()), u);
    return std::min(authors_.size() - 1, static_cast<std::size_t>(rank) - 1);
  }

  std::string words(std::size_t length) {
    std::string text;
    int column = 0;
    while (text.size() < length) {
      const std::string word = kWords[uniform(std::size(kWords))];
      text += word;
      column += static_cast<int>(word.size()) + 1;
      if (column > 70) {
        text += "\r";
        column = 0;
      } else {
        text += " ";
      }
    }
    text.resize(length);
    return text;
  }

  // A printable run of an earlier message, as a reader would quote it.
  std::string fragmentOf(const Bytes& target) {
    const std::size_t end = std::min<std::size_t>(target.size(), 1024);
    const std::size_t at = 215 + uniform(static_cast<std::uint32_t>(end - 215 - 40));
    std::string fragment;
    for (std::size_t i = at; i < at + 40 && target[i] >= 0x20 && target[i] < 0x7F; ++i)
      fragment.push_back(static_cast<char>(target[i]));
    return fragment.empty() ? "x" : fragment;
  }

  std::string madeUp() {
    std::string text = "qz";
    for (int i = 0; i < 30; ++i) text.push_back(static_cast<char>('a' + uniform(26)));
    return text;
  }

  Bytes message(int number, const std::string& from, const std::string& to,
                const std::string& quote, int parent) {
    std::string text = "\x01MSGID: " + generatedMsgid(number) + "\r";
    if (parent != 0) text += "\x01REPLY: " + generatedMsgid(parent) + "\r";
    text += "\x01PID: linkbench\rHello " + to + ",\r\r";
    if (!quote.empty()) text += " XY> " + quote + "\r\r";
    const std::size_t length = 250 + uniform(2750);
    const std::size_t used = msgarea::kHeaderSize + text.size();
    text += words(length > used ? length - used : 40);
    text += "\r--- linkbench\r";
    return testsupport::makeMessage(
        {.from = from, .to = to, .subject = quote.empty() ? "Chat" : "Re: Chat", .text = text});
  }

  std::mt19937 random_;
  bool adversarial_;
  bool kludges_;
  std::vector<std::string> authors_;
};

// A realistic echo for the rules' quality, without MSGID or REPLY: threads
// that start addressed to All, replies addressed to their parent's author
// that quote a few of its lines, mostly with "Re:" in some spelling, now
// and then without, to All, quoting nothing or with a subject changed; a
// third of the writers with Cyrillic names in CP866 (half of them with a
// CHRS kludge) and Cyrillic subjects. Keeps each message's true parent.
class EchoGenerator {
 public:
  explicit EchoGenerator(std::uint32_t seed) : random_(seed) {
    const char* const latin[] = {"Joe Sysop", "Ann Reader", "Bob Writer", "Carl Lurker",
                                 "Dee Smith", "Ed Jones",   "Fay Brown",  "Gus Miller",
                                 "Hal Davis", "Ida Wilson", "Jim Moore",  "Kay Taylor",
                                 "Lou Thomas", "Max White", "Ned Harris", "Olga Sysop",
                                 "Pat Reader", "Quinn Writer", "Rita Smith", "Sam Jones"};
    // Ivan, Petr, Olga, Sergei, Nikolai, Anna, Dmitri, Elena, Mikhail, Oleg in CP866.
    const char* const cyrillic[] = {"\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2",
                                    "\x8F\xA5\xE2\xE0 \x88\xA2\xA0\xAD\xAE\xA2",
                                    "\x8E\xAB\xEC\xA3\xA0 \x91\xA8\xA4\xAE\xE0\xAE\xA2\xA0",
                                    "\x91\xA5\xE0\xA3\xA5\xA9 \x8A\xAE\xA7\xAB\xAE\xA2",
                                    "\x8D\xA8\xAA\xAE\xAB\xA0\xA9 \x8F\xA5\xE2\xE0\xAE\xA2",
                                    "\x80\xAD\xAD\xA0 \x8C\xA0\xE0\xAA\xAE\xA2\xA0",
                                    "\x84\xAC\xA8\xE2\xE0\xA8\xA9 \x8B\xA5\xA1\xA5\xA4\xA5\xA2",
                                    "\x85\xAB\xA5\xAD\xA0 \x8E\xE0\xAB\xAE\xA2\xA0",
                                    "\x8C\xA8\xE5\xA0\xA8\xAB \x91\xAE\xAA\xAE\xAB\xAE\xA2",
                                    "\x8E\xAB\xA5\xA3 \x82\xAE\xAB\xAA\xAE\xA2"};
    for (const char* name : latin) writers_.push_back({name, false});
    for (const char* name : cyrillic) writers_.push_back({name, true});
  }

  struct Echo {
    AreaFiles files;
    std::vector<int> parent;  // of message n (from 2), 0 for none
  };

  Echo echo(int count) {
    Echo out;
    out.files.push_back({"1.msg", testsupport::makeMessage({.from = "Tosser", .to = "Highwater"})});
    out.parent.assign(static_cast<std::size_t>(count) + 2, 0);
    std::vector<Written> written(static_cast<std::size_t>(count) + 2);
    for (int number = 2; number < count + 2; ++number) {
      Written m;
      m.author = pickWriter();
      const bool starts = number == 2 || uniform(100) < 12;
      int parent = 0;
      if (!starts) {
        // Mostly the latest messages of recent threads are answered.
        const int back = 1 + static_cast<int>(std::min<double>(
                                 number - 3, std::floor(-std::log(1.0 - unit()) * 25.0)));
        parent = number - back;
      }
      if (parent == 0) {
        m.to = "All";
        m.topic = topic();
        m.subject = m.topic;
      } else {
        const Written& p = written[static_cast<std::size_t>(parent)];
        out.parent[static_cast<std::size_t>(number)] = parent;
        while (m.author == p.author) m.author = pickWriter();
        m.to = uniform(100) < 7 ? "All" : writers_[p.author].name;
        m.topic = p.topic;
        const std::uint32_t form = uniform(100);
        if (form < 4) {
          m.topic = topic();  // the subject changed within the thread
          m.subject = m.topic;
        } else if (form < 14) {
          m.subject = m.topic;  // kept without Re:
        } else {
          const char* const marks[] = {"Re: ", "Re: ", "Re: ", "RE: ", "Re^2: ", "Re[2]: "};
          m.subject = std::string(marks[uniform(std::size(marks))]) + m.topic;
        }
        if (uniform(100) < 85) m.quoted = quoteOf(p, writers_[p.author].name);
      }
      m.own = ownLines(2 + uniform(6));
      written[static_cast<std::size_t>(number)] = m;
      out.files.push_back({std::to_string(number) + ".msg", fileOf(m)});
    }
    return out;
  }

 private:
  struct Writer {
    std::string name;
    bool cyrillic;
  };
  struct Written {
    std::size_t author = 0;
    std::string to, topic, subject, quoted;
    std::vector<std::string> own;
  };

  std::uint32_t uniform(std::uint32_t bound) { return random_() % bound; }
  double unit() { return std::uniform_real_distribution<double>(0, 1)(random_); }

  std::size_t pickWriter() {
    const double rank = std::pow(static_cast<double>(writers_.size()), unit());
    return std::min(writers_.size() - 1, static_cast<std::size_t>(rank) - 1);
  }

  std::string topic() {
    if (uniform(100) < 30) {
      // Modems, node list, point, software, question in CP866.
      const char* const words[] = {"\x8C\xAE\xA4\xA5\xAC\xEB", "\x8D\xAE\xA4\xAB\xA8\xE1\xE2",
                                   "\x8F\xAE\xA8\xAD\xE2", "\x91\xAE\xE4\xE2",
                                   "\x82\xAE\xAF\xE0\xAE\xE1"};
      return std::string(words[uniform(std::size(words))]) + " " + std::to_string(uniform(500));
    }
    std::string subject;
    for (std::uint32_t k = 0, n = 2 + uniform(3); k < n; ++k)
      subject += std::string(k == 0 ? "" : " ") + kWords[uniform(std::size(kWords))];
    subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
    return subject;
  }

  std::vector<std::string> ownLines(std::uint32_t count) {
    std::vector<std::string> lines;
    for (std::uint32_t k = 0; k < count; ++k) {
      std::string line;
      while (line.size() < 50 + uniform(20))
        line += std::string(line.empty() ? "" : " ") + kWords[uniform(std::size(kWords))];
      lines.push_back(line);
    }
    return lines;
  }

  // One to three of the parent's own lines, quoted with its writer's
  // initials, now and then cut short as an editor wraps them.
  std::string quoteOf(const Written& parent, const std::string& name) {
    std::string initials;
    initials += name[0];
    const std::size_t space = name.find(' ');
    if (space != std::string::npos && space + 1 < name.size()) initials += name[space + 1];
    std::string quoted;
    const std::size_t first = uniform(static_cast<std::uint32_t>(parent.own.size()));
    const std::size_t lines = std::min<std::size_t>(1 + uniform(3), parent.own.size() - first);
    for (std::size_t k = first; k < first + lines; ++k) {
      std::string line = parent.own[k];
      if (uniform(100) < 20) line.resize(line.size() / 2 + 6);
      quoted += " " + initials + "> " + line + "\r";
    }
    return quoted + "\r";
  }

  Bytes fileOf(const Written& m) const {
    const Writer& w = writers_[m.author];
    std::string text = "\x01PID: linkbench\r";
    if (w.cyrillic && (m.author % 2 == 0)) text += "\x01" "CHRS: CP866 2\r";
    text += "Hello " + (m.to == "All" ? std::string("All") : m.to) + ",\r\r" + m.quoted;
    for (const std::string& line : m.own) text += line + "\r";
    text += "\r--- linkbench\r * Origin: A node (2:250/1)\r";
    return testsupport::makeMessage(
        {.from = w.name, .to = m.to, .subject = m.subject, .text = text});
  }

  std::mt19937 random_;
  std::vector<Writer> writers_;
};

// How well a linker's links in `area` (after its run) match the echo's
// true parents: the share of its links that are right, and of the true
// links it made.
struct Quality {
  double precision, recall;
  std::size_t links, right, truth;
};
Quality qualityOf(const fs::path& area, const std::vector<int>& parent) {
  Quality q{0, 0, 0, 0, 0};
  for (std::size_t n = 2; n < parent.size(); ++n) {
    const int linked = testsupport::replyToOf(testsupport::readFile(area / (std::to_string(n) + ".msg")));
    q.truth += parent[n] != 0;
    q.links += linked != 0;
    q.right += linked != 0 && linked == parent[n];
  }
  q.precision = q.links == 0 ? 0 : static_cast<double>(q.right) / static_cast<double>(q.links);
  q.recall = q.truth == 0 ? 0 : static_cast<double>(q.right) / static_cast<double>(q.truth);
  return q;
}

void writeArea(const fs::path& dir, const AreaFiles& files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const Generated& file : files) testsupport::writeFile(dir / file.name, file.bytes);
}

// Writes the JAM base `files` as NAME.jhr, .jdt and .jdx with an empty
// lastread file NAME.jlr beside them (records of 16 bytes, none yet), as a
// tosser keeps one: crashmail makes a new, empty base over a base without it.
void writeJamBase(const fs::path& name, const testsupport::JamFiles& files) {
  testsupport::writeJam(name, files);
  std::ofstream(name.string() + ".jlr", std::ios::binary | std::ios::trunc);
}

struct Measured {
  double seconds;
  long peakKiB;
  int exitCode;
};

// Runs `command` and measures it. The peak memory a parent sees for a child
// includes what the child had before its exec, so this is done by a fresh,
// small copy of this program (`--measure`), never by the large harness.
Measured measureChild(char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const auto stop = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string self;

Measured runMeasured(const std::vector<std::string>& command) {
  std::vector<std::string> full{self, "--measure"};
  full.insert(full.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (const std::string& part : full) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {0, 0, -1};
  const pid_t launcher = fork();
  if (launcher == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(got));
  close(pipeFds[0]);
  waitpid(launcher, nullptr, 0);
  Measured m{0, 0, -1};
  std::sscanf(report.c_str(), "%lf %ld %d", &m.seconds, &m.peakKiB, &m.exitCode);
  return m;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Row {
  std::string area, cache;
  double linker, baseline, threaded, clearer;  // clearer < 0: not measured
  long linkerKiB, baselineKiB, clearerKiB;
  std::size_t changed, messages;
};

// Empties the page cache, so that the next run reads from the disk; false
// when this process may not.
bool dropPageCache() {
  sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3\n";
  drop.flush();
  return static_cast<bool>(drop);
}

// Runs `command` measured with MSGLINKS_JOBS set to `jobs` for it alone.
Measured runWithJobs(const std::vector<std::string>& command, const std::string& jobs) {
  const char* before = std::getenv("MSGLINKS_JOBS");
  const std::string saved = before != nullptr ? before : "";
  setenv("MSGLINKS_JOBS", jobs.c_str(), 1);
  const Measured m = runMeasured(command);
  if (before != nullptr)
    setenv("MSGLINKS_JOBS", saved.c_str(), 1);
  else
    unsetenv("MSGLINKS_JOBS");
  return m;
}

// A generated *.MSG message as a tosser would store it in a JAM base: the
// names and subject as subfields, MSGID and REPLY as subfields, the text
// without its kludge lines.
testsupport::JamMessage jamOf(const Bytes& bytes) {
  const auto field = [&](std::size_t at, std::size_t width) {
    std::string text(reinterpret_cast<const char*>(bytes.data()) + at, width);
    return text.substr(0, text.find('\0'));
  };
  testsupport::JamMessage m{.from = field(0, 36), .to = field(36, 36), .subject = field(72, 72),
                            .extra = {{7, "linkbench"}}};
  std::string_view text(reinterpret_cast<const char*>(bytes.data()) + msgarea::kHeaderSize,
                        bytes.size() - msgarea::kHeaderSize);
  while (!text.empty() && text.front() == '\x01') {
    const std::size_t end = text.find('\r');
    const std::string_view kludge = text.substr(1, end - 1);
    if (kludge.starts_with("MSGID: ")) m.msgid = std::string(kludge.substr(7));
    if (kludge.starts_with("REPLY: ")) m.replyId = std::string(kludge.substr(7));
    text.remove_prefix(end + 1);
  }
  m.text = std::string(text);
  return m;
}

// The same message as a tosser would store it in a Squish base: the
// names and subject in the message header, MSGID and REPLY as control
// lines, the body without its kludge lines.
testsupport::SquishMessage squishOf(const Bytes& bytes) {
  const testsupport::JamMessage jam = jamOf(bytes);
  testsupport::SquishMessage m;
  m.from = jam.from;
  m.to = jam.to;
  m.subject = jam.subject;
  m.msgid = jam.msgid;
  m.replyId = jam.replyId;
  m.control = {"PID: linkbench"};
  m.body = jam.text;
  return m;
}

// The I/O any linker of a Squish base must do: read the .sqi once, each
// frame's header, message header and control information with the first
// 834 bytes of its body, then write the 4-byte words at the offsets CHANGED
// lists.
int squishBaseline(const std::string& base, const std::string& changedList) {
  std::vector<std::uint8_t> sqi;
  {
    const int fd = open((base + ".sqi").c_str(), O_RDONLY);
    if (fd < 0) return 1;
    sqi.resize(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
    const bool read = pread(fd, sqi.data(), sqi.size(), 0) == static_cast<long>(sqi.size());
    close(fd);
    if (!read) return 1;
  }
  const int fd = open((base + ".sqd").c_str(), O_RDWR);
  if (fd < 0) return 1;
  std::vector<std::uint8_t> frame(28 + 238 + 64 * 1024);
  long total = 0;
  for (std::size_t i = 0; i + 12 <= sqi.size(); i += 12) {
    std::uint32_t offset = 0, messageLength = 0, controlLength = 0;
    std::memcpy(&offset, sqi.data() + i, 4);
    if (pread(fd, frame.data(), 28, offset) != 28) return 1;
    std::memcpy(&messageLength, frame.data() + 16, 4);
    std::memcpy(&controlLength, frame.data() + 20, 4);
    const std::size_t want =
        std::min<std::size_t>({messageLength, 238 + controlLength + 834, frame.size() - 28});
    total += pread(fd, frame.data() + 28, want, offset + 28);
  }
  std::ifstream list(changedList);
  std::uint8_t word[4] = {0, 0, 0, 0};
  for (std::size_t offset; list >> offset;) {
    if (pread(fd, word, 4, static_cast<off_t>(offset)) != 4) return 1;
    if (pwrite(fd, word, 4, static_cast<off_t>(offset)) != 4) return 1;
  }
  close(fd);
  return total > 0 ? 0 : 1;
}

// The I/O any linker of a JAM base must do: read the .jdx and the .jhr once,
// the first 834 bytes of every text, then write the 4-byte fields at the
// offsets CHANGED lists (one a line) and ModCounter.
int jamBaseline(const std::string& base, const std::string& changedList) {
  const auto whole = [](const std::string& path, std::vector<std::uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const off_t size = lseek(fd, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(size));
    const bool ok = pread(fd, bytes.data(), bytes.size(), 0) == size;
    close(fd);
    return ok;
  };
  std::vector<std::uint8_t> jdx, jhr;
  if (!whole(base + ".jdx", jdx) || !whole(base + ".jhr", jhr)) return 1;
  const int jdt = open((base + ".jdt").c_str(), O_RDONLY);
  if (jdt < 0) return 1;
  std::uint8_t text[834];
  long total = 0;
  for (std::size_t i = 0; i + 8 <= jdx.size(); i += 8) {
    std::uint32_t offset = 0, at = 0, length = 0;
    std::memcpy(&offset, jdx.data() + i + 4, 4);
    std::memcpy(&at, jhr.data() + offset + 60, 4);
    std::memcpy(&length, jhr.data() + offset + 64, 4);
    total += pread(jdt, text, std::min<std::size_t>(length, sizeof text), at);
  }
  close(jdt);
  const int fd = open((base + ".jhr").c_str(), O_RDWR);
  if (fd < 0) return 1;
  std::ifstream list(changedList);
  for (std::size_t offset; list >> offset;)
    if (pwrite(fd, jhr.data() + offset, 4, static_cast<off_t>(offset)) != 4) return 1;
  if (pwrite(fd, jhr.data() + 8, 4, 8) != 4) return 1;
  close(fd);
  return total > 0 ? 0 : 1;
}

// Writes to `list` the offset of every link word a run changed in the base
// at `base` (the path without extension), as generated in `jamFiles` or
// `squishFiles`; counts the words and the messages they belong to.
void listChangedWords(bool squish, const testsupport::JamFiles& jamFiles,
                      const testsupport::SquishFiles& squishFiles, const std::string& base,
                      std::ostream& list, std::size_t& changedFields,
                      std::size_t& changedMessages) {
  // Each message's link words before and after, with their offsets.
  const auto note = [&](const std::vector<std::pair<std::size_t, std::uint32_t>>& olds,
                        const std::vector<std::uint32_t>& news) {
    bool any = false;
    for (std::size_t f = 0; f < olds.size(); ++f) {
      if (olds[f].second == news[f]) continue;
      list << olds[f].first << '\n';
      ++changedFields;
      any = true;
    }
    changedMessages += any;
  };
  if (squish) {
    const testsupport::SquishFiles linked{testsupport::readFile(base + ".sqd"), squishFiles.sqi};
    const auto before = testsupport::squishLinks(squishFiles);
    const auto after = testsupport::squishLinks(linked);
    for (std::size_t i = 0; i < squishFiles.sqi.size() / 12; ++i) {
      std::uint32_t frame = 0;
      std::memcpy(&frame, squishFiles.sqi.data() + 12 * i, 4);
      const auto& was = before.at(static_cast<std::uint32_t>(i + 1));
      const auto& now = after.at(static_cast<std::uint32_t>(i + 1));
      std::vector<std::pair<std::size_t, std::uint32_t>> olds{{frame + 28 + 174, was.replyTo}};
      std::vector<std::uint32_t> news{now.replyTo};
      for (std::size_t r = 0; r < 9; ++r) {
        olds.emplace_back(frame + 28 + 178 + 4 * r, was.replies[r]);
        news.push_back(now.replies[r]);
      }
      note(olds, news);
    }
    return;
  }
  const testsupport::JamFiles linked{testsupport::readFile(base + ".jhr"), {}, jamFiles.jdx};
  const auto before = testsupport::jamLinks(jamFiles);
  const auto after = testsupport::jamLinks(linked);
  for (std::size_t i = 0; i < jamFiles.jdx.size() / 8; ++i) {
    std::uint32_t offset = 0;
    std::memcpy(&offset, jamFiles.jdx.data() + 8 * i + 4, 4);
    const auto& was = before.at(static_cast<std::uint32_t>(i + 1));
    const auto& now = after.at(static_cast<std::uint32_t>(i + 1));
    note({{offset + 24, was.replyTo}, {offset + 28, was.reply1st}, {offset + 32, was.replyNext}},
         {now.replyTo, now.reply1st, now.replyNext});
  }
}

// Many small areas of all three formats, as a node carries them: area i is
// *.MSG, JAM or Squish by i % 3, each of `messages` messages with REPLY ids
// on four replies of five.
struct NodeArea {
  std::string tag;
  int format;  // 0 *.MSG, 1 JAM, 2 Squish
  fs::path path;  // the directory, or the base's path without extension
  AreaFiles msg;
  testsupport::JamFiles jam;
  testsupport::SquishFiles squish;
};

std::vector<NodeArea> makeNode(const fs::path& root, int areas, int messages) {
  std::vector<NodeArea> node;
  for (int i = 0; i < areas; ++i) {
    NodeArea area{"AREA" + std::to_string(i), i % 3, root / ("area" + std::to_string(i)), {}, {},
                  {}};
    AreaFiles files = Generator(1000 + static_cast<std::uint32_t>(i), false, true).area(messages);
    if (area.format == 0) {
      area.msg = std::move(files);
    } else {
      testsupport::JamBase jam;
      testsupport::SquishBase sq;
      for (const Generated& file : files) {
        if (file.name == "1.msg") continue;
        if (area.format == 1)
          jam.messages.push_back(jamOf(file.bytes));
        else
          sq.messages.push_back(squishOf(file.bytes));
      }
      if (area.format == 1)
        area.jam = makeJam(jam);
      else
        area.squish = makeSquish(sq);
    }
    node.push_back(std::move(area));
  }
  return node;
}

void writeNode(const std::vector<NodeArea>& node) {
  for (const NodeArea& area : node) {
    if (area.format == 0)
      writeArea(area.path, area.msg);
    else if (area.format == 1)
      testsupport::writeJam(area.path, area.jam);
    else
      testsupport::writeSquish(area.path, area.squish);
  }
}

// The file a base's links are written to.
fs::path linkFileOf(const NodeArea& area) {
  return area.path.string() + (area.format == 1 ? ".jhr" : ".sqd");
}

// A digest of every file of the node, to compare two runs' results.
std::map<std::string, std::uint64_t> digestNode(const std::vector<NodeArea>& node) {
  std::map<std::string, std::uint64_t> digests;
  const auto digest = [](const Bytes& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
  };
  for (const NodeArea& area : node) {
    if (area.format == 0) {
      for (const auto& [name, bytes] : testsupport::snapshot(area.path))
        digests[area.tag + "/" + name] = digest(bytes);
    } else {
      digests[area.tag] = digest(testsupport::readFile(linkFileOf(area)));
    }
  }
  return digests;
}

// The I/O any linker of a *.MSG area must do, one file at a time, as
// bench-baseline does it.
bool msgBaseline(const std::string& dir, const std::string& changedList) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) names.push_back(name);
  }
  closedir(listing);
  long total = 0;
  for (const std::string& name : names) {
    unsigned char buffer[1024];
    const int fd = open((dir + "/" + name).c_str(), O_RDONLY);
    if (fd < 0) return false;
    total += read(fd, buffer, sizeof buffer);
    close(fd);
  }
  std::ifstream list(changedList);
  for (std::string name; std::getline(list, name);) {
    unsigned char buffer[190];
    const int fd = open((dir + "/" + name).c_str(), O_RDWR);
    const bool done = fd >= 0 && read(fd, buffer, 190) == 190 && pwrite(fd, buffer, 190, 0) == 190;
    if (fd >= 0) close(fd);
    if (!done) return false;
  }
  return total > 0;
}

// The baselines of every area a list names ("FORMAT PATH CHANGED" a line)
// in one process, one area after another.
int nodeBaseline(const std::string& listPath) {
  std::ifstream list(listPath);
  std::string format, path, changed;
  while (list >> format >> path >> changed) {
    const bool done = format == "msg"   ? msgBaseline(path, changed)
                      : format == "jam" ? jamBaseline(path, changed) == 0
                                        : squishBaseline(path, changed) == 0;
    if (!done) return 1;
  }
  return 0;
}

// reply-linker --areas on a node of `areas` areas against a shell loop of
// one run an area and against the baseline of every area; false when a run
// failed or the two ways linked differently.
bool nodeBench(const std::string& replyLinker, const fs::path& work, int areas, int messages,
               int repeats, bool cold) {
  const fs::path root = work / "node";
  const std::vector<NodeArea> node = makeNode(root, areas, messages);
  std::string config = "# linkbench's node\nAddress 2:250/1\n";
  std::string loop = "#!/bin/sh\n";
  for (const NodeArea& area : node) {
    const char* const base[] = {"", " -b Jam", " -b Squish"};
    config += "EchoArea " + area.tag + " " + area.path.string() + base[area.format] + "\n";
    loop += "'" + replyLinker + "' '" + area.path.string() + "'\n";
  }
  {
    std::ofstream(work / "config") << config;
    std::ofstream(work / "loop.sh") << loop;
  }
  const std::string configPath = (work / "config").string();
  bool ok = true;

  // What the runs change, for the baseline to write; and the check that
  // the loop of single runs links exactly as --areas does.
  writeNode(node);
  if (runMeasured({replyLinker, "--areas", configPath}).exitCode != 0) ok = false;
  const auto byAreas = digestNode(node);
  std::size_t changedFiles = 0, changedWords = 0, total = 0;
  {
    std::ofstream list(work / "baseline");
    for (const NodeArea& area : node) {
      const fs::path changed = work / ("changed-" + area.tag);
      std::ofstream out(changed);
      if (area.format == 0) {
        const auto after = testsupport::snapshot(area.path);
        for (const Generated& file : area.msg) {
          total += file.name != "1.msg";
          if (after.at(file.name) != file.bytes) {
            out << file.name << '\n';
            ++changedFiles;
          }
        }
        list << "msg " << area.path.string() << " " << changed.string() << "\n";
        continue;
      }
      total += area.format == 1 ? area.jam.jdx.size() / 8 : area.squish.sqi.size() / 12;
      std::size_t listed = 0;
      listChangedWords(area.format == 2, area.jam, area.squish, area.path.string(), out,
                       changedWords, listed);
      list << (area.format == 1 ? "jam " : "squish ") << area.path.string() << " "
           << changed.string() << "\n";
    }
  }
  writeNode(node);
  if (runMeasured({"/bin/sh", (work / "loop.sh").string()}).exitCode != 0) ok = false;
  const bool same = digestNode(node) == byAreas;
  std::printf("\nnode of %d areas (*.MSG, JAM, Squish in turn) of %d messages, %zu in all: "
              "%zu *.MSG files and %zu base words changed\n",
              areas, messages, total, changedFiles, changedWords);
  std::printf("check: reply-linker --areas links %s the %d single-area runs'\n",
              same ? "equal" : "DIFFER FROM", areas);
  ok = ok && same;

  std::printf("%-5s %-22s %-22s %-22s %-22s %7s %7s %7s %7s\n", "cache", "--areas s",
              "--areas, 1 job s", "loop of runs s", "baseline s", "loop/", "areas/", "1 job/",
              "MiB");
  for (const bool coldRun : {false, true}) {
    if (coldRun && !cold) continue;
    const auto fresh = [&] {
      writeNode(node);
      if (coldRun)
        dropPageCache();
      else
        sync();
    };
    std::vector<double> areasTimes, oneJobTimes, loopTimes, baselineTimes;
    long peak = 0;
    for (int r = 0; r < repeats; ++r) {
      fresh();
      const Measured a = runMeasured({replyLinker, "--areas", configPath});
      ok = ok && a.exitCode == 0;
      areasTimes.push_back(a.seconds);
      peak = std::max(peak, a.peakKiB);
      fresh();
      const Measured one = runWithJobs({replyLinker, "--areas", configPath}, "1");
      ok = ok && one.exitCode == 0;
      oneJobTimes.push_back(one.seconds);
      fresh();
      const Measured l = runMeasured({"/bin/sh", (work / "loop.sh").string()});
      ok = ok && l.exitCode == 0;
      loopTimes.push_back(l.seconds);
      fresh();
      const Measured b = runMeasured({self, "--node-baseline", (work / "baseline").string()});
      ok = ok && b.exitCode == 0;
      baselineTimes.push_back(b.seconds);
    }
    const auto range = [](std::vector<double> values) {
      const auto [low, high] = std::minmax_element(values.begin(), values.end());
      char text[64];
      std::snprintf(text, sizeof text, "%5.3f (%5.3f-%5.3f)", median(values), *low, *high);
      return std::string(text);
    };
    std::printf("%-5s %-22s %-22s %-22s %-22s %6.2fx %6.2fx %6.2fx %7.1f\n",
                coldRun ? "cold" : "warm", range(areasTimes).c_str(), range(oneJobTimes).c_str(),
                range(loopTimes).c_str(), range(baselineTimes).c_str(),
                median(loopTimes) / median(areasTimes), median(areasTimes) / median(baselineTimes),
                median(oneJobTimes) / median(baselineTimes), peak / 1024.0);
  }
  std::printf("(median and range of %d runs on fresh copies; loop/: how many times faster "
              "--areas is than the loop;\nareas/ and 1 job/: --areas, and --areas with "
              "MSGLINKS_JOBS=1, to the baseline, which reads and writes every area once on one "
              "thread;\nMiB: the peak memory of --areas)\n",
              repeats);
  fs::remove_all(root);
  return ok;
}

}  // namespace

// The subject rule (reply-linker) and the quote rule (quote-linker) on
// echoes of each size and seed: precision and recall, and their ranges.
namespace {

void ruleQuality(const std::string& quoteLinker, const std::string& replyLinker,
                 const fs::path& work, const std::vector<int>& sizes, int seeds) {
  std::printf("\n%-8s %5s  %-27s  %-27s\n", "echo", "seeds", "subject rule (reply-linker)",
              "quote rule (quote-linker)");
  std::printf("%-8s %5s  %-13s %-13s  %-13s %-13s\n", "msgs", "", "precision", "recall",
              "precision", "recall");
  for (const int size : sizes) {
    double range[2][2][2] = {{{1, 0}, {1, 0}}, {{1, 0}, {1, 0}}};  // rule, measure, min/max
    for (int seed = 0; seed < seeds; ++seed) {
      const EchoGenerator::Echo echo =
          EchoGenerator(static_cast<std::uint32_t>(9000 + 31 * seed + size)).echo(size);
      const fs::path area = work / "echo";
      for (int rule = 0; rule < 2; ++rule) {
        writeArea(area, echo.files);
        runMeasured({rule == 0 ? replyLinker : quoteLinker, area.string()});
        const Quality q = qualityOf(area, echo.parent);
        for (int m = 0; m < 2; ++m) {
          const double v = m == 0 ? q.precision : q.recall;
          range[rule][m][0] = std::min(range[rule][m][0], v);
          range[rule][m][1] = std::max(range[rule][m][1], v);
        }
      }
      fs::remove_all(area);
    }
    std::printf("%-8d %5d ", size, seeds);
    for (int rule = 0; rule < 2; ++rule)
      for (int m = 0; m < 2; ++m)
        std::printf(" %5.3f-%5.3f ", range[rule][m][0], range[rule][m][1]);
    std::printf("\n");
  }
  std::printf("(an echo with its MSGID and REPLY kludges taken off, against its true parents: "
              "precision, the share of the links made that are right; recall, of the true links "
              "made; ranges over the seeds)\n");
}

}  // namespace

// crashmail's own linking of a JAM base, for comparison: it links what it
// tosses as it tosses it, so one reply is tossed into the base with its
// JAM_LINK option off, on, and on with JAM_QUICKLINK, and the difference to
// "off" is what its linking of that message costs.
namespace {

// The program `name` as found on PATH; empty when it is on none of it.
std::string onPath(const std::string& name) {
  const char* set = std::getenv("PATH");
  const std::string path = set != nullptr ? set : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// A type 2+ packet from 2:250/2 to 2:250/1 holding one echomail message for
// `area`: a reply to `replyId` with a MSGID of its own.
Bytes packetOf(const std::string& area, const std::string& replyId) {
  Bytes p;
  const auto put16 = [&](unsigned value) {
    p.push_back(static_cast<std::uint8_t>(value));
    p.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  const auto putText = [&](const std::string& text) {
    p.insert(p.end(), text.begin(), text.end());
    p.push_back(0);
  };
  // Nodes, 1 January 2026 12:00:00 (months from 0), baud, type 2, nets.
  for (const unsigned value : {2u, 1u, 2026u, 0u, 1u, 12u, 0u, 0u, 0u, 2u, 250u, 250u})
    put16(value);
  p.push_back(0xFE);  // product code: none
  p.push_back(1);     // its major revision
  p.insert(p.end(), 8, 0);  // no password
  // Zones, auxiliary net, the capability word's byte-swapped copy, product
  // code and minor revision, the capability word (2+), zones, points.
  for (const unsigned value : {2u, 2u, 0u, 0x0100u, 0u, 1u, 2u, 2u, 0u, 0u}) put16(value);
  p.insert(p.end(), 4, 0);  // product data
  // The message: type 2, nodes, nets, attributes, cost, date, names, subject, text.
  for (const unsigned value : {2u, 2u, 1u, 250u, 250u, 0u, 0u}) put16(value);
  putText("01 Jan 26  12:00:00");
  putText("All");
  putText("Ann Reader");
  putText("Re: Chat");
  putText("AREA:" + area + "\r\x01MSGID: 2:250/2 6c696e6b\r\x01REPLY: " + replyId +
          "\rHello All,\r\rwell said.\r\r--- linkbench\r * Origin: linkbench (2:250/2)\r");
  put16(0);  // the end of the packet
  return p;
}

// A node of crashmail's in `dir` with one JAM echo, ECHO at `base`; `link`:
// 0 without JAM_LINK, 1 with it, 2 with JAM_QUICKLINK too.
std::string crashmailPrefs(const fs::path& dir, const std::string& base, int link) {
  const std::string d = dir.string();
  std::string prefs = "SYSOP \"Joe Sysop\"\nLOGFILE \"" + d + "/crashmail.log\"\nLOGLEVEL 1\n"
                      "DUPEFILE \"" + d + "/dupes\" 200\nDUPEMODE IGNORE\nDEFAULTZONE 2\n"
                      "INBOUND \"" + d + "/inbound\"\nOUTBOUND \"" + d + "/outbound\"\n"
                      "TEMPDIR \"" + d + "/tmp\"\nCREATEPKTDIR \"" + d + "/tmp\"\n"
                      "PACKETDIR \"" + d + "/outbound\"\nSTATSFILE \"" + d + "/stats\"\n"
                      "AKA 2:250/1.0\nDOMAIN \"FidoNet\"\nNODE 2:250/2.0 \"\" \"\" AUTOADD\n"
                      "NETMAIL \"NETMAIL\" 2:250/1.0 MSG \"" + d + "/netmail\"\n"
                      "AREA \"BAD\" 2:250/1.0 MSG \"" + d + "/bad\"\n"
                      "AREA \"ECHO\" 2:250/1.0 JAM \"" + base + "\"\nEXPORT 2:250/2.0\n";
  if (link >= 1) prefs += "JAM_LINK\n";
  if (link >= 2) prefs += "JAM_QUICKLINK\n";
  return prefs;
}

// How many index records the JAM base at `base` holds, whether its last
// record leads to a message header and that message's ReplyTo, and the
// base header's ActiveMsgs.
struct JamCount {
  std::size_t records = 0;
  bool lastHeader = false;
  std::uint32_t replyTo = 0, active = 0;
};
JamCount jamCount(const std::string& base) {
  JamCount count;
  const Bytes jdx = testsupport::readFile(base + ".jdx");
  count.records = jdx.size() / 8;
  std::ifstream jhr(base + ".jhr", std::ios::binary);
  jhr.seekg(12);
  jhr.read(reinterpret_cast<char*>(&count.active), 4);
  if (count.records > 0) {
    std::uint32_t offset = 0;
    std::memcpy(&offset, jdx.data() + 8 * (count.records - 1) + 4, 4);
    char header[28] = {};
    jhr.seekg(offset);
    jhr.read(header, sizeof header);
    count.lastHeader = jhr && std::memcmp(header, "JAM", 4) == 0;
    std::memcpy(&count.replyTo, header + 24, 4);
  }
  return count;
}

// crashmail tossing one reply, to the base's last message, into fresh
// copies of the JAM base `jam` of generated messages; with `replyLinker`
// set, reply-linker on fresh copies of the same base too. The table's
// lines; a crashmail that fails, or leaves the base without the message,
// has its rows left out with a line that says so.
std::vector<std::string> crashmailRows(const std::string& crashmail,
                                       const testsupport::JamFiles& jam, const fs::path& dir,
                                       int repeats, bool cold, const std::string& replyLinker) {
  const std::size_t messages = jam.jdx.size() / 8;
  const std::string base = (dir / "jam" / "echo").string();
  const Bytes packet = packetOf("ECHO", generatedMsgid(static_cast<int>(messages) + 1));
  const char* const names[] = {"crashmail, JAM_LINK off", "crashmail, JAM_LINK",
                               "crashmail, JAM_QUICKLINK"};
  std::vector<std::string> lines;
  char line[256];
  std::snprintf(line, sizeof line, "%-5s %-26s %-19s %-11s", "cache", "run", "s", "MiB");
  lines.push_back(line);
  const auto row = [&](const char* cache, const char* name, const std::vector<double>& times,
                       const std::vector<long>& peaks) {
    const auto [fastest, slowest] = std::minmax_element(times.begin(), times.end());
    const auto [least, most] = std::minmax_element(peaks.begin(), peaks.end());
    std::snprintf(line, sizeof line, "%-5s %-26s %5.3f (%5.3f-%5.3f) %5.1f-%5.1f", cache, name,
                  median(times), *fastest, *slowest, *least / 1024.0, *most / 1024.0);
    lines.push_back(line);
  };
  for (const bool coldRun : {false, true}) {
    if (coldRun && !cold) continue;
    const char* const cache = coldRun ? "cold" : "warm";
    // A fresh node and base, on disk before the run, with the packet inbound.
    const auto fresh = [&](int link) {
      fs::remove_all(dir);
      for (const char* sub : {"jam", "inbound", "outbound", "tmp", "netmail", "bad", "toss"})
        fs::create_directories(dir / sub);
      writeJamBase(base, jam);
      std::ofstream(dir / "crashmail.prefs") << crashmailPrefs(dir, base, link);
      testsupport::writeFile(dir / "toss" / "6c696e6b.pkt", packet);
      if (coldRun)
        dropPageCache();
      else
        sync();
    };
    double off = -1;
    std::uint32_t active = 0, replyTo = 0;
    for (int link = 0; link < 3; ++link) {
      std::vector<double> times;
      std::vector<long> peaks;
      std::string failed;
      for (int r = 0; r < repeats && failed.empty(); ++r) {
        fresh(link);
        const Measured m = runMeasured({crashmail, "SETTINGS", (dir / "crashmail.prefs").string(),
                                        "TOSSDIR", (dir / "toss").string(), "NOSECURITY"});
        const JamCount after = jamCount(base);
        if (m.exitCode != 0)
          failed = "exited with " + std::to_string(m.exitCode);
        else if (after.records != messages + 1 || !after.lastHeader)
          failed = "left the base with " + std::to_string(after.records) + " messages";
        else
          active = after.active, replyTo = after.replyTo;
        times.push_back(m.seconds);
        peaks.push_back(m.peakKiB);
      }
      if (!failed.empty()) {
        std::snprintf(line, sizeof line, "%-5s %-26s left out: crashmail %s", cache, names[link],
                      failed.c_str());
        lines.push_back(line);
        if (link == 0) break;  // nothing to tell its linking from
        continue;
      }
      row(cache, names[link], times, peaks);
      if (link == 0) {
        off = median(times);
      } else {
        // The reply answers the base's last message, number `messages`.
        const std::string linked = replyTo == 0 ? std::string("left unlinked")
                                                : "linked to " + std::to_string(replyTo);
        std::snprintf(line, sizeof line, "%-5s %-26s %5.3f               (the reply %s; its "
                      "parent is %zu)", cache, "  its linking, on - off", median(times) - off,
                      linked.c_str(), messages);
        lines.push_back(line);
      }
    }
    if (active != 0 && active != messages + 1) {
      // crashmail reads the word's bytes as signed: 100,000 (0x000186A0)
      // reads as 0x000085A0, and it writes back one more.
      std::snprintf(line, sizeof line, "%-5s (crashmail wrote ActiveMsgs as %u, not %zu)", cache,
                    active, messages + 1);
      lines.push_back(line);
    }
    if (!replyLinker.empty()) {
      std::vector<double> times;
      std::vector<long> peaks;
      for (int r = 0; r < repeats; ++r) {
        fresh(0);
        const Measured m = runMeasured({replyLinker, base});
        times.push_back(m.seconds);
        peaks.push_back(m.peakKiB);
        if (m.exitCode != 0) {
          std::snprintf(line, sizeof line, "%-5s %-26s exited with %d", cache, "reply-linker",
                        m.exitCode);
          lines.push_back(line);
        }
      }
      row(cache, "reply-linker, whole base", times, peaks);
    }
  }
  fs::remove_all(dir);
  return lines;
}

// The JAM base of generated messages the main run links as "realistic".
testsupport::JamFiles realisticJam(int count) {
  testsupport::JamBase jam;
  for (const Generated& file : Generator(42, false, true).area(count))
    if (file.name != "1.msg") jam.messages.push_back(jamOf(file.bytes));
  return makeJam(jam);
}

void printCrashmailTable(std::size_t messages, const std::vector<std::string>& lines,
                         int repeats) {
  std::printf("\ncrashmail tossing one reply into the JAM realistic base of %zu messages\n",
              messages);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::printf("(median and range of %d runs on fresh copies; \"on - off\": the difference of "
              "the medians, what linking the one message costs; MiB: peak memory, range)\n",
              repeats);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--measure") {
    // Our own output is discarded; the measured program's goes nowhere.
    const Measured m = measureChild(argv + 2);
    std::printf("%.6f %ld %d\n", m.seconds, m.peakKiB, m.exitCode);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--jam-baseline") return jamBaseline(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--node-baseline") return nodeBaseline(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--squish-baseline")
    return squishBaseline(argv[2], argv[3]);
  if ((argc == 4 || argc == 5) && (std::string(argv[1]) == "--generate-jam" ||
                                    std::string(argv[1]) == "--generate-squish")) {
    // Only write the JAM or Squish base DIR/echo of N messages, for
    // profiling by hand; a fourth argument "adversarial" makes it the
    // one-author area.
    const bool adversarial = argc == 5 && std::string(argv[4]) == "adversarial";
    const bool squish = std::string(argv[1]) == "--generate-squish";
    testsupport::JamBase jam;
    testsupport::SquishBase sq;
    for (const Generated& file :
         Generator(adversarial ? 7 : 42, adversarial, true).area(std::stoi(argv[3]))) {
      if (file.name == "1.msg") continue;
      if (squish)
        sq.messages.push_back(squishOf(file.bytes));
      else
        jam.messages.push_back(jamOf(file.bytes));
    }
    fs::create_directories(argv[2]);
    if (squish)
      testsupport::writeSquish(fs::path(argv[2]) / "echo", makeSquish(sq));
    else
      writeJamBase(fs::path(argv[2]) / "echo", makeJam(jam));
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--generate") {
    // Only write the areas, for profiling by hand.
    writeArea(fs::path(argv[2]) / "realistic", Generator(42, false).area(32766));
    writeArea(fs::path(argv[2]) / "adversarial", Generator(7, true).area(32766));
    writeArea(fs::path(argv[2]) / "realistic+REPLY", Generator(42, false, true).area(32766));
    writeArea(fs::path(argv[2]) / "adversarial+REPLY", Generator(7, true, true).area(32766));
    return 0;
  }
  self = fs::canonical("/proc/self/exe").string();
  if (argc == 5 && std::string(argv[1]) == "--generate-node") {
    // Only write the node's areas and its configuration DIR/config, for
    // profiling by hand.
    const std::vector<NodeArea> node = makeNode(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    writeNode(node);
    std::ofstream config(fs::path(argv[2]) / "config");
    for (const NodeArea& area : node)
      config << "EchoArea " << area.tag << " " << area.path.string()
             << (area.format == 1 ? " -b Jam" : area.format == 2 ? " -b Squish" : "") << "\n";
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "--rules") {
    // Only the rules' precision and recall: --rules QUOTE_LINKER REPLY_LINKER WORKDIR [SEEDS]
    const int seeds = argc > 5 ? std::stoi(argv[5]) : 5;
    fs::create_directories(argv[4]);
    ruleQuality(argv[2], argv[3], argv[4], {2000, 10000, 32000}, seeds);
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "--crashmail") {
    // Only crashmail's linking of the realistic JAM base, beside reply-linker's.
    const int messages = argc > 4 ? std::stoi(argv[4]) : 100000;
    const int repeats = argc > 5 ? std::stoi(argv[5]) : 3;
    const std::string crashmail = onPath("crashmail");
    if (crashmail.empty()) {
      std::printf("crashmail is not installed: its rows left out\n");
      return 0;
    }
    const bool cold = dropPageCache();
    printCrashmailTable(static_cast<std::size_t>(messages),
                        crashmailRows(crashmail, realisticJam(messages),
                                      fs::path(argv[3]) / "crashmail", repeats, cold, argv[2]),
                        repeats);
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "--node") {
    // Only the node of many small areas.
    const int areas = argc > 4 ? std::stoi(argv[4]) : 300;
    const int messages = argc > 5 ? std::stoi(argv[5]) : 300;
    const int repeats = argc > 6 ? std::stoi(argv[6]) : 3;
    const bool cold = dropPageCache();
    return nodeBench(argv[2], argv[3], areas, messages, repeats, cold) ? 0 : 1;
  }
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: linkbench QUOTE_LINKER REPLY_LINKER LINK_CLEARER BASELINE WORKDIR "
                 "[MESSAGES] [REPEATS]\n");
    return 2;
  }
  const std::string quoteLinker = argv[1], replyLinker = argv[2], clearer = argv[3],
                    baseline = argv[4];
  const fs::path work = argv[5];
  const int count = argc > 6 ? std::stoi(argv[6]) : 32766;
  const int repeats = argc > 7 ? std::stoi(argv[7]) : 5;
  // The threaded baseline runs on as many threads as the linkers do: by
  // default the cores this process may run on, up to 8.
  const char* jobsSet = std::getenv("MSGLINKS_JOBS");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  const std::string jobs = jobsSet != nullptr ? jobsSet : std::to_string(std::min(cores, 8));
  const bool cold = dropPageCache();
  if (!cold) std::printf("cold-cache rows left out: this process cannot drop the page cache\n");
  bool ok = true;
  std::vector<Row> rows;

  // quote-linker on the two areas, then reply-linker on the same areas with
  // REPLY kludges added.
  for (const int setup : {0, 1, 2, 3}) {
    const bool adversarial = setup % 2 == 1;
    const bool kludges = setup >= 2;
    const std::string& linker = kludges ? replyLinker : quoteLinker;
    const std::string program = kludges ? "reply-linker" : "quote-linker";
    const std::string kind =
        std::string(adversarial ? "adversarial" : "realistic") + (kludges ? "+REPLY" : "");
    const AreaFiles files = Generator(adversarial ? 7 : 42, adversarial, kludges).area(count);
    const fs::path pristine = work / kind / "pristine";
    const fs::path run = work / kind / "run";
    writeArea(pristine, files);
    const auto before = testsupport::snapshot(pristine);

    std::vector<std::string> changed;
    for (const bool coldRun : {false, true}) {
      if (coldRun && !cold) continue;
      std::vector<double> linkerTimes, baselineTimes, threadedTimes, clearerTimes;
      long linkerPeak = 0, baselinePeak = 0, clearerPeak = 0;
      const auto fresh = [&] {
        writeArea(run, files);
        if (coldRun) dropPageCache();
      };
      for (int r = 0; r < repeats; ++r) {
        fresh();
        const Measured m = runMeasured({linker, run.string()});
        if (m.exitCode != 0) {
          std::fprintf(stderr, "%s: %s exited with %d\n", kind.c_str(), program.c_str(),
                       m.exitCode);
          ok = false;
        }
        linkerTimes.push_back(m.seconds);
        linkerPeak = std::max(linkerPeak, m.peakKiB);
        if (r == 0 && !coldRun) {
          const auto after = testsupport::snapshot(run);
          for (const auto& [name, bytes] : after)
            if (bytes != before.at(name)) changed.push_back(name);
          std::ofstream list(work / kind / "changed");
          for (const std::string& name : changed) list << name << '\n';
          if (kludges) {
            // Which rule linked each reply: the areas start without links.
            int byKludge = 0, bySubject = 0;
            for (const Generated& file : files) {
              const auto& bytes = after.at(file.name);
              if (file.name == "1.msg" || testsupport::replyToOf(bytes) == 0) continue;
              const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                          bytes.size());
              ++(text.find("\x01REPLY: ") != std::string_view::npos ? byKludge : bySubject);
            }
            std::printf("%s: reply-linker linked %d replies by REPLY, %d by the subject rule\n",
                        kind.c_str(), byKludge, bySubject);
          }
          if (!adversarial && !kludges) {
            // The literal walk, in memory so that its rereads stay affordable.
            msgarea::MemoryHost memory;
            memory.addDirectory("/area/");
            for (const Generated& file : files) memory.addFile("/area/", file.name, file.bytes);
            const std::vector<const char*> arguments{"/area"};
            testsupport::runLiteralLinker(memory, arguments);
            const bool same = memory.files("/area/") == after;
            std::printf("check: realistic area links %s the literal walk's\n",
                        same ? "equal" : "DIFFER FROM");
            ok = ok && same;
          }
        }
        if (!kludges) {
          // link-clearer on the linked area, which it gives back as generated.
          writeArea(run, files);
          runMeasured({linker, run.string()});
          if (coldRun) dropPageCache();
          const Measured c = runMeasured({clearer, run.string()});
          if (c.exitCode != 0) ok = false;
          clearerTimes.push_back(c.seconds);
          clearerPeak = std::max(clearerPeak, c.peakKiB);
        }
        const std::vector<std::string> base{baseline, run.string(),
                                            (work / kind / "changed").string()};
        fresh();
        const Measured b = runWithJobs(base, "1");
        if (b.exitCode != 0) {
          std::fprintf(stderr, "%s: baseline exited with %d\n", kind.c_str(), b.exitCode);
          ok = false;
        }
        baselineTimes.push_back(b.seconds);
        baselinePeak = std::max(baselinePeak, b.peakKiB);
        fresh();
        threadedTimes.push_back(runWithJobs(base, jobs).seconds);
      }
      rows.push_back({kind, coldRun ? "cold" : "warm", median(linkerTimes), median(baselineTimes),
                      median(threadedTimes), clearerTimes.empty() ? -1 : median(clearerTimes),
                      linkerPeak, baselinePeak, clearerPeak, changed.size(), files.size() - 1});
    }
    fs::remove_all(work / kind);
  }

  // reply-linker on JAM and Squish bases of 100,000 messages (at the
  // default count; otherwise in proportion), realistic and adversarial,
  // with REPLY ids on four replies of five, against each format's
  // baseline, warm and cold.
  const long baseCount = static_cast<long>(count) * 100000 / 32766;
  std::vector<std::string> baseRows;
  const std::string crashmail = onPath("crashmail");
  std::vector<std::string> crashmailLines;
  for (const bool squish : {false, true}) {
    const std::string format = squish ? "Squish" : "JAM";
    for (const bool adversarial : {false, true}) {
      const std::string kind = adversarial ? "adversarial" : "realistic";
      testsupport::JamFiles jamFiles;
      testsupport::SquishFiles squishFiles;
      {
        testsupport::JamBase jam;
        testsupport::SquishBase sq;
        for (const Generated& file :
             Generator(adversarial ? 7 : 42, adversarial, true).area(static_cast<int>(baseCount))) {
          if (file.name == "1.msg") continue;
          if (squish)
            sq.messages.push_back(squishOf(file.bytes));
          else
            jam.messages.push_back(jamOf(file.bytes));
        }
        if (squish)
          squishFiles = makeSquish(sq);
        else
          jamFiles = makeJam(jam);
      }
      const fs::path dir = work / "base";
      fs::create_directories(dir);
      const std::string base = (dir / "echo").string();
      const auto writeBase = [&] {
        if (squish)
          testsupport::writeSquish(dir / "echo", squishFiles);
        else
          testsupport::writeJam(dir / "echo", jamFiles);
      };
      // Which words a run changes, for the baseline to write.
      writeBase();
      runMeasured({replyLinker, base});
      std::size_t changedFields = 0, changedMessages = 0;
      const std::size_t messages = squish ? squishFiles.sqi.size() / 12 : jamFiles.jdx.size() / 8;
      {
        std::ofstream list(dir / "changed");
        listChangedWords(squish, jamFiles, squishFiles, base, list, changedFields,
                         changedMessages);
      }
      std::printf("%s %s base of %zu messages: %zu link words of %zu messages changed\n",
                  format.c_str(), kind.c_str(), messages, changedFields, changedMessages);
      for (const bool coldRun : {false, true}) {
        if (coldRun && !cold) continue;
        std::vector<double> linkerTimes, baselineTimes;
        std::vector<long> linkerPeaks;
        long baselinePeak = 0;
        // A fresh copy, on disk before the run: 160 MB still being written
        // back would slow down the run more than anything it does.
        const auto fresh = [&] {
          writeBase();
          if (coldRun)
            dropPageCache();
          else
            sync();
        };
        for (int r = 0; r < repeats; ++r) {
          fresh();
          const Measured m = runMeasured({replyLinker, base});
          if (m.exitCode != 0) ok = false;
          linkerTimes.push_back(m.seconds);
          linkerPeaks.push_back(m.peakKiB);
          fresh();
          const Measured b = runMeasured({self, squish ? "--squish-baseline" : "--jam-baseline",
                                          base, (dir / "changed").string()});
          if (b.exitCode != 0) ok = false;
          baselineTimes.push_back(b.seconds);
          baselinePeak = std::max(baselinePeak, b.peakKiB);
        }
        const auto [fastest, slowest] = std::minmax_element(linkerTimes.begin(), linkerTimes.end());
        const auto [baseFastest, baseSlowest] =
            std::minmax_element(baselineTimes.begin(), baselineTimes.end());
        const auto [least, most] = std::minmax_element(linkerPeaks.begin(), linkerPeaks.end());
        char line[256];
        std::snprintf(line, sizeof line,
                      "%-6s %-12s %5s %7zu %5.3f (%5.3f-%5.3f) %5.3f (%5.3f-%5.3f) %5.2fx "
                      "%5.1f-%5.1f %6.1f",
                      format.c_str(), kind.c_str(), coldRun ? "cold" : "warm", messages,
                      median(linkerTimes), *fastest, *slowest, median(baselineTimes),
                      *baseFastest, *baseSlowest, median(linkerTimes) / median(baselineTimes),
                      *least / 1024.0, *most / 1024.0, baselinePeak / 1024.0);
        baseRows.push_back(line);
      }
      if (!squish && !adversarial && !crashmail.empty())
        crashmailLines = crashmailRows(crashmail, jamFiles, work / "crashmail", repeats, cold, "");
      fs::remove_all(dir);
    }
  }
  // reply-linker --areas on a node of 300 areas of 300 messages (at the
  // default count; otherwise in proportion).
  ok = nodeBench(replyLinker, work, 300, std::max(10, count * 300 / 32766), repeats, cold) && ok;

  // The rules' quality on realistic echoes without kludges, of a few sizes
  // up to MESSAGES.
  ruleQuality(quoteLinker, replyLinker, work, {std::min(count, 2000), std::min(count, 32000)}, 3);

  std::printf("\n%-6s %-12s %5s %7s %-19s %-19s %6s %-11s %6s\n", "format", "base", "cache",
              "msgs", "reply-linker s", "baseline s", "ratio", "MiB", "base MiB");
  for (const std::string& row : baseRows) std::printf("%s\n", row.c_str());
  std::printf("(median and range of %d runs on fresh copies; ratio of the medians; MiB: the "
              "linker's peak memory, range)\n",
              repeats);
  if (crashmail.empty())
    std::printf("\ncrashmail is not installed: its rows left out\n");
  else
    printCrashmailTable(static_cast<std::size_t>(baseCount), crashmailLines, repeats);

  std::printf("\n%-18s %5s %6s %7s %8s %7s %6s %8s %6s %9s %6s %6s %7s %7s\n", "area",
              "cache", "msgs", "changed", "linker s", "base s", "ratio", "thread s", "ratio",
              "clearer s", "ratio", "ratio", "MiB", "cl. MiB");
  for (const Row& row : rows) {
    std::printf("%-18s %5s %6zu %7zu %8.3f %7.3f %5.2fx %8.3f %5.2fx", row.area.c_str(),
                row.cache.c_str(), row.messages, row.changed, row.linker, row.baseline,
                row.linker / row.baseline, row.threaded, row.linker / row.threaded);
    if (row.clearer >= 0)
      std::printf(" %9.3f %5.2fx %5.2fx", row.clearer, row.clearer / row.baseline,
                  row.clearer / row.threaded);
    else
      std::printf(" %9s %6s %6s", "-", "-", "-");
    std::printf(" %7.1f", row.linkerKiB / 1024.0);
    if (row.clearer >= 0)
      std::printf(" %7.1f\n", row.clearerKiB / 1024.0);
    else
      std::printf(" %7s\n", "-");
  }
  std::printf("(median of %d runs on fresh copies; \"base\": the I/O one file at a time, "
              "\"thread\": the same on %s threads; ratios: linker or clearer to base and to thread;\n"
              "MiB: peak memory of the linker and of link-clearer)\n",
              repeats, jobs.c_str());
  return ok ? 0 : 1;
}
