// The areas a tosser's configuration names: crashmail's prefs, a
// fidoconfig file (with its includes) or an areas.bbs, told apart by what
// they hold, never by their names.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message_base.h"

namespace arealist {

enum class ListKind { crashmail, fidoconfig, areasBbs };

// An area the configuration names, in the order it names them. One that is
// not to be linked (a passthrough area, one marked -nolink, one the tosser
// has not confirmed) is kept, so that its tag is known.
struct ConfiguredArea {
  std::string tag, path;
  const msgarea::BaseFormat* format = nullptr;  // null: a *.MSG area
  bool link = true;
  std::string file;  // where it is named
  std::size_t line = 0;
};

// A line of the configuration passed over, with why: `what` is the error
// line, `detail` what follows "FILE:LINE: " on standard error.
struct ListProblem {
  std::string_view what;
  std::string file;
  std::size_t line = 0;
  std::string detail;
};

inline constexpr std::string_view kBadLine = "Area line not understood";
inline constexpr std::string_view kIncludeUnreadable = "Include not readable";
inline constexpr std::string_view kIncludeLoop = "Include loop";

struct AreaList {
  ListKind kind = ListKind::crashmail;
  std::vector<ConfiguredArea> areas;
  std::vector<ListProblem> problems;
};

// Which configuration `text` is, if any.
std::optional<ListKind> kindOf(std::string_view text);

// Reads the file at a path into `text`; false, with why in `why`, when it
// cannot be read.
using ReadText = std::function<bool(const std::string& path, std::string& text, std::string& why)>;

// The value of an environment variable, false when it is not set.
using Environment = std::function<bool(const std::string& name, std::string& value)>;

// The areas of the configuration `text` (read from `path`), which is of
// `kind`. The files it includes are read through `read`: a relative name
// from the including file's directory, else as it stands. A [NAME] that no
// set line gave a value is looked up in `environment`.
AreaList parseAreaList(ListKind kind, const std::string& path, std::string_view text,
                       const ReadText& read, const Environment& environment = {});

// A tag of a tag list, and the line it stands on.
struct ListedTag {
  std::size_t line = 0;
  std::string tag;
};

// The tags of a tag list (an import or echotoss log): one a line, the
// blanks around it and blank lines left out.
std::vector<ListedTag> parseTagList(std::string_view text);

// A tag as tags compare: without regard to ASCII case.
std::string tagKey(std::string_view tag);

// The directory part of `path` (up to and with its last separator), empty
// when it has none.
std::string directoryPart(std::string_view path);

}  // namespace arealist
