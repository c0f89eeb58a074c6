// What the file layer's platform files (files_posix.cpp, files_win32.cpp) share with each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "support/files.hpp"

namespace support::detail {

// A single folder name: not empty, "." or "..", without NUL or any of `separators`.
bool is_valid_identifier(std::string_view identifier, std::string_view separators) noexcept;

// Reads up to `size` bytes into `buffer`: the count, 0 at the end of the file, or the failure.
using ReadSome =
    std::function<std::expected<std::size_t, FileError>(char* buffer, std::size_t size)>;

// The whole file through `read`, at most `max_bytes` of it (too_large beyond, also when the file
// grows while being read); `reported` is the size the system gave, a hint for the first buffer.
std::expected<std::string, FileError> read_bounded(std::uintmax_t reported, std::size_t max_bytes,
                                                   const ReadSome& read);

}  // namespace support::detail
