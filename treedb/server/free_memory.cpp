#include "treedb/server/free_memory.h"

#include <malloc.h>

#include <cstddef>

// treedb-server runs on jemalloc (CMakeLists.txt), whose free pages malloc_trim cannot reach.
// Its control call is declared weak so that this library also links into programs on the
// system's allocator, which malloc_trim serves.
extern "C" int mallctl(const char* name, void* oldValue, std::size_t* oldLength, void* newValue,
                       std::size_t newLength) __attribute__((weak));

namespace treedb {

void ReturnFreeMemory() {
  if (mallctl != nullptr) {
    // 4096 names every arena at once (jemalloc's MALLCTL_ARENAS_ALL).
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  malloc_trim(0);
}

}  // namespace treedb
