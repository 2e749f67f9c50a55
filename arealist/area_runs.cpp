#include "area_runs.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "area_config.h"
#include "base_files.h"
#include "ordered_work.h"

namespace arealist {

namespace {

using msgarea::Host;
namespace errors = msgarea::errors;

// A run of one area on the real host, whose standard output and error are
// kept, in the order written, to be shown after the area's line.
class AreaHost final : public Host {
 public:
  explicit AreaHost(Host& inner) : inner_(inner) {}

  unsigned ioWorkers(std::size_t files) override { return inner_.ioWorkers(files); }
  std::string directoryOf(std::string_view areaPath) override {
    return inner_.directoryOf(areaPath);
  }
  int openDirectory(const std::string& directory) override {
    return inner_.openDirectory(directory);
  }
  void closeDirectory(int directory) override { inner_.closeDirectory(directory); }
  bool listDirectory(int directory, std::vector<msgarea::DirEntry>& entries) override {
    return inner_.listDirectory(directory, entries);
  }
  bool identify(int directory, const std::string& name,
                msgarea::FileIdentity& identity) override {
    return inner_.identify(directory, name, identity);
  }
  msgarea::OpenResult openFile(int directory, const std::string& name,
                               msgarea::OpenMode mode) override {
    return inner_.openFile(directory, name, mode);
  }
  long readFile(int handle, void* buffer, std::size_t count) override {
    return inner_.readFile(handle, buffer, count);
  }
  long writeFile(int handle, std::size_t offset, const void* buffer,
                 std::size_t count) override {
    return inner_.writeFile(handle, offset, buffer, count);
  }
  long readFileAt(int handle, std::size_t offset, void* buffer, std::size_t count) override {
    return inner_.readFileAt(handle, offset, buffer, count);
  }
  bool closeFile(int handle) override { return inner_.closeFile(handle); }
  msgarea::LockResult lockRange(int handle, std::size_t offset, std::size_t length) override {
    return inner_.lockRange(handle, offset, length);
  }
  void pause(unsigned milliseconds) override { inner_.pause(milliseconds); }
  int lastError() override { return inner_.lastError(); }
  std::string_view errorText(int cause, std::span<char> room) override {
    return inner_.errorText(cause, room);
  }
  void holdInterrupts() override { inner_.holdInterrupts(); }
  bool releaseInterrupts() override { return inner_.releaseInterrupts(); }
  void* allocate(std::size_t size) override { return inner_.allocate(size); }
  void release(void* block) override { inner_.release(block); }
  // One area's run reads nothing from standard input.
  long readInput(void*, std::size_t) override { return 0; }
  void writeOutput(std::string_view text) override { keep(false, text); }
  void writeDiagnostic(std::string_view text) override { keep(true, text); }
  bool environment(const std::string& name, std::string& value) override {
    return inner_.environment(name, value);
  }
  bool outputIsUtf8() override { return inner_.outputIsUtf8(); }
  bool convertToUtf8(const std::string& charset, std::string_view bytes,
                     std::string& text) override {
    return inner_.convertToUtf8(charset, bytes, text);
  }

  bool wroteAnything() const { return !pieces_.empty() || lost_; }
  // Whether some of what was written could not be kept for want of memory.
  bool lostSome() const { return lost_; }
  // Writes what was kept to `host`, each part to its stream.
  void replay(Host& host) const {
    for (const Piece& piece : pieces_) {
      if (piece.diagnostic)
        host.writeDiagnostic(piece.text);
      else
        host.writeOutput(piece.text);
    }
  }

 private:
  struct Piece {
    bool diagnostic;
    std::string text;
  };
  // Error lines are written when memory runs out, too: what cannot be kept
  // is counted as lost, never thrown.
  void keep(bool diagnostic, std::string_view text) noexcept {
    try {
      if (!pieces_.empty() && pieces_.back().diagnostic == diagnostic)
        pieces_.back().text.append(text);
      else
        pieces_.push_back({diagnostic, std::string(text)});
    } catch (const std::bad_alloc&) {
      lost_ = true;
    }
  }

  Host& inner_;
  std::vector<Piece> pieces_;
  bool lost_ = false;
};

// Whole files only: an area list larger than this is no area list.
constexpr std::size_t kLargestList = 64u << 20;

// Reads all of `handle` with `read` (one call a chunk) into `text`.
template <typename Read>
bool readAll(Host& host, Read read, std::string& text, std::string& why) {
  char chunk[16384];
  while (true) {
    const long got = read(chunk, sizeof chunk);
    if (got == 0) return true;
    if (got < 0) {
      char room[256];
      why = host.errorText(host.lastError(), room);
      return false;
    }
    if (text.size() + static_cast<std::size_t>(got) > kLargestList) {
      why = "larger than 64 MiB";
      return false;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// Reads the file at `path` (in the user's form) into `text`. `absent`,
// when given, tells a file that is not there (nor its directory) from one
// that could not be read.
bool readText(Host& host, const std::string& path, std::string& text, std::string& why,
              bool* absent = nullptr) {
  text.clear();
  if (absent != nullptr) *absent = false;
  const std::string hostPath = host.directoryOf(path);
  std::string directory = directoryPart(hostPath);
  const std::string name = hostPath.substr(directory.size());
  if (directory.empty()) directory = "./";
  char room[256];
  const int handle = host.openDirectory(directory);
  if (handle < 0) {
    why = host.errorText(host.lastError(), room);
    if (absent != nullptr) *absent = true;
    return false;
  }
  const msgarea::OpenResult opened = host.openFile(handle, name, msgarea::OpenMode::readLinked);
  host.closeDirectory(handle);
  if (!opened.ok()) {
    why = host.errorText(opened.cause, room);
    if (absent != nullptr) *absent = opened.error == msgarea::OpenError::notFound;
    return false;
  }
  // Closed also when the text's growth throws.
  struct Closer {
    Host& host;
    int handle;
    ~Closer() { host.closeFile(handle); }
  } closer{host, opened.handle};
  return readAll(
      host, [&](char* buffer, std::size_t count) { return host.readFile(opened.handle, buffer, count); },
      text, why);
}

// "FILE:LINE: DETAIL" on standard error, after an error line.
void reportAt(Host& host, std::string_view what, const std::string& file, std::size_t line,
              const std::string& detail) {
  msgarea::reportError(host, what);
  std::string where = file;
  if (line > 0) where += ":" + std::to_string(line);
  msgarea::diagnose(host, where, detail);
}

// The argument the single-area run is given: a *.MSG area's directory with
// a separator after it, so that no base of that name is taken for it; a
// base's path with its header file's extension, so that only that format
// is.
std::string argumentOf(const ConfiguredArea& area) {
  if (area.format != nullptr) return area.path + "." + std::string(area.format->extension);
  return area.path.ends_with('\\') ? area.path : area.path + "\\";
}

// What an area is, whatever the spelling of its path: its format, the
// identity of its directory and, of a base, of its header file.
struct AreaIdentity {
  const msgarea::BaseFormat* format = nullptr;  // null: a *.MSG area
  msgarea::FileIdentity directory, header;
  auto operator<=>(const AreaIdentity&) const = default;
};

// The identity of the area its run would find from its argument; none
// when it cannot be had (no such directory, no base there yet, no memory),
// and the area is then known by its path as written.
std::optional<AreaIdentity> identityOf(Host& host, const ConfiguredArea& area) noexcept {
  try {
    const std::string argument = argumentOf(area);
    const std::string extension = area.format ? std::string(area.format->extension) : "";
    std::optional<msgarea::BasePath> base;
    if (area.format != nullptr) {
      base = msgarea::basePathOf(host, argument, extension);
      if (!base) return std::nullopt;
    }
    const int directory =
        host.openDirectory(base ? base->directory : host.directoryOf(argument));
    if (directory < 0) return std::nullopt;
    struct Closer {
      Host& host;
      int directory;
      ~Closer() { host.closeDirectory(directory); }
    } closer{host, directory};
    AreaIdentity identity;
    identity.format = area.format;
    if (!host.identify(directory, ".", identity.directory)) return std::nullopt;
    if (base) {
      const std::optional<std::string> header =
          msgarea::BaseFileFinder(host, directory).find(base->name, extension);
      if (!header || !host.identify(directory, *header, identity.header)) return std::nullopt;
    }
    return identity;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

struct Outcome {
  std::optional<AreaHost> output;  // made in place: nothing to allocate
  int exitCode = 0;
};

// Reads the tosser's own configuration, as the tossers find theirs, when
// the command line names none: the first of these that is there. False
// when none is, `path` then empty, or when the one there cannot be read.
bool readOwnList(Host& host, std::string& path, std::string& text, std::string& why) {
  std::string fidoconfig, crashmail;
  host.environment("FIDOCONFIG", fidoconfig);
  host.environment("CMCONFIGFILE", crashmail);
  for (const std::string& candidate :
       {fidoconfig, std::string("/etc/fido/config"), crashmail, std::string("./crashmail.prefs")}) {
    if (candidate.empty()) continue;  // a variable not set, or set to nothing
    bool absent = false;
    const bool read = readText(host, candidate, text, why, &absent);
    if (read || !absent) {
      path = candidate;
      return read;
    }
  }
  path.clear();
  why = "none of " + std::string(kOwnLists) + " is there";
  return false;
}

int runList(Host& host, const char* listArgument, const char* tagsPath,
            msgarea::Program program) {
  std::string listPath, text, why;
  bool listRead = false;
  if (listArgument != nullptr) {
    listPath = listArgument;
    listRead = readText(host, listPath, text, why);
  } else {
    listRead = readOwnList(host, listPath, text, why);
  }
  if (!listRead) {
    reportAt(host, kListUnreadable, listPath.empty() ? "--areas" : listPath, 0, why);
    return kListNotRead;
  }
  const std::optional<ListKind> kind = kindOf(text);
  if (!kind) {
    reportAt(host, kNotAList, listPath, 0,
             "neither crashmail's prefs, a fidoconfig file nor an areas.bbs");
    return kListNotRead;
  }
  const AreaList list = parseAreaList(
      *kind, listPath, text,
      [&](const std::string& path, std::string& included, std::string& cause) {
        return readText(host, path, included, cause);
      },
      [&](const std::string& name, std::string& value) { return host.environment(name, value); });
  text.clear();
  text.shrink_to_fit();

  // The tags asked for, one a line, told apart without regard to case.
  std::set<std::string> wanted;
  bool failed = !list.problems.empty();
  std::vector<ListedTag> tags;
  if (tagsPath != nullptr) {
    std::string tagText;
    const std::string tagFile = tagsPath;
    const bool read =
        tagFile == "-"
            ? readAll(
                  host, [&](char* buffer, std::size_t count) { return host.readInput(buffer, count); },
                  tagText, why)
            : readText(host, tagFile, tagText, why);
    if (!read) {
      reportAt(host, kTagsUnreadable, tagFile == "-" ? "standard input" : tagFile, 0, why);
      return kListNotRead;
    }
    tags = parseTagList(tagText);
  }
  for (const ListProblem& problem : list.problems)
    reportAt(host, problem.what, problem.file, problem.line, problem.detail);
  if (tagsPath != nullptr) {
    std::set<std::string> known;
    for (const ConfiguredArea& area : list.areas) known.insert(tagKey(area.tag));
    for (const auto& [line, tag] : tags) {
      const std::string key = tagKey(tag);
      if (known.count(key) == 0) {
        reportAt(host, kUnknownTag, std::string(tagsPath) == "-" ? "standard input" : tagsPath,
                 line, tag);
        failed = true;
      }
      wanted.insert(key);
    }
  }

  std::vector<const ConfiguredArea*> chosen;
  for (const ConfiguredArea& area : list.areas)
    if (area.link && (tagsPath == nullptr || wanted.count(tagKey(area.tag)) != 0))
      chosen.push_back(&area);
  const unsigned workers =
      chosen.size() > 1 ? host.ioWorkers(std::numeric_limits<std::size_t>::max()) : 1;

  // Each area is linked once, in the order named, however its path is
  // spelt: two runs of one base at once would take turns at its lock at
  // best. A later area that is an earlier one gets a line saying so.
  std::vector<std::optional<AreaIdentity>> identities(chosen.size());
  msgarea::runEach(chosen.size(), workers,
                   [&](std::size_t i) { identities[i] = identityOf(host, *chosen[i]); });
  std::vector<const ConfiguredArea*> sameAs(chosen.size(), nullptr);
  {
    std::map<std::pair<const msgarea::BaseFormat*, std::string>, const ConfiguredArea*> byPath;
    std::map<AreaIdentity, const ConfiguredArea*> byIdentity;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      const ConfiguredArea* const area = chosen[i];
      const auto [named, newPath] = byPath.emplace(std::pair(area->format, area->path), area);
      const ConfiguredArea* first = named->second;
      if (newPath && identities[i]) first = byIdentity.emplace(*identities[i], area).first->second;
      if (first != area) sameAs[i] = first;
    }
  }

  constexpr std::size_t kWindow = 64;
  std::array<Outcome, kWindow> outcomes;
  msgarea::runOrdered(
      chosen.size(), workers, kWindow,
      [&](std::size_t i, std::size_t slot) {
        if (sameAs[i] != nullptr) return;
        Outcome& outcome = outcomes[slot];
        outcome.output.emplace(host);
        try {
          const std::string argument = argumentOf(*chosen[i]);
          const char* const arguments[] = {argument.c_str()};
          outcome.exitCode = program(*outcome.output, msgarea::Arguments(arguments, 1));
        } catch (const std::bad_alloc&) {
          outcome.exitCode = -1;  // not even started
        }
      },
      [&](std::size_t i, std::size_t slot) {
        const ConfiguredArea& area = *chosen[i];
        if (sameAs[i] != nullptr) {
          host.writeOutput(area.tag + " (" + area.path + ")\n");
          host.writeOutput("Same area as " + sameAs[i]->tag + ": passed over\n");
          return true;
        }
        Outcome& outcome = outcomes[slot];
        // An area with no message yet is one the tosser has not written to:
        // nothing to link, unless the tag list says it got mail.
        const bool empty = outcome.exitCode == msgarea::exits::kNoMessage && tagsPath == nullptr;
        const bool shown = !empty && (outcome.exitCode != 0 || outcome.output->wroteAnything());
        if (shown) {
          host.writeOutput(area.tag + " (" + area.path + ")\n");
          outcome.output->replay(host);
          if (outcome.exitCode == -1 || outcome.output->lostSome())
            msgarea::reportError(host, errors::kNoMemory);
        }
        if (!empty && outcome.exitCode != 0) failed = true;
        outcome.output.reset();
        return true;
      });
  return failed ? kSomeAreaFailed : 0;
}

}  // namespace

bool asksForAreas(msgarea::Arguments arguments) {
  return !arguments.empty() && std::string_view(arguments[0]) == "--areas";
}

int runAreas(Host& host, msgarea::Arguments arguments, msgarea::Program program) {
  // --areas [CONFIG] [--tags FILE]
  const auto isTags = [&](std::size_t i) { return std::string_view(arguments[i]) == "--tags"; };
  const bool named = arguments.size() >= 2 && !isTags(1);
  const std::size_t tagsAt = named ? 2 : 1;
  if (arguments.size() != tagsAt && arguments.size() != tagsAt + 2) {
    msgarea::reportError(host, errors::kNeedPath);
    return msgarea::exits::kArgumentCount;
  }
  if (arguments.size() == tagsAt + 2 && !isTags(tagsAt)) {
    msgarea::reportError(host, errors::kBadSecond);
    return msgarea::exits::kBadSecond;
  }
  try {
    return runList(host, named ? arguments[1] : nullptr,
                   arguments.size() == tagsAt + 2 ? arguments[tagsAt + 1] : nullptr, program);
  } catch (const std::bad_alloc&) {
    msgarea::reportError(host, errors::kNoMemory);
    return msgarea::exits::kNoMemory;
  }
}

}  // namespace arealist
