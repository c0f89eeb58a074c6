// The libidn2 functions the URL host parser calls, from the library loaded at the first call: a
// host needs it only beyond ASCII lower-casing.
#pragma once

#include <idn2.h>

namespace support::detail {

struct Idn2Library {
  decltype(&::idn2_lookup_u8) lookup_u8;
  decltype(&::idn2_to_unicode_8z8z) to_unicode_8z8z;
  decltype(&::idn2_free) free;
};

// Loaded once for the process; without it the program cannot run and ends.
const Idn2Library& idn2();

}  // namespace support::detail
