/*
 * Wraps dlopen and dlsym: a successful open yields the object whose handle find looks names up in,
 * and a separate exit path reports a reason and ends the process.
 */
#include "support/shared_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace support {

std::expected<SharedLibrary, std::string> SharedLibrary::open(std::string_view soname) {
  std::string name(soname);
  // Never closed: its functions are called until the process ends.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror clears it, so one call serves both the test and the copy.
    const char* reason = dlerror();
    return std::unexpected(reason != nullptr ? std::string(reason) : "cannot load " + name);
  }
  return SharedLibrary(handle, std::move(name));
}

void* SharedLibrary::find(const char* name) const {
  return dlsym(handle_, name);
}

void missing_required_library(const std::string& reason) {
  std::fprintf(stderr, "brambleton: %s\n", reason.c_str());
  std::fflush(stderr);
  std::_Exit(127);
}

}  // namespace support
