// A program run over every area a tosser's configuration names: the areas
// linked (or cleared) several at once, each area's lines kept together,
// under a line naming it, in the order of the configuration.
#pragma once

#include <string_view>

#include "host.h"
#include "msgarea.h"
#include "program_start.h"
#include "program_main.h"

namespace arealist {

// The exit codes of a run over an area list beside 0 (every area ran to
// its end) and those of the command line and of memory.
using msgarea::exits::kListNotRead;
using msgarea::exits::kSomeAreaFailed;

inline constexpr std::string_view kListUnreadable = "Area list not readable";
inline constexpr std::string_view kNotAList = "Not an area list";
inline constexpr std::string_view kTagsUnreadable = "Tag list not readable";
inline constexpr std::string_view kUnknownTag = "Tag not in the area list";

// Whether the command line asks for a run over an area list: "--areas"
// first.
bool asksForAreas(msgarea::Arguments arguments);

// The tossers' own configurations a run without CONFIG looks for, in turn.
inline constexpr std::string_view kOwnLists =
    "$FIDOCONFIG, /etc/fido/config, $CMCONFIGFILE, ./crashmail.prefs";

// `--areas [CONFIG] [--tags FILE]`: runs `program` on each area CONFIG
// (without it, the first of kOwnLists that is there) names that is to be
// linked (only those whose tag FILE lists, "-" for standard input), each
// named as its single-area run names it. Returns the exit code.
int runAreas(msgarea::Host& host, msgarea::Arguments arguments, msgarea::Program program);

}  // namespace arealist
