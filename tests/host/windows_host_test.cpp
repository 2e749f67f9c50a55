// The Windows host on a real file system, and the built programs on the
// cases only Windows has: the READONLY and hidden attributes, drive-letter
// area paths, Unicode names, alternate data streams, CR LF output.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>

#include "messages.h"
#include "process.h"
#include "real_host_fixture.h"
#include "windows_host.h"

namespace {

namespace fs = std::filesystem;
using msgarea::EntryType;
using msgarea::OpenError;
using msgarea::OpenMode;
using msgarea::WindowsHost;
using testsupport::Bytes;
using testsupport::errorLine;
using testsupport::makeMessage;
using testsupport::TempDir;

using testsupport::pathText;

// Returns true only if the attribute reads back as asked, since a file system may accept the call
// and not keep the attribute. Callers use false to skip a case that cannot be made. A missing file
// gives false too.
bool setAttribute(const fs::path& path, DWORD attribute, bool on) {
  const DWORD now = GetFileAttributesW(path.c_str());
  if (now == INVALID_FILE_ATTRIBUTES) return false;
  // The other attributes the file already has are carried over, because SetFileAttributesW
  // replaces the whole set.
  const DWORD wanted = on ? now | attribute : now & ~attribute;
  return SetFileAttributesW(path.c_str(), wanted) != 0 &&
         (GetFileAttributesW(path.c_str()) & attribute) == (on ? attribute : 0);
}

// An original and a reply that quotes it.
void pair(const fs::path& area) {
  // The reply is addressed to the original's author and quotes his line under his initials, JS.
  // The cases that expect links rely on this match.
  testsupport::writeFile(area / "2.msg",
                         makeMessage({.from = "Joe Sysop", .text = testsupport::body("Welcome all")}));
  testsupport::writeFile(area / "3.msg", makeMessage({.from = "Ann Reader", .to = "Joe Sysop",
                                                      .text = testsupport::body(" JS> Welcome all")}));
}

// Both directions must be set: 2.msg names 3 as its next reply and 3.msg names 2 as the message it
// answers. One of them alone counts as not linked.
bool pairLinked(const fs::path& area) {
  return testsupport::nextReplyOf(testsupport::readFile(area / "2.msg")) == 3 &&
         testsupport::replyToOf(testsupport::readFile(area / "3.msg")) == 2;
}

using WindowsHostTest = RealHostFixture<WindowsHost>;

TEST_F(WindowsHostTest, AreaPathsKeepTheirBackslashes) {
  // Each path already ends in a backslash, so it must come back unchanged, with no separator added
  // and none turned into a slash. The doubled backslashes are C++ escapes; the last path is a
  // network share.
  for (const char* path : {"C:\\", "\\", "C:\\FIDO\\MSG\\LOCAL\\", "\\\\server\\share\\"})
    EXPECT_EQ(host.directoryOf(path), path);
}

TEST_F(WindowsHostTest, OpensOnlyDiskFilesOfTheirOwnName) {
  testsupport::writeFile(temp / "plain.msg", makeMessage({}));
  testsupport::writeFile(temp / "ro.msg", makeMessage({}));
  ASSERT_TRUE(setAttribute(temp / "ro.msg", FILE_ATTRIBUTE_READONLY, true));
  fs::create_directory(temp / "dir.msg");
  fs::create_directory(temp / "sub");
  // This file really exists, so failed for the two names with a separator below means that the
  // name was refused. A mere lookup failure would give notFound.
  testsupport::writeFile(temp / "sub" / "inner.msg", makeMessage({}));
  struct Case {
    std::string name;
    OpenError read, readWrite;
  };
  // To Windows "plain.msg::$DATA" is another spelling of the file's own main stream and would open
  // it, and "plain.msg:stream" names a second stream of the same file. Both must fail although
  // plain.msg itself opens. The device name NUL must look like a file that is not there.
  const Case cases[] = {
      {"plain.msg", OpenError::none, OpenError::none},
      {"PLAIN.MSG", OpenError::none, OpenError::none},  // the file system ignores case
      {"ro.msg", OpenError::none, OpenError::failed},
      {"dir.msg", OpenError::failed, OpenError::failed},
      {"absent.msg", OpenError::notFound, OpenError::notFound},
      {"sub\\inner.msg", OpenError::failed, OpenError::failed},
      {"sub/inner.msg", OpenError::failed, OpenError::failed},
      {"plain.msg:stream", OpenError::failed, OpenError::failed},
      {"plain.msg::$DATA", OpenError::failed, OpenError::failed},
      {"NUL", OpenError::notFound, OpenError::notFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open(c.name, OpenMode::read).error, c.read) << c.name;
    EXPECT_EQ(open(c.name, OpenMode::readWrite).error, c.readWrite) << c.name;
  }
  // Nothing was made by any of these opens.
  EXPECT_FALSE(fs::exists(temp / "absent.msg"));
  EXPECT_FALSE(fs::exists(temp / "NUL"));
  // With the attribute cleared the same file opens for writing, which shows that the attribute
  // alone was the reason for the earlier failure.
  ASSERT_TRUE(setAttribute(temp / "ro.msg", FILE_ATTRIBUTE_READONLY, false));
  EXPECT_EQ(open("ro.msg", OpenMode::readWrite).error, OpenError::none);
}

TEST_F(WindowsHostTest, ListsEntriesWithTypesAndTheHiddenAttribute) {
  testsupport::writeFile(temp / "2.msg", makeMessage({}));
  testsupport::writeFile(temp / "3.msg", makeMessage({}));
  testsupport::writeFile(temp / ".4.msg", makeMessage({}));
  fs::create_directory(temp / "sub");
  // A false result here means that the attribute did not stick, so the hidden flag could not be
  // tested on this file system.
  if (!setAttribute(temp / "3.msg", FILE_ATTRIBUTE_HIDDEN, true))
    GTEST_SKIP() << "this file system keeps no hidden attribute";
  std::vector<msgarea::DirEntry> entries;
  ASSERT_TRUE(host.listDirectory(at(), entries));
  // Keyed by name, as the order of a listing is not fixed. The at() calls below throw for a name
  // that was not listed, which fails the test.
  std::map<std::string, std::pair<EntryType, bool>> seen;
  for (const auto& e : entries) seen[e.name] = {e.type, e.hidden};
  EXPECT_EQ(seen.at("2.msg"), std::make_pair(EntryType::regular, false));
  EXPECT_EQ(seen.at("3.msg"), std::make_pair(EntryType::regular, true));
  EXPECT_EQ(seen.at("sub").first, EntryType::directory);
  EXPECT_EQ(seen.count("."), 0u);
  std::vector<msgarea::DirEntry> none;
  EXPECT_FALSE(listOther(dir + "nowhere\\", none));
}

// Windows moves the position of an ordinary synchronous handle even when WriteFile is given an
// offset, so leaving the read position alone is not something a host gets for free.
TEST_F(WindowsHostTest, WriteAtAnOffsetLeavesTheReadPosition) {
  Bytes bytes(300, 'a');
  // The mark sits where the first read of 100 bytes stops. If the write at offset 0 moved the
  // position to 2, the next read would return 'a' instead of 'X'. After that one byte the position
  // is 101, which leaves 300 - 101 = 199 bytes for the last read.
  bytes[100] = 'X';
  testsupport::writeFile(temp / "3.msg", bytes);
  const auto opened = host.openFile(at(), "3.msg", OpenMode::readWrite);
  ASSERT_TRUE(opened.ok());
  char buffer[512];
  EXPECT_EQ(host.readFile(opened.handle, buffer, 100), 100);
  EXPECT_EQ(host.writeFile(opened.handle, 0, "bb", 2), 2);
  EXPECT_EQ(host.readFile(opened.handle, buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'X');
  EXPECT_EQ(host.readFile(opened.handle, buffer, sizeof buffer), 199);
  EXPECT_TRUE(host.closeFile(opened.handle));
  const auto after = testsupport::readFile(temp / "3.msg");
  ASSERT_EQ(after.size(), 300u);
  EXPECT_EQ(after[0], 'b');
  EXPECT_EQ(after[2], 'a');
}

TEST_F(WindowsHostTest, ReadsAtAnOffsetLeavingThePosition) {
  readsAtAnOffsetLeavingThePosition();
}

// A lock on the byte held through another handle (as by another program)
// makes the attempt busy, without waiting; one on other bytes does not.
TEST_F(WindowsHostTest, ALockHeldElsewhereIsBusy) {
  testsupport::writeFile(temp / "base.jhr", Bytes(1024, 0));
  const std::wstring path = (temp / "base.jhr").wstring();
  // Both share flags are needed: without them the host's own open of the file would fail with a
  // sharing violation, and the lock attempts would never be reached.
  HANDLE other = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  // The zeroed structure gives the lock its start, offset 0, and the length passed below is one
  // byte. The fail-immediately flag keeps the test from waiting should the byte be taken.
  OVERLAPPED at0{};
  ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at0));
  const auto opened = host.openFile(at(), "base.jhr", OpenMode::readWrite);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(host.lockRange(opened.handle, 0, 1), msgarea::LockResult::busy);
  EXPECT_EQ(host.lockRange(opened.handle, 1, 255), msgarea::LockResult::taken);
  // Closing the handle gives up its lock, so byte 0 becomes free for the host's handle, which
  // already holds bytes 1 to 255.
  CloseHandle(other);
  EXPECT_EQ(host.lockRange(opened.handle, 0, 1), msgarea::LockResult::taken);
  EXPECT_TRUE(host.closeFile(opened.handle));
}

TEST_F(WindowsHostTest, PathsLongerThanTheOldLimitWork) {
  // The prefix lifts the usual limit of 260 characters for the test's own calls, and it also turns
  // off path clean-up, so only backslashes may be used after it. The host is given the same place
  // as area, built from dir without the prefix being added here.
  std::wstring deep = L"\\\\?\\" + temp.path().wstring();
  std::string area = dir;
  // Twelve parts of 40 letters and a backslash add 492 characters to the path, while each part
  // stays well below the 255 allowed for a single name. The directories are made one level at a
  // time because CreateDirectoryW creates only the last one in a path.
  for (int i = 0; i < 12; ++i) {
    const std::string part = std::string(40, static_cast<char>('a' + i));
    deep += L"\\" + std::wstring(part.begin(), part.end());
    area += part + "\\";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr) != 0) << i;
  }
  ASSERT_GT(area.size(), 500u);
  const std::wstring file = deep + L"\\2.msg";
  // The share mode is 0, so nobody else can open the file until this handle is closed. That has to
  // happen before the host opens it below.
  HANDLE made = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  const Bytes message = makeMessage({});
  DWORD written = 0;
  WriteFile(made, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
  CloseHandle(made);
  std::vector<msgarea::DirEntry> entries;
  // The deep directory needs a handle of its own, and this test closes it itself at the end. A
  // negative value means that it could not be opened.
  const int handle = host.openDirectory(area);
  ASSERT_GE(handle, 0);
  ASSERT_TRUE(host.listDirectory(handle, entries));
  // Exactly one entry also means that "." and ".." are left out.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "2.msg");
  const auto opened = host.openFile(handle, "2.msg", OpenMode::readWrite);
  ASSERT_TRUE(opened.ok());
  host.closeFile(opened.handle);
  host.closeDirectory(handle);
}

// Windows identifies code pages by number, so a set's name has to be matched to one first. A name
// without a match gives false.
TEST_F(WindowsHostTest, ConvertsTheCodePagesWindowsKnows) {
  std::string text;
  ASSERT_TRUE(host.convertToUtf8("CP866", "\x8f\xe0\xa8\xa2\xa5\xe2", text));
  EXPECT_EQ(text, "Привет");
  ASSERT_TRUE(host.convertToUtf8("ISO-8859-1", "J\xf6rg", text));
  EXPECT_EQ(text, "Jörg");
  EXPECT_FALSE(host.convertToUtf8("NO-SUCH-SET", "x", text));
}

// The built programs on what only Windows has.
TEST(WindowsProgramTest, ReadOnlyAttributeHiddenAttributeAndUnicodeNames) {
  struct Case {
    std::string label;
    std::string program;
    // Builds the area; false when this file system cannot make the case.
    bool (*setUp)(const fs::path& area);
    std::string output;
    bool linked;  // 2.msg and 3.msg linked afterwards
  };
  // The setUp lambdas capture nothing, which is what lets them convert to the plain function
  // pointer in Case.
  const Case cases[] = {
      {"READONLY attribute, whoever runs it", QUOTE_LINKER_PATH,
       [](const fs::path& a) {
         pair(a);
         return setAttribute(a / "2.msg", FILE_ATTRIBUTE_READONLY, true) &&
                setAttribute(a / "3.msg", FILE_ATTRIBUTE_READONLY, true);
       },
       errorLine("File Open") + errorLine("File Open"), false},
      {"READONLY attribute, link-clearer", LINK_CLEARER_PATH,
       [](const fs::path& a) {
         // Both links start out non-zero, so the clearer has something to change and the later
         // snapshot comparison would notice if it did.
         testsupport::writeFile(a / "2.msg", makeMessage({.replyTo = 3, .nextReply = 4}));
         return setAttribute(a / "2.msg", FILE_ATTRIBUTE_READONLY, true);
       },
       errorLine("File Open"), false},
      {"hidden message passed over", QUOTE_LINKER_PATH,
       [](const fs::path& a) {
         // With the reply hidden there is no pair left to link, so the run must print nothing and
         // leave both files as they were.
         pair(a);
         return setAttribute(a / "3.msg", FILE_ATTRIBUTE_HIDDEN, true);
       },
       "", false},
      {"dot name is not hidden on Windows", QUOTE_LINKER_PATH,
       [](const fs::path& a) {
         pair(a);
         // Ten bytes are too few for a message, so if the program took this file for one it would
         // report it. The empty output shows that it was passed over, and the pair is still
         // linked.
         testsupport::writeFile(a / ".5.msg", Bytes(10, 'x'));  // not its number's name
         return true;
       },
       "", true},
      {"non-ASCII file name beside the messages", QUOTE_LINKER_PATH,
       [](const fs::path& a) {
         pair(a);
         testsupport::writeFile(a / fs::path(L"Ärger.msg"), Bytes(300, 'x'));
         return true;
       },
       "", true},
  };
  for (const Case& c : cases) {
    TempDir root;
    // The area's own name is not ASCII either. The omega is missing from the Western code page
    // 1252, so a path squeezed through that page would not find the directory.
    const fs::path area = root.path() / fs::path(L"Área Ω");
    fs::create_directory(area);
    if (!c.setUp(area)) {
      // Printed rather than skipped with GTEST_SKIP, which would return from the test and drop the
      // remaining cases.
      std::cout << "skipped: " << c.label << ": this file system keeps no such attribute\n";
      continue;
    }
    // Taken after setUp, so that it holds the area exactly as the program finds it.
    const auto before = testsupport::snapshot(area);
    const auto result = testsupport::runProgram(c.program, {pathText(area)});
    EXPECT_EQ(result.exitCode, 0) << c.label;
    EXPECT_EQ(result.output, c.output) << c.label;
    if (c.linked) {
      EXPECT_TRUE(pairLinked(area)) << c.label;
    } else {
      // Windows refuses to delete a read-only file, so the attribute goes while the temporary
      // directory still exists. The result is ignored, since an area without 3.msg just gives
      // false.
      setAttribute(area / "2.msg", FILE_ATTRIBUTE_READONLY, false);
      setAttribute(area / "3.msg", FILE_ATTRIBUTE_READONLY, false);
      EXPECT_EQ(testsupport::snapshot(area), before) << c.label;
    }
  }
}

TEST(WindowsProgramTest, OutputGoesOutInTextMode) {
  TempDir area;
  pair(area.path());
  // The area has no lastread file, so "/i" leads to the one error line. rawOutput is compared
  // because the carriage returns are the point here.
  const auto result = testsupport::runProgram(QUOTE_LINKER_PATH, {pathText(area.path()), "/i"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.rawOutput, "\r\n ERROR * File Open\r\n");
  const auto threads = testsupport::runProgram(MSG_THREADS_PATH, {pathText(area.path())});
  EXPECT_NE(threads.rawOutput.find("2 messages, 1 thread, 1 link\r\n"), std::string::npos)
      << threads.rawOutput;
  // A program that wrote its own CR LF to a text-mode stream would have the LF expanded again,
  // giving "\r\r\n".
  EXPECT_EQ(threads.rawOutput.find("\r\r"), std::string::npos);
}

// "C:" is the root of drive C, as on DOS; on POSIX it would be the relative
// directory "C:/". Under Wine drive C is the prefix's own; on Windows the
// root may not be writable, and then the case cannot be made.
TEST(WindowsProgramTest, DriveLetterAloneNamesTheDriveRoot) {
  const fs::path root = L"C:\\";
  std::error_code error;
  for (const char* name : {"2.msg", "3.msg"})
    if (fs::exists(root / name, error)) GTEST_SKIP() << "C:\\ holds message files of its own";
  try {
    pair(root);
  } catch (const std::exception&) {
    // pair writes 2.msg first, so a failure at 3.msg would leave it behind in the root. With an
    // error code passed, remove does not throw when the file is absent.
    fs::remove(root / "2.msg", error);
    GTEST_SKIP() << "C:\\ is not writable here";
  }
  // To Windows itself a bare "C:" means the current directory of that drive. Finding the pair
  // linked in the root shows that the program took the argument in the other sense.
  const auto result = testsupport::runProgram(QUOTE_LINKER_PATH, {"C:"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(pairLinked(root));
  // The checks above are EXPECT and not ASSERT, so this clean-up is reached even when one of them
  // fails.
  fs::remove(root / "2.msg", error);
  fs::remove(root / "3.msg", error);
}

}  // namespace
