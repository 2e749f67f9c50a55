/*
 * Fills one directory of the in-memory host from a table, a message file for each row, and then
 * adds the two files that are not rows of it.
 */
#include "sweep_area.h"

#include "messages.h"

namespace testsupport {

// A dozen messages with links to set, a read-only one, 1.msg and lastread.
// A few end in kludge lines, past anything the quote rule looks at, for the
// reply linker.
void fillSweepArea(msgarea::MemoryHost& host, const std::string& directory) {
  host.addDirectory(directory);
  // Some rows are there for their odd values. Message 5 starts out answering 9, a later message,
  // and 11 has next reply 44, a number the area lacks. The REPLY of 7 and the MSGID of 13 differ
  // in a leading zero and in case (0D and d), while the REPLY of 10 names an MSGID that no row
  // has.
  const struct {
    int number;
    const char *from, *to, *text;
    std::int16_t replyTo, nextReply;
    bool writable;
    const char* kludges = "";
  } messages[] = {
      {2, "Joe Sysop", "All", "Welcome to the sample echo, all", 0, 0, true},
      {3, "Ann Reader", "Joe Sysop", " JS> Welcome to the sample", 0, 0, true},
      {4, "Joe Sysop", "Ann Reader", " AR> JS> Welcome to", 0, 0, true},
      {5, "Bob Writer", "All", "Modem settings for the old line", 9, 0, true},
      {6, "Ann Reader", "Bob Writer", " BW> Modem settings", 0, 0, true},
      {7, "Cy Lurker", "Joe Sysop", " JS> nothing like this", 0, 0, true,
       "\x01MSGID: 2:250/7 7\r\x01REPLY: 2:250/13 0D\r"},
      {8, "Bob Writer", "Joe Sysop", " JS> sample echo", 0, 0, false},
      {9, "Joe Sysop", "Bob Writer", " BW> Modem settings", 0, 0, true},
      {10, "Dee", "All", "short", 0, 0, true, "\x01REPLY: 2:250/99 1\r"},
      {11, "Ed", "Dee", " D> short", 0, 44, true},
      {12, "Dee", "Ed", " E> D> short", 0, 0, true},
      {13, "Fay", "All", "plain", 0, 0, true, "\x01MSGID: 2:250/13 d\r"},
  };
  // The kludges go after the body, so they are the last thing in the text.
  for (const auto& m : messages) {
    host.addFile(directory, msgarea::messageFileName(static_cast<std::int16_t>(m.number)),
                 makeMessage({.from = m.from, .to = m.to, .replyTo = m.replyTo,
                              .nextReply = m.nextReply,
                              .text = body(m.text) + m.kludges}),
                 m.writable);
  }
  host.addFile(directory, "1.msg", makeMessage({.replyTo = 13}));
  host.addFile(directory, "lastread", {3, 0});
}

}  // namespace testsupport
