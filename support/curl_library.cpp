// Loading libcurl by its versioned name and resolving the functions the HTTP client calls.
#include "support/curl_library.hpp"

#include <string>

#include "support/shared_library.hpp"

namespace support::http::detail {
namespace {

// The ABI the program was built against: libcurl's soname has been "libcurl.so.4" since 7.16.
constexpr const char* kLibraryName = "libcurl.so.4";

// Yields a table whose functions are all resolved and whose global start has succeeded, or the
// error text of the stage that failed.
std::expected<CurlLibrary, std::string> load() {
  auto loaded = load_functions<CurlLibrary>(kLibraryName, [](const SharedLibrary& library,
                                                             CurlLibrary& c, std::string& e) {
    // The single & does not short-circuit: every name is looked up even after one has failed, and
    // the result is true when all were found. The operands may be evaluated in any order.
    return library.resolve("curl_global_init", c.global_init, e) &
           library.resolve("curl_easy_init", c.easy_init, e) &
           library.resolve("curl_easy_cleanup", c.easy_cleanup, e) &
           library.resolve("curl_easy_setopt", c.easy_setopt, e) &
           library.resolve("curl_easy_getinfo", c.easy_getinfo, e) &
           library.resolve("curl_easy_pause", c.easy_pause, e) &
           library.resolve("curl_easy_strerror", c.easy_strerror, e) &
           library.resolve("curl_multi_init", c.multi_init, e) &
           library.resolve("curl_multi_cleanup", c.multi_cleanup, e) &
           library.resolve("curl_multi_add_handle", c.multi_add_handle, e) &
           library.resolve("curl_multi_remove_handle", c.multi_remove_handle, e) &
           library.resolve("curl_multi_perform", c.multi_perform, e) &
           library.resolve("curl_multi_poll", c.multi_poll, e) &
           library.resolve("curl_multi_wakeup", c.multi_wakeup, e) &
           library.resolve("curl_multi_info_read", c.multi_info_read, e) &
           library.resolve("curl_slist_append", c.slist_append, e) &
           library.resolve("curl_slist_free_all", c.slist_free_all, e) &
           library.resolve("curl_url", c.url, e) &
           library.resolve("curl_url_cleanup", c.url_cleanup, e) &
           library.resolve("curl_url_set", c.url_set, e) &
           library.resolve("curl_url_get", c.url_get, e) & library.resolve("curl_free", c.free, e);
  });
  if (!loaded) return loaded;
  // libcurl needs its global start before other use, so it happens here, before a caller can get
  // the table. easy_strerror is already resolved and can word the failure.
  if (const CURLcode code = loaded->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return std::unexpected(std::string("libcurl cannot start: ") + loaded->easy_strerror(code));
  }
  return loaded;
}

const std::expected<CurlLibrary, std::string>& loaded() {
  // A failure is kept as well: the load is not tried again in this process, and later callers get
  // the same error.
  static const std::expected<CurlLibrary, std::string> library = load();  // thread-safe, once
  return library;
}

}  // namespace

// The pointer refers to the static table in loaded(), so callers share it and must not free it.
std::expected<const CurlLibrary*, std::string> load_curl() {
  const auto& library = loaded();
  if (!library) return std::unexpected(library.error());
  return &*library;
}

// Needs a load that succeeded: dereferencing an std::expected that holds an error is undefined
// behaviour. Call load_curl() first and go on when it returns a value.
const CurlLibrary& curl() {
  return *loaded();
}

}  // namespace support::http::detail
