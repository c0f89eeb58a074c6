// Loading libcurl by its versioned name and resolving the functions the HTTP client calls.
#include "support/curl_library.hpp"

#include <string>

#include "support/shared_library.hpp"

namespace support::http::detail {
namespace {

// The ABI the program was built against: libcurl's soname has been "libcurl.so.4" since 7.16.
constexpr const char* kLibraryName = "libcurl.so.4";

struct Loaded {
  CurlLibrary library{};
  std::string error;
};

Loaded load() {
  Loaded loaded;
  auto handle = SharedLibrary::open(kLibraryName);
  if (!handle) {
    loaded.error = handle.error();
    return loaded;
  }
  CurlLibrary& c = loaded.library;
  std::string& e = loaded.error;
  const bool all = handle->resolve("curl_global_init", c.global_init, e) &
                   handle->resolve("curl_easy_init", c.easy_init, e) &
                   handle->resolve("curl_easy_cleanup", c.easy_cleanup, e) &
                   handle->resolve("curl_easy_setopt", c.easy_setopt, e) &
                   handle->resolve("curl_easy_getinfo", c.easy_getinfo, e) &
                   handle->resolve("curl_easy_pause", c.easy_pause, e) &
                   handle->resolve("curl_easy_strerror", c.easy_strerror, e) &
                   handle->resolve("curl_multi_init", c.multi_init, e) &
                   handle->resolve("curl_multi_cleanup", c.multi_cleanup, e) &
                   handle->resolve("curl_multi_add_handle", c.multi_add_handle, e) &
                   handle->resolve("curl_multi_remove_handle", c.multi_remove_handle, e) &
                   handle->resolve("curl_multi_perform", c.multi_perform, e) &
                   handle->resolve("curl_multi_poll", c.multi_poll, e) &
                   handle->resolve("curl_multi_wakeup", c.multi_wakeup, e) &
                   handle->resolve("curl_multi_info_read", c.multi_info_read, e) &
                   handle->resolve("curl_slist_append", c.slist_append, e) &
                   handle->resolve("curl_slist_free_all", c.slist_free_all, e) &
                   handle->resolve("curl_url", c.url, e) &
                   handle->resolve("curl_url_cleanup", c.url_cleanup, e) &
                   handle->resolve("curl_url_set", c.url_set, e) &
                   handle->resolve("curl_url_get", c.url_get, e) &
                   handle->resolve("curl_free", c.free, e);
  if (!all) return loaded;
  if (const CURLcode code = c.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    e = std::string("libcurl cannot start: ") + c.easy_strerror(code);
  }
  return loaded;
}

const Loaded& loaded() {
  static const Loaded library = load();  // thread-safe, once
  return library;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> load_curl() {
  const Loaded& library = loaded();
  if (!library.error.empty()) return std::unexpected(library.error);
  return &library.library;
}

const CurlLibrary& curl() {
  return loaded().library;
}

}  // namespace support::http::detail
