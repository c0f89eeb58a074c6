// libcurl, loaded the first time an HTTP client is made instead of when the program starts: most
// runs of the program (and every test tool that never makes a request) then never map it and the
// two dozen libraries it pulls in, which is most of a headless start's cost.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace support::http::detail {

// The libcurl functions the HTTP client calls.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The library, loaded and globally initialised once for the process; the loader's text when it
// cannot be loaded (then every later call answers the same).
std::expected<const CurlLibrary*, std::string> load_curl();

// The loaded library; only after load_curl() has succeeded.
const CurlLibrary& curl();

}  // namespace support::http::detail
