// Paths on Windows: UTF-16, converted through support/unicode's codec.
#include "support/paths.hpp"
#include "support/text_win32.hpp"

namespace support {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(wide_from_utf8(utf8, IllFormed::replace));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  return utf8_from_wide(path.native(), IllFormed::keep);
}

}  // namespace support
