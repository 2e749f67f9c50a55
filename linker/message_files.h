// The read of every message file of an area that both linkers make: in
// directory order, on the host's I/O workers when it has more than one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "msgarea.h"

namespace linker {

// What reading one message file gave: whether it opened, and how many bytes
// were read into its buffer.
struct FileRead {
  bool opened = false;
  std::size_t bytes = 0;
};

// Reads each message file named by its own number, in directory order, with
// `readOne(name, buffer)` (a FileRead, reporting nothing), into a buffer of
// `readSize` bytes, and calls `take(name, read, bytes)` on this thread in
// that order; `take` returning false ends the scan. One file at a time the
// buffer is `workBuffer`; on several workers up to `Window` files are read
// ahead into buffers of their own, and what was read past the end of the
// scan is dropped. False when the area holds no message file at all.
template <std::size_t Window, typename ReadOne, typename Take>
bool readMessageFiles(msgarea::Area& area, std::uint8_t* workBuffer, std::size_t readSize,
                      ReadOne readOne, Take take) {
  std::vector<std::string> names;
  const bool anyMessage = msgarea::forEachMessageFile(area, [&](const std::string& name) {
    names.push_back(name);
    return true;
  });
  const unsigned workers = area.host().ioWorkers(names.size());
  const auto ownName = [&](const std::string& name) {
    return msgarea::namesItself(area, name, msgarea::parseMessageNumber(name));
  };
  std::vector<std::uint8_t> ahead;
  std::span<std::uint8_t> buffers(workBuffer, readSize);
  if (workers > 1) {
    // Settled here, before the names are shared out.
    std::erase_if(names, [&](const std::string& name) { return !ownName(name); });
    ahead.resize(Window * readSize);
    buffers = ahead;
  }
  struct Slot {
    bool skipped = false;  // not named by its own number
    FileRead read;
  };
  Slot slots[Window];
  msgarea::runOrdered(
      names.size(), workers, workers > 1 ? Window : 1,
      [&](std::size_t i, std::size_t slot) {
        Slot& at = slots[slot];
        at.skipped = workers <= 1 && !ownName(names[i]);
        if (!at.skipped) at.read = readOne(names[i], buffers.subspan(slot * readSize, readSize));
      },
      [&](std::size_t i, std::size_t slot) {
        const Slot& at = slots[slot];
        return at.skipped ||
               take(names[i], at.read, buffers.subspan(slot * readSize, at.read.bytes));
      });
  return anyMessage;
}

}  // namespace linker
