/*
 * Loads libcurl at run time and hands out a table of its functions. The first successful call
 * opens the library, fills the slots by symbol name and runs libcurl's global initialisation;
 * later calls return the same table.
 */
#include "platform/database/curl_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "platform/engine/library_symbol.h"

namespace platform {

namespace {

// The library of the libcurl4 package this was built against; any build of that soname works.
constexpr const char* kLibrary = "libcurl.so.4";

// The slot's declared type is taken as the function's type and cannot be checked against the
// library, so each name must be paired with the slot of the matching signature.
template <typename Function>
void Bind(void* library, const char* name, Function& slot) {
  if (!BindSymbol(library, name, slot))
    throw std::runtime_error(std::string(kLibrary) + " lacks " + name +
                             ": install a libcurl of version 7.84 or later (Debian: apt-get install libcurl4)");
}

CurlLibrary Open() {
  // RTLD_NOW resolves the library's undefined functions here, so a broken install fails at this
  // call and not in the middle of a transfer.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror may return null, which must not be appended to a string, so the library name stands
    // in for it.
    const char* why = dlerror();
    throw std::runtime_error(std::string("the network library could not be opened (") + (why ? why : kLibrary) +
                             "); install it with: apt-get install libcurl4");
  }
  // Kept open for the life of the process: handles made by it may live until exit.
  CurlLibrary curl{};
  Bind(library, "curl_global_init", curl.global_init);
  Bind(library, "curl_easy_init", curl.easy_init);
  Bind(library, "curl_easy_setopt", curl.easy_setopt);
  Bind(library, "curl_easy_getinfo", curl.easy_getinfo);
  Bind(library, "curl_easy_cleanup", curl.easy_cleanup);
  Bind(library, "curl_easy_strerror", curl.easy_strerror);
  Bind(library, "curl_multi_init", curl.multi_init);
  Bind(library, "curl_multi_add_handle", curl.multi_add_handle);
  Bind(library, "curl_multi_remove_handle", curl.multi_remove_handle);
  Bind(library, "curl_multi_perform", curl.multi_perform);
  Bind(library, "curl_multi_info_read", curl.multi_info_read);
  Bind(library, "curl_multi_poll", curl.multi_poll);
  Bind(library, "curl_multi_wakeup", curl.multi_wakeup);
  Bind(library, "curl_multi_cleanup", curl.multi_cleanup);
  Bind(library, "curl_slist_append", curl.slist_append);
  Bind(library, "curl_slist_free_all", curl.slist_free_all);
  // Runs once the slots are bound and before the table is returned, so no caller can make a handle
  // ahead of it.
  if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    throw std::runtime_error("the network library could not start (curl_global_init failed)");
  return curl;
}

}  // namespace

const CurlLibrary& Curl() {
  // Threads racing here wait for one initialisation. If Open throws, the static still counts as
  // uninitialised, which is why the next call tries again.
  static const CurlLibrary library = Open();
  return library;
}

}  // namespace platform
