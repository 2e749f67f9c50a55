// A little memory kept aside so that an allocation that fails can still be
// reported: throwing std::bad_alloc takes memory itself, and at a tight
// limit the runtime's own emergency pool for it may never have been set up.
#pragma once

namespace msgarea {

// While one of these lives, an allocation by `new` that fails first gives
// the reserve back, then throws std::bad_alloc, whose exception object can
// then be had. One a process, made at the start of main, before anything
// allocates.
class MemoryReserve {
 public:
  MemoryReserve();
  ~MemoryReserve();
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;

  // False when not even the reserve could be had: a run should then take
  // memory to be exhausted from the start.
  bool held() const;
};

}  // namespace msgarea
