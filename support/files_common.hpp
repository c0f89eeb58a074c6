// What the file layer's platform files (files_posix.cpp, files_win32.cpp) share with each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/files.hpp"

namespace support::detail {

// A single folder name: not empty, "." or "..", without NUL or any of `separators`.
bool is_valid_identifier(std::string_view identifier, std::string_view separators) noexcept;

// Takes the name `path` for a temporary, or answers why not: file_exists when something has it
// already, and another name is then drawn.
using NameClaim =
    std::function<std::expected<void, std::error_code>(const std::filesystem::path& path)>;

// Draws names beside the file named `target_name` in `folder` (options.temporary_name, at most
// options.max_names of them) and hands each to `claim` until one is taken. A failure is the
// create_temporary step's, naming the last path tried, or the folder when no name could be drawn;
// when every name was taken, the last claim's file_exists.
std::expected<std::filesystem::path, ReplaceError> claim_temporary_name(
    const std::filesystem::path& folder, std::string_view target_name,
    const ReplaceOptions& options, const NameClaim& claim);

// Reads up to `size` bytes into `buffer`: the count, 0 at the end of the file, or the failure.
using ReadSome =
    std::function<std::expected<std::size_t, FileError>(char* buffer, std::size_t size)>;

// The whole file through `read`, at most `max_bytes` of it (too_large beyond, also when the file
// grows while being read); `reported` is the size the system gave, a hint for the first buffer.
std::expected<std::string, FileError> read_bounded(std::uintmax_t reported, std::size_t max_bytes,
                                                   const ReadSome& read);

}  // namespace support::detail
