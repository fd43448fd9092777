#pragma once

#include <dlfcn.h>

namespace platform {

// Points `slot` at the function `name` of a library opened with dlopen, typed as the caller
// declares it. False when the library lacks it, so each caller decides what a missing one means.
template <typename Function>
bool BindSymbol(void* library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
  return slot != nullptr;
}

}  // namespace platform
