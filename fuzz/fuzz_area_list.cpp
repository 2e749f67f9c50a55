// Fuzzes the reading of an area list: the input is a configuration, read
// as whatever it is taken for and as each of the three kinds; an include
// of any name reads the input again, so nesting and loops come from the
// input itself. Then a run over it on the in-memory host, each area's run
// a stand-in that prints a line. Nothing may crash, hang or leak; every
// area has a tag and every line passed over is a line of some file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "area_config.h"
#include "area_runs.h"
#include "memory_host.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

int standIn(msgarea::Host& host, msgarea::Arguments arguments) {
  require(arguments.size() == 1);
  msgarea::reportError(host, "File Open");
  return arguments[0][0] == '/' ? 0 : 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  const arealist::ReadText read = [&](const std::string& path, std::string& out,
                                      std::string& why) {
    if (path.size() > 4096) {
      why = "too long";
      return false;
    }
    out = text;
    return true;
  };
  const arealist::Environment environment = [](const std::string& name, std::string& value) {
    if (name != "HOME") return false;
    value = "/home/fido";
    return true;
  };
  for (const arealist::ListKind kind :
       {arealist::ListKind::crashmail, arealist::ListKind::fidoconfig,
        arealist::ListKind::areasBbs}) {
    const arealist::AreaList list =
        arealist::parseAreaList(kind, "/etc/list", text, read, environment);
    for (const arealist::ConfiguredArea& area : list.areas) {
      require(!area.tag.empty());
      require(area.line >= 1 && area.line <= lines);
      require(!area.link || !area.path.empty());
    }
    for (const arealist::ListProblem& problem : list.problems)
      require(problem.line <= lines && !problem.what.empty());
  }
  (void)arealist::kindOf(text);

  msgarea::MemoryHost host;
  host.addDirectory("/etc/");
  host.addFile("/etc/", "list", msgarea::Bytes(data, data + size));
  host.setInput(std::string(text));
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{"--areas", "/etc/list"},
        std::vector<const char*>{"--areas", "/etc/list", "--tags", "-"}}) {
    const int exitCode = arealist::runAreas(host, arguments, standIn);
    require(exitCode == 0 || exitCode == 7 || exitCode == 8);
  }
  require(host.openHandles() == 0);
  require(host.liveAllocations() == 0);
  return 0;
}
