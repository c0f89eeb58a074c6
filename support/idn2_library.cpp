/*
 * Resolves libidn2 functions at run time, on first use, into one table shared by all callers.
 */
#include "support/idn2_library.hpp"

#include <string>

#include "support/shared_library.hpp"

namespace support::detail {
namespace {

std::expected<Idn2Library, std::string> load() {
  // The ABI the program was built against.
  return load_functions<Idn2Library>(
      "libidn2.so.0", [](const SharedLibrary& library, Idn2Library& f, std::string& e) {
        // Unlike &&, & runs all three lookups even after one fails.
        return library.resolve("idn2_lookup_u8", f.lookup_u8, e) &
               library.resolve("idn2_to_unicode_8z8z", f.to_unicode_8z8z, e) &
               library.resolve("idn2_free", f.free, e);
      });
}

}  // namespace

const Idn2Library& idn2() {
  // Concurrent first callers wait here until the one load finishes.
  static const Idn2Library library = required(load());
  return library;
}

}  // namespace support::detail
