// Loading libcurl by its versioned name and resolving the functions the HTTP client calls.
#include "support/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace support::http::detail {
namespace {

// The ABI the program was built against: libcurl's soname has been "libcurl.so.4" since 7.16.
constexpr const char* kLibraryName = "libcurl.so.4";

struct Loaded {
  CurlLibrary library{};
  std::string error;
};

template <class Function>
bool resolve(void* handle, const char* name, Function& function, std::string& error) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    if (error.empty()) error = std::string(kLibraryName) + " lacks " + name;
    return false;
  }
  function = reinterpret_cast<Function>(symbol);
  return true;
}

Loaded load() {
  Loaded loaded;
  // Never unloaded: its functions are called until the process ends.
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    loaded.error = reason != nullptr ? reason : std::string("cannot load ") + kLibraryName;
    return loaded;
  }
  CurlLibrary& c = loaded.library;
  std::string& e = loaded.error;
  const bool all = resolve(handle, "curl_global_init", c.global_init, e) &
                   resolve(handle, "curl_easy_init", c.easy_init, e) &
                   resolve(handle, "curl_easy_cleanup", c.easy_cleanup, e) &
                   resolve(handle, "curl_easy_setopt", c.easy_setopt, e) &
                   resolve(handle, "curl_easy_getinfo", c.easy_getinfo, e) &
                   resolve(handle, "curl_easy_pause", c.easy_pause, e) &
                   resolve(handle, "curl_easy_strerror", c.easy_strerror, e) &
                   resolve(handle, "curl_multi_init", c.multi_init, e) &
                   resolve(handle, "curl_multi_cleanup", c.multi_cleanup, e) &
                   resolve(handle, "curl_multi_add_handle", c.multi_add_handle, e) &
                   resolve(handle, "curl_multi_remove_handle", c.multi_remove_handle, e) &
                   resolve(handle, "curl_multi_perform", c.multi_perform, e) &
                   resolve(handle, "curl_multi_poll", c.multi_poll, e) &
                   resolve(handle, "curl_multi_wakeup", c.multi_wakeup, e) &
                   resolve(handle, "curl_multi_info_read", c.multi_info_read, e) &
                   resolve(handle, "curl_slist_append", c.slist_append, e) &
                   resolve(handle, "curl_slist_free_all", c.slist_free_all, e) &
                   resolve(handle, "curl_url", c.url, e) &
                   resolve(handle, "curl_url_cleanup", c.url_cleanup, e) &
                   resolve(handle, "curl_url_set", c.url_set, e) &
                   resolve(handle, "curl_url_get", c.url_get, e) &
                   resolve(handle, "curl_free", c.free, e);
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
