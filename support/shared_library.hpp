// System libraries loaded by their versioned names the first time a caller needs them, and kept
// until the process ends. A run maps only the libraries it uses: the driver, the tests and a
// start of the program that meets no international host, no signed package and no compressed
// page pay for none of the libraries those need.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace support {

class SharedLibrary {
 public:
  // The library, or the dynamic loader's text.
  static std::expected<SharedLibrary, std::string> open(std::string_view soname);

  // Points `function` at the library's symbol `name` and says whether it exists; the first name
  // that is missing is kept in `error`, so a chain of resolves reports one.
  template <class Function>
  bool resolve(const char* name, Function& function, std::string& error) const {
    void* symbol = find(name);
    if (symbol == nullptr) {
      if (error.empty()) error = soname_ + " lacks " + name;
      return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* find(const char* name) const;

  void* handle_;
  std::string soname_;
};

// Opens `soname` and fills a table of its functions with `resolve_all(library, functions, error)`,
// a chain of `library.resolve` calls: the table, or the loader's text or the first missing name.
template <class Functions, class ResolveAll>
std::expected<Functions, std::string> load_functions(std::string_view soname,
                                                     ResolveAll resolve_all) {
  auto library = SharedLibrary::open(soname);
  if (!library) return std::unexpected(library.error());
  Functions functions{};
  std::string error;
  if (!resolve_all(*library, functions, error)) return std::unexpected(std::move(error));
  return functions;
}

// Ends the process, as the dynamic loader would have at start, when a library the program cannot
// work without is missing: the reason on the standard error stream, exit code 127.
[[noreturn]] void missing_required_library(const std::string& reason);

// The functions of a library the program cannot work without, or the end of the process.
template <class Functions>
Functions required(std::expected<Functions, std::string> loaded) {
  if (!loaded) missing_required_library(loaded.error());
  return std::move(*loaded);
}

}  // namespace support
