// File paths from and to UTF-8 text: the program's one conversion between the two. On POSIX
// systems a path is its bytes; on Windows it is UTF-16, and std::filesystem::path's own
// conversion from std::string would read each UTF-8 byte as one character of the ANSI code page.
//
//   path_from_utf8("C:\\Users\\J\u00f6rg")   a path naming "Jörg" on every system
//   utf8_from_path(path)                    its UTF-8 text (ill-formed where the name is not
//                                           valid Unicode, as on Linux)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace support
