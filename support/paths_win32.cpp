// Paths on Windows: UTF-16, converted through support/unicode's codec.
#include "support/paths.hpp"
#include "support/win32_text.hpp"

namespace support {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(wide_from_utf8(utf8));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  return utf8_from_wide(path.native());
}

}  // namespace support
