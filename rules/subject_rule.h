// The keys of the subject rule, which finds a parent for a message that
// names none from its subject, its addressee and the lines it quotes: the
// fields and texts decoded by the code page each message's charset kludge
// names, and folded so that the same words give the same key. Knows no
// base format.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace linker {

// `charset` below is the value of a message's CHRS or CHARSET kludge, as
// "CP866 2" or "LATIN-1 2"; empty, or a code page not known here, lets the
// bytes decide between UTF-8, CP866 and Latin-1. Keys are UTF-8.

// The subject's bytes up to its NUL, decoded, every leading "Re:",
// "Re^2:", "Re[3]:" or "Re(2):" taken off (any case, spaces around), white
// space collapsed and trimmed, case and look-alike letters folded.
std::string subjectKey(std::string_view bytes, std::string_view charset);
// A name's bytes up to its NUL, decoded and folded as a subject is.
std::string nameKey(std::string_view bytes, std::string_view charset);
// A name for people to read: decoded, white space collapsed and trimmed.
std::string shownName(std::string_view bytes, std::string_view charset);

// The distinct lines a text quotes at one level (" AB> text", "> text";
// not ">> text" or " AB> CD> text"), in the order they first come, each
// folded as a key, those under 12 characters left out.
std::vector<std::string> quotedLines(std::string_view text, std::string_view charset);
// The writer's own lines, folded as keys, one space between them: not
// kludges, quotes of any level, tear or Origin lines, nor SEEN-BY lines
// and what follows them.
std::string ownText(std::string_view text, std::string_view charset);

}  // namespace linker
