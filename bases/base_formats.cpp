// The one list of message-base formats, and what a run does through it:
// which base a name is, the check for two of one name, and the open.
#include <algorithm>
#include <vector>

#include "jam_links.h"
#include "message_base.h"
#include "squish_links.h"

namespace msgarea {

namespace {

// Built on first use, so it is ready even for a call made while other statics are being set up.
// The list holds pointers it does not own: a format must live as long as it is listed.
std::vector<const BaseFormat*>& formats() {
  static std::vector<const BaseFormat*> list{&jam::kFormat, &squish::kFormat};
  return list;
}

// Whether the base `path` of the format whose header file ends in
// `extension` is there.
bool isThere(Host& host, const BasePath& path, std::string_view extension) {
  const int directory = host.openDirectory(path.directory);
  if (directory < 0) return false;
  const bool there =
      BaseFileFinder(host, directory).find(path.name, std::string(extension)).has_value();
  host.closeDirectory(directory);
  return there;
}

}  // namespace

// The span looks into the list itself, so adding or removing a format can leave it stale.
std::span<const BaseFormat* const> baseFormats() { return formats(); }

const BaseFormat* baseFormatNamed(std::string_view name) {
  for (const BaseFormat* format : formats())
    if (equalsIgnoringCase(format->name, name)) return format;
  return nullptr;
}

// Goes after the built-in formats, which are thus tried first. A format added twice would make
// namedBase find its base twice and take it for two.
void addBaseFormat(const BaseFormat& format) { formats().push_back(&format); }

void removeBaseFormat(const BaseFormat& format) {
  auto& list = formats();
  // Compares addresses, so it takes the very object that was added, not an equal copy.
  list.erase(std::remove(list.begin(), list.end(), &format), list.end());
}

NamedBase namedBase(Host& host, std::string_view argument) {
  NamedBase named;
  for (const BaseFormat* format : formats()) {
    // Each format drops only its own extension. NAME.ext becomes NAME for the format that uses ext
    // and stays whole for the others, so naming a header file picks one base where two share a
    // name.
    std::optional<BasePath> path = basePathOf(host, argument, format->extension);
    if (!path || !isThere(host, *path, format->extension)) continue;
    if (named.format == nullptr) {
      named.format = format;
      named.path = std::move(*path);
    } else if (named.other == nullptr) {
      named.other = format;
    }
  }
  return named;
}

bool runOnBase(Host& host, std::string_view argument,
               const std::function<int(const NamedBase&)>& run, int& exitCode) {
  const NamedBase named = namedBase(host, argument);
  if (!named) return false;
  // With two bases `run` is not called, yet the result is true, as the exit code is settled. On
  // false `exitCode` is untouched.
  exitCode = named.other ? reportTwoBases(host, named) : run(named);
  return true;
}

int reportTwoBases(Host& host, const NamedBase& named) {
  reportError(host, kTwoBases);
  diagnose(host, named.path.directory + named.path.name,
           "both NAME." + std::string(named.format->extension) + " and NAME." +
               std::string(named.other->extension) + " are there");
  return exits::kNoMessage;
}

std::unique_ptr<MessageBase> openBase(Host& host, const NamedBase& named, bool forWriting,
                                      int& exitCode) {
  std::unique_ptr<MessageBase> base = named.format->make(host);
  const OpenBase opened = base->open(named.path, forWriting);
  if (opened == OpenBase::ok) return base;
  // Set only when null is returned. The failed base still holds the path and cause, so the lines
  // are printed before it is destroyed.
  exitCode =
      reportOpenFailure(host, opened, base->failedFile(), base->cause(), base->headerFault());
  return nullptr;
}

}  // namespace msgarea
