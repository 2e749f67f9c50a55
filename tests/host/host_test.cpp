// The POSIX host on a real file system: what opens, what never does, and
// that nothing blocks.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "lock_holder.h"
#include "messages.h"
#include "posix_host.h"
#include "real_host_fixture.h"

namespace {

using msgarea::EntryType;
using msgarea::OpenError;
using msgarea::OpenMode;
using msgarea::PosixHost;
using testsupport::TempDir;

using PosixHostTest = RealHostFixture<PosixHost>;

TEST_F(PosixHostTest, OpensOnlyRegularFilesWithoutBlocking) {
  testsupport::writeFile(temp / "plain.msg", testsupport::makeMessage({}));
  testsupport::writeFile(temp / "outside", testsupport::makeMessage({}));
  // Nobody opens the other end of this FIFO, so a plain blocking open for reading would wait
  // forever. The test would then hang here rather than report a failure.
  ASSERT_EQ(mkfifo((temp / "fifo.msg").c_str(), 0644), 0);
  // The target is an ordinary message file that exists and can be read, so the expected failure
  // comes from the link itself and not from what it leads to. The dangling link next to it must
  // give failed too, not notFound, because its own name is present in the directory.
  ASSERT_EQ(symlink((temp / "outside").c_str(), (temp / "link.msg").c_str()), 0);
  ASSERT_EQ(symlink("missing", (temp / "dangling.msg").c_str()), 0);
  ASSERT_EQ(mkdir((temp / "dir.msg").c_str(), 0755), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (temp / "sock.msg").string();
  // sun_path has a fixed size, and this check keeps the copy below inside it. Since the size must
  // be strictly less and address starts out zeroed, at least one zero byte is left to end the
  // path.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  // Binding is what creates the sock.msg entry in the directory. No listen is needed, as the test
  // only wants a name of socket type.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string name;
    OpenError read, readWrite;
  };
  // notFound is kept for a name that is not there at all. The file behind "../outside" was made
  // above, so failed in that row means the name was refused, not that the file was missing.
  const Case cases[] = {
      {"plain.msg", OpenError::none, OpenError::none},
      {"fifo.msg", OpenError::failed, OpenError::failed},
      {"link.msg", OpenError::failed, OpenError::failed},
      {"dangling.msg", OpenError::failed, OpenError::failed},
      {"dir.msg", OpenError::failed, OpenError::failed},
      {"sock.msg", OpenError::failed, OpenError::failed},
      {"absent.msg", OpenError::notFound, OpenError::notFound},
      {"../outside", OpenError::failed, OpenError::failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open(c.name, OpenMode::read).error, c.read) << c.name;
    EXPECT_EQ(open(c.name, OpenMode::readWrite).error, c.readWrite) << c.name;
  }
  close(sock);
}

TEST_F(PosixHostTest, FileWithoutWriteBitsNeverOpensForWriting) {
  testsupport::writeFile(temp / "ro.msg", testsupport::makeMessage({}));
  // Root may write to a file of mode 0444, so when the tests run as root the failure expected
  // below can come only from looking at the mode bits, not from the kernel turning the open down.
  ASSERT_EQ(chmod((temp / "ro.msg").c_str(), 0444), 0);
  EXPECT_EQ(open("ro.msg", OpenMode::read).error, OpenError::none);
  EXPECT_EQ(open("ro.msg", OpenMode::readWrite).error, OpenError::failed);
  // One write bit is enough: the file is not read-only.
  ASSERT_EQ(chmod((temp / "ro.msg").c_str(), 0644), 0);
  EXPECT_EQ(open("ro.msg", OpenMode::readWrite).error, OpenError::none);
}

TEST_F(PosixHostTest, ListsEntriesWithTheirTypes) {
  testsupport::writeFile(temp / "2.msg", testsupport::makeMessage({}));
  ASSERT_EQ(mkdir((temp / "sub").c_str(), 0755), 0);
  // The link leads to a regular file in the same directory, yet symlink is expected below: the
  // type is that of the entry itself, not of its target.
  ASSERT_EQ(symlink("2.msg", (temp / "l.msg").c_str()), 0);
  ASSERT_EQ(mkfifo((temp / "f").c_str(), 0644), 0);
  std::vector<msgarea::DirEntry> entries;
  ASSERT_TRUE(host.listDirectory(at(), entries));
  // The map makes the order of listing irrelevant, while comparing it whole means that no further
  // name may appear, "." and ".." included.
  std::map<std::string, EntryType> types;
  for (const auto& e : entries) types[e.name] = e.type;
  EXPECT_EQ(types, (std::map<std::string, EntryType>{
                       {"2.msg", EntryType::regular},
                       {"sub", EntryType::directory},
                       {"l.msg", EntryType::symlink},
                       {"f", EntryType::other}}));
  std::vector<msgarea::DirEntry> none;
  EXPECT_FALSE(listOther(dir + "nowhere/", none));
}

TEST_F(PosixHostTest, ReadAndWriteInPlace) {
  // The 300 bytes fit in the 512-byte buffer, so the first read returns all of them and the second
  // returns 0 for end of file.
  testsupport::writeFile(temp / "3.msg", testsupport::Bytes(300, 'a'));
  const auto opened = host.openFile(at(), "3.msg", OpenMode::readWrite);
  ASSERT_TRUE(opened.ok());
  char buffer[512];
  EXPECT_EQ(host.readFile(opened.handle, buffer, sizeof buffer), 300);
  EXPECT_EQ(host.readFile(opened.handle, buffer, sizeof buffer), 0);
  // The reads have left the position at 300, so a write that ignored its offset would make the
  // file 302 bytes long. The size of 300, with 'b' at byte 0 and 'a' still at byte 2, shows that
  // exactly two bytes were replaced in place.
  EXPECT_EQ(host.writeFile(opened.handle, 0, "bb", 2), 2);
  EXPECT_TRUE(host.closeFile(opened.handle));
  const auto bytes = testsupport::readFile(temp / "3.msg");
  ASSERT_EQ(bytes.size(), 300u);
  EXPECT_EQ(bytes[0], 'b');
  EXPECT_EQ(bytes[2], 'a');
}

TEST_F(PosixHostTest, ReadsAtAnOffsetLeavingThePosition) {
  readsAtAnOffsetLeavingThePosition();
}

// A record lock that another process holds on the byte makes the attempt
// busy, without waiting; one on other bytes does not; it ends at close.
TEST_F(PosixHostTest, ARecordLockHeldElsewhereIsBusy) {
  testsupport::writeFile(temp / "base.jhr", testsupport::Bytes(1024, 0));
  testsupport::LockHolder tosser((temp / "base.jhr").string());
  // Without this check a failed lock in the other process would show up only as puzzling results
  // from the attempts below.
  ASSERT_TRUE(tosser.held());
  const auto opened = host.openFile(at(), "base.jhr", OpenMode::readWrite);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(host.lockRange(opened.handle, 0, 1), msgarea::LockResult::busy);
  // Bytes 0 to 255 overlap the held byte 0, so the whole range is refused. Bytes 1 to 255 in the
  // next attempt do not touch it and can be taken.
  EXPECT_EQ(host.lockRange(opened.handle, 0, 256), msgarea::LockResult::busy);
  EXPECT_EQ(host.lockRange(opened.handle, 1, 255), msgarea::LockResult::taken);
  tosser.release();
  EXPECT_EQ(host.lockRange(opened.handle, 0, 1), msgarea::LockResult::taken);
  EXPECT_TRUE(host.closeFile(opened.handle));
}

// A lock is its handle's: another handle of this very process on the file
// finds it busy, and closing that other handle leaves it in force, so that
// another program still cannot take it.
TEST_F(PosixHostTest, ALockIsItsHandles) {
  testsupport::writeFile(temp / "base.jhr", testsupport::Bytes(1024, 0));
  const auto first = host.openFile(at(), "base.jhr", OpenMode::readWrite);
  const auto second = host.openFile(at(), "base.jhr", OpenMode::readWrite);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // Classic POSIX record locks belong to the process: a second descriptor in it would be granted
  // the same byte, and closing either descriptor would drop the locks of both. The results below
  // rule that kind of lock out.
  EXPECT_EQ(host.lockRange(first.handle, 0, 1), msgarea::LockResult::taken);
  EXPECT_EQ(host.lockRange(second.handle, 0, 1), msgarea::LockResult::busy);
  // The second handle now has a lock of its own on byte 1, so closing it really gives up a lock
  // while the first handle's byte 0 has to stay held.
  EXPECT_EQ(host.lockRange(second.handle, 1, 1), msgarea::LockResult::taken);
  EXPECT_TRUE(host.closeFile(second.handle));
  // The LockHolder is a temporary and is gone at the end of the statement, so it cannot disturb
  // the next attempt.
  EXPECT_FALSE(testsupport::LockHolder((temp / "base.jhr").string()).held());
  EXPECT_TRUE(host.closeFile(first.handle));
  EXPECT_TRUE(testsupport::LockHolder((temp / "base.jhr").string()).held());
}

}  // namespace

namespace {

TEST(PosixHostTextTest, ConvertsTheSetsTheCLibraryKnows) {
  msgarea::PosixHost host;
  std::string text;
  ASSERT_TRUE(host.convertToUtf8("CP866", "\x8f\xe0\xa8\xa2\xa5\xe2", text));
  EXPECT_EQ(text, "Привет");
  // The text string still holds the first result, so the comparison also shows that a conversion
  // replaces the old contents and does not append. The hex escape ends at "r", which is not a hex
  // digit.
  ASSERT_TRUE(host.convertToUtf8("ISO-8859-1", "J\xf6rg", text));
  EXPECT_EQ(text, "Jörg");
  EXPECT_FALSE(host.convertToUtf8("NO-SUCH-SET", "x", text));
}

}  // namespace

namespace {

// An interrupt while the links are written back is kept until the last
// hold goes, then ends the process as it would have; unheld, at once.
TEST(PosixHostInterruptTest, AnInterruptWhileHeldEndsTheProcessOnlyWhenTheLastHoldGoes) {
  // In this style the child starts the test binary afresh instead of carrying on from a bare fork,
  // so it does not depend on the state of threads in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The signal arrives under two holds. The first release leaves one hold, so the second line is
  // still written; the second release leaves none and the process dies before "never". The "$" at
  // the end of the pattern rejects any further output, and KilledBySignal rejects an ordinary
  // exit, whatever its code.
  EXPECT_EXIT(
      {
        msgarea::PosixHost host;
        host.holdInterrupts();
        host.holdInterrupts();
        std::raise(SIGINT);
        std::fputs("written under two holds\n", stderr);
        host.releaseInterrupts();
        std::fputs("written under one\n", stderr);
        host.releaseInterrupts();
        std::fputs("never\n", stderr);
        std::exit(0);
      },
      testing::KilledBySignal(SIGINT), "written under two holds\nwritten under one\n$");
  // The same rule for SIGTERM with a single hold. Reaching std::exit(0) would fail the case,
  // because the child must die by the signal.
  EXPECT_EXIT(
      {
        msgarea::PosixHost host;
        host.holdInterrupts();
        std::raise(SIGTERM);
        host.releaseInterrupts();
        std::exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
  // Unheld, or after a hold without one, an interrupt ends it at once.
  EXPECT_EXIT(
      {
        msgarea::PosixHost host;
        host.holdInterrupts();
        host.releaseInterrupts();
        std::raise(SIGINT);
        std::exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
}

}  // namespace
