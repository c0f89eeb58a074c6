// Paths on POSIX systems: their bytes, which the program reads as UTF-8.
#include "support/paths.hpp"

namespace support {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace support
