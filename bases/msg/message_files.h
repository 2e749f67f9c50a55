// The read of every message file of an area that both linkers make: in
// directory order, on the host's I/O workers when it has more than one.
#pragma once

#include <algorithm>
#include <new>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "msgarea.h"

namespace linker {

// What reading one message file gave: whether it opened, how many bytes
// were read into its buffer, and why the open or a read failed.
struct FileRead {
  bool opened = false;
  bool readFailed = false;
  std::size_t bytes = 0;
  int cause = 0;
};

// Opens `name` and reads up to `first` bytes of it into `buffer`, then, when
// the file held that many, on to the end of the buffer or of the file.
// Reports nothing.
inline FileRead readMessageFile(msgarea::Area& area, const std::string& name,
                                std::span<std::uint8_t> buffer, std::size_t first) {
  msgarea::Host& host = area.host();
  FileRead read;
  const msgarea::OpenResult opened = area.open(name, msgarea::OpenMode::read);
  if (!opened.ok()) {
    read.cause = opened.cause;
    return read;
  }
  read.opened = true;
  buffer = buffer.first(msgarea::readLimit(opened, buffer.size()));
  first = std::min(first, buffer.size());
  long got = msgarea::readFully(host, opened.handle, buffer.data(), first);
  // No more is asked than the file held at the open: a whole message takes
  // one read, with no further call to learn where it ends.
  if (got == static_cast<long>(first) && first < buffer.size()) {
    const long more = msgarea::readFully(host, opened.handle, buffer.data() + first,
                                         buffer.size() - first);
    got = more < 0 ? -1 : got + more;
  }
  if (got < 0) {
    read.readFailed = true;
    read.cause = host.lastError();
  } else {
    read.bytes = static_cast<std::size_t>(got);
  }
  host.closeFile(opened.handle);
  return read;
}

// The failure to report for a file that did not open, or that gave fewer
// than `needed` bytes; none when it gave enough.
inline msgarea::FileFailure failureOf(const FileRead& read, std::size_t needed) {
  namespace errors = msgarea::errors;
  if (!read.opened) return {errors::kFileOpen, read.cause, 0, 0};
  if (read.readFailed) return {errors::kTooSmall, read.cause, 0, needed};
  if (read.bytes < needed) return {errors::kTooSmall, 0, read.bytes, needed};
  return {};
}

// Reads each message file named by its own number, in directory order, with
// `readOne(name, buffer)` (a FileRead, reporting nothing), into a buffer of
// `readSize` bytes, and calls `take(name, read, bytes)` on this thread in
// that order; `take` returning false ends the scan. One file at a time the
// buffer is `workBuffer`; on several workers up to `Window` files are read
// ahead into buffers of their own, and what was read past the end of the
// scan is dropped. False when the area holds no message file at all.
// `readOne` and `take` may take the item's slot (below `Window`) as a last
// argument, for work of their own beside the read on the worker.
// `oneAtATime` keeps the scan on this thread; `threaded` tells whether it
// used several, which the caller may try again without when memory ran
// out: threads, their stacks and the read-ahead cost memory of their own.
template <std::size_t Window, typename ReadOne, typename Take>
bool readMessageFiles(msgarea::Area& area, std::uint8_t* workBuffer, std::size_t readSize,
                      bool oneAtATime, bool& threaded, ReadOne readOne, Take take) {
  threaded = false;
  std::vector<std::string> names;
  const bool anyMessage = msgarea::forEachMessageFile(area, [&](const std::string& name) {
    names.push_back(name);
    return true;
  });
  unsigned workers = oneAtATime ? 1 : area.host().ioWorkers(names.size());
  const auto ownName = [&](const std::string& name) {
    return msgarea::namesItself(area, name, msgarea::parseMessageNumber(name));
  };
  std::vector<std::uint8_t> ahead;
  std::span<std::uint8_t> buffers(workBuffer, readSize);
  if (workers > 1) {
    threaded = true;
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
        if (at.skipped) return;
        const auto buffer = buffers.subspan(slot * readSize, readSize);
        if constexpr (std::is_invocable_v<ReadOne, const std::string&, std::span<std::uint8_t>,
                                          std::size_t>)
          at.read = readOne(names[i], buffer, slot);
        else
          at.read = readOne(names[i], buffer);
      },
      [&](std::size_t i, std::size_t slot) {
        const Slot& at = slots[slot];
        if (at.skipped) return true;
        const auto bytes = buffers.subspan(slot * readSize, at.read.bytes);
        if constexpr (std::is_invocable_v<Take, const std::string&, const FileRead&,
                                          std::span<const std::uint8_t>, std::size_t>)
          return take(names[i], at.read, bytes, slot);
        else
          return take(names[i], at.read, bytes);
      });
  return anyMessage;
}

// How a scan of an area's message files ended.
enum class ScanEnd { complete, noMemory };

// Runs `scan(oneAtATime, threaded)`; a scan on several threads that runs out
// of memory is made again on one after `reset()`: the threads' stacks and
// read-ahead must never end a run that one thread can finish.
template <typename Scan, typename Reset>
ScanEnd scanWithOneThreadRetry(Scan scan, Reset reset) {
  bool threaded = false;
  ScanEnd end = ScanEnd::noMemory;
  try {
    end = scan(false, threaded);
  } catch (const std::bad_alloc&) {
    if (!threaded) throw;
  }
  if (end == ScanEnd::complete || !threaded) return end;
  reset();
  return scan(true, threaded);
}

}  // namespace linker
