#include "support/icu_library.hpp"

#include <unicode/uvernum.h>

#include <string>

#include "support/shared_library.hpp"

namespace support::detail {
namespace {

// ICU's headers rename every function to carry the major version ("u_charType_72"), and its
// soname carries it too; both are those of the ICU the program was built against.
#define BRAMBLETON_ICU_TEXT(x) #x
#define BRAMBLETON_ICU_NAME(x) BRAMBLETON_ICU_TEXT(x)

std::expected<IcuLibrary, std::string> load() {
  return load_functions<IcuLibrary>(
      "libicuuc.so." BRAMBLETON_ICU_NAME(U_ICU_VERSION_MAJOR_NUM),
      [](const SharedLibrary& library, IcuLibrary& f, std::string& e) {
        return library.resolve(BRAMBLETON_ICU_NAME(u_charType), f.char_type, e) &
               library.resolve(BRAMBLETON_ICU_NAME(u_charDirection), f.char_direction, e) &
               library.resolve(BRAMBLETON_ICU_NAME(u_hasBinaryProperty), f.has_binary_property, e) &
               library.resolve(BRAMBLETON_ICU_NAME(u_isUWhiteSpace), f.is_white_space, e) &
               library.resolve(BRAMBLETON_ICU_NAME(u_strFromUTF8), f.utf16_from_utf8, e) &
               library.resolve(BRAMBLETON_ICU_NAME(u_strToLower), f.to_lower, e) &
               library.resolve(BRAMBLETON_ICU_NAME(u_strToUTF8), f.utf8_from_utf16, e);
      });
}

}  // namespace

const IcuLibrary& icu() {
  static const IcuLibrary library = required(load());
  return library;
}

}  // namespace support::detail
