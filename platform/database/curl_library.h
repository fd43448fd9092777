#pragma once
// CurlLibrary: the parts of libcurl the transport calls, opened at run time rather than by the
// program loader. libcurl brings some thirty libraries (TLS, Kerberos, LDAP, ...), which would
// otherwise all be mapped and linked before main() runs, although the window's first frame needs
// none of them; the transport opens it on its network thread instead. Internal to
// platform/database.

#include <curl/curl.h>

namespace platform {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* easy);
  const char* (*easy_strerror)(CURLcode code);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready);
  CURLMcode (*multi_wakeup)(CURLM* multi);
  CURLMcode (*multi_cleanup)(CURLM* multi);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The library, opened and initialised by the first call. Throws std::runtime_error saying what
// to install when it cannot be opened or lacks a function (and tries again at the next call).
const CurlLibrary& Curl();

}  // namespace platform
