// Frees what a container holds. `container = {}` would not: it assigns an
// empty list and keeps the memory.
#pragma once

namespace linker {

template <typename Container>
void letGo(Container& container) {
  Container().swap(container);
}

}  // namespace linker
