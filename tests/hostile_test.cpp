// Hostile and broken areas on the real file system, through the built
// programs: nothing may crash, hang, or touch anything outside the area.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include "messages.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using msgarea::Bytes;
using testsupport::errorLine;
using testsupport::makeMessage;
using testsupport::TempDir;

void put(const fs::path& path, const Bytes& bytes) {
  testsupport::writeFile(path, bytes);
}

std::string body(const std::string& text) {
  return testsupport::textAt(230, text + "\r") + std::string(200, '.');
}

// An original and a reply that quotes it, so that a run has links to set.
void pair(const fs::path& area) {
  put(area / "2.msg", makeMessage({.from = "Joe Sysop", .text = body("Welcome all")}));
  put(area / "3.msg", makeMessage({.from = "Ann Reader", .to = "Joe Sysop",
                                   .text = body(" JS> Welcome all")}));
}

bool pairLinked(const fs::path& area) {
  return testsupport::nextReplyOf(testsupport::readFile(area / "2.msg")) == 3 &&
         testsupport::replyToOf(testsupport::readFile(area / "3.msg")) == 2;
}

bool makeSocket(const fs::path& path) {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) return false;
  std::copy(name.begin(), name.end(), address.sun_path);
  const bool bound =
      bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(sock);
  return bound;
}

struct HostileCase {
  std::string label;
  // Builds the area under `root` and returns the area argument; false when
  // this host cannot make the case (a device node without the privilege).
  std::function<bool(const fs::path& root, std::string& area)> setUp;
  std::vector<std::string> extra;  // after the area argument
  std::string output;
  int exitCode;
  bool linked = false;  // the pair of messages ends up linked
  bool asNobody = false;
};

TEST(HostileAreaTest, QuoteLinkerNeitherCrashesNorHangsNorStraysOutside) {
  const auto inArea = [](std::function<bool(const fs::path&)> make) {
    return [make](const fs::path& root, std::string& area) {
      fs::create_directory(root / "area");
      area = (root / "area").string();
      return make(root / "area");
    };
  };
  const std::string small = errorLine("Message too small.");
  const HostileCase cases[] = {
      {"FIFO, socket and device named like messages",
       inArea([](const fs::path& a) {
         pair(a);
         mkfifo((a / "5.msg").c_str(), 0644);
         makeSocket(a / "6.msg");
         return mknod((a / "7.msg").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       }),
       {}, "", 0, true},
      {"FIFO as lastread", inArea([](const fs::path& a) {
         pair(a);
         return mkfifo((a / "lastread").c_str(), 0644) == 0;
       }),
       {"/i"}, errorLine("File Open"), 0, true},
      {"socket as lastread", inArea([](const fs::path& a) {
         pair(a);
         return makeSocket(a / "lastread");
       }),
       {"/i"}, errorLine("File Open"), 0, true},
      {"device as lastread", inArea([](const fs::path& a) {
         pair(a);
         return mknod((a / "lastread").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
       }),
       {"/i"}, errorLine("File Open"), 0, true},
      {"symlinks out of the area, to a directory, dangling",
       inArea([](const fs::path& a) {
         pair(a);
         put(a.parent_path() / "outside.msg", makeMessage({.replyTo = 5}));
         fs::create_symlink(a.parent_path() / "outside.msg", a / "4.msg");
         fs::create_symlink(a.parent_path(), a / "5.msg");
         fs::create_symlink(a / "missing", a / "6.msg");
         fs::create_symlink(a.parent_path() / "outside.msg", a / "lastread");
         return true;
       }),
       {"/i"}, errorLine("File Open"), 0, true},
      {"symlink standing where a message's own name resolves",
       inArea([](const fs::path& a) {
         put(a / "2.MSG", makeMessage({.replyTo = 5}));
         put(a.parent_path() / "outside.msg", makeMessage({.replyTo = 5}));
         fs::create_symlink(a.parent_path() / "outside.msg", a / "2.msg");
         return true;
       }),
       {}, "", 0},
      {"odd names: control bytes, non-UTF-8, 255 bytes",
       inArea([](const fs::path& a) {
         pair(a);
         put(a / "3\x01.msg", Bytes(5, 'x'));
         put(a / "\xff\xfe.msg", Bytes(5, 'x'));
         put(a / "\n\t.MSG", Bytes(5, 'x'));
         put(a / (std::string(251, '4') + ".msg"), Bytes(5, 'x'));
         return true;
       }),
       {}, "", 0, true},
      {"100,000 other entries and three messages",
       inArea([](const fs::path& a) {
         pair(a);
         put(a / "4.msg", makeMessage({.text = body("plain")}));
         for (int i = 0; i < 100000; ++i) {
           const std::string name = (a / ("n" + std::to_string(i) + ".txt")).string();
           const int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
           if (fd < 0) return false;
           close(fd);
         }
         return true;
       }),
       {}, "", 0, true},
      {"every size around the boundaries",
       inArea([](const fs::path& a) {
         int n = 10;
         for (const std::size_t size : {0u, 1u, 189u, 190u, 209u, 210u, 511u,
                                        512u, 1023u, 1024u, 1u << 20}) {
           Bytes bytes = makeMessage({.text = body(" XY> something")});
           bytes.resize(size, 'z');
           put(a / (std::to_string(n++) + ".msg"), bytes);
         }
         return true;
       }),
       {}, small, 0},
      {"name fields without NUL, all-0xFF and all-0x00 headers",
       inArea([](const fs::path& a) {
         pair(a);
         Bytes full = makeMessage({.text = body("text")});
         std::fill(full.begin(), full.begin() + 72, 'A');
         put(a / "4.msg", full);
         put(a / "5.msg", Bytes(400, 0xFF));
         put(a / "6.msg", Bytes(400, 0x00));
         return true;
       }),
       {}, "", 0, true},
      {"area that is a file",
       [](const fs::path& root, std::string& area) {
         put(root / "file.msg", makeMessage({}));
         area = (root / "file.msg").string();
         return true;
       },
       {}, errorLine("No message in that path"), 2},
      {"unreadable directory",
       inArea([](const fs::path& a) {
         pair(a);
         return chmod(a.c_str(), 0) == 0;
       }),
       {}, errorLine("No message in that path"), 2, false, true},
      {"path through a symlink",
       [](const fs::path& root, std::string& area) {
         fs::create_directory(root / "real");
         pair(root / "real");
         fs::create_directory_symlink(root / "real", root / "via");
         area = (root / "via").string();
         return true;
       },
       {}, "", 0, true},
  };
  for (const HostileCase& c : cases) {
    TempDir temp;
    chmod(temp.path().c_str(), 0755);  // so that nobody can reach the area
    const fs::path root = temp.path();
    std::string area;
    if (!c.setUp(root, area)) {
      std::cout << "skipped on this host: " << c.label << '\n';
      continue;
    }
    // Everything outside the area proper, to compare afterwards.
    const auto outside = testsupport::snapshot(root);
    std::vector<std::string> arguments{area};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const auto result = testsupport::runProgram(QUOTE_LINKER_PATH, arguments, 60,
                                                c.asNobody ? 65534 : -1);
    EXPECT_EQ(result.output, c.output) << c.label;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.label;
    EXPECT_EQ(testsupport::snapshot(root), outside) << c.label;
    if (c.linked) {
      const fs::path real = fs::is_symlink(area) ? fs::read_symlink(area) : fs::path(area);
      EXPECT_TRUE(pairLinked(real)) << c.label;
    }
    chmod(area.c_str(), 0755);
  }
}

TEST(HostileAreaTest, LinkClearerOnBrokenFilesClearsTheRest) {
  TempDir temp;
  const fs::path a = temp.path();
  const Bytes linked = makeMessage({.replyTo = 7, .nextReply = 9});
  int n = 10;
  for (const std::size_t size : {0u, 1u, 189u, 190u, 1024u, 1u << 20}) {
    Bytes bytes = linked;
    bytes.resize(size, 'z');
    put(a / (std::to_string(n++) + ".msg"), bytes);
  }
  put(a / "20.msg", Bytes(400, 0xFF));
  put(a / "\xff.msg", linked);
  mkfifo((a / "21.msg").c_str(), 0644);
  put(temp.path().parent_path() / "x", {});
  const auto before = testsupport::snapshot(a);
  const auto result = testsupport::runProgram(LINK_CLEARER_PATH, {a.string()});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, errorLine("Message too small.") +
                               errorLine("Message too small.") +
                               errorLine("Message too small."));
  const auto after = testsupport::snapshot(a);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(testsupport::onlyLinksDiffer(bytes, after.at(name))) << name;
    if (bytes.size() >= 190) {
      EXPECT_EQ(testsupport::replyToOf(after.at(name)), 0) << name;
      EXPECT_EQ(testsupport::nextReplyOf(after.at(name)), 0) << name;
    }
  }
}

}  // namespace
