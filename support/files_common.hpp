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
#include <vector>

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

// An entry of a folder that remove_stale_temporaries reads: its name as the system has it and as
// UTF-8 (for the caller's test), and whether it is a regular file owned by this user, the only
// kind the sweep touches.
struct FolderEntry {
  std::filesystem::path name;
  std::string utf8_name;
  bool own_regular_file = false;
};

// What remove_stale_temporaries does through the system to an entry of the folder, each step
// answering whether it was done: remove its name, or move it to a name that nothing has (never
// over an entry that appeared meanwhile).
struct SweepSteps {
  std::function<bool(const std::filesystem::path& name)> remove;
  std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>
      move_to_unused_name;
};

// remove_stale_temporaries' choices over a folder's entries, taken through `steps`. They are made
// on the listing as a whole, so a file put back is never taken for another's backup in the same
// sweep. Answers how many entries went or were put back.
std::size_t sweep_folder(const std::vector<FolderEntry>& entries,
                         const TemporaryNameTest& is_temporary, const SweepSteps& steps);

// Reads up to `size` bytes into `buffer`: the count, 0 at the end of the file, or the failure.
using ReadSome =
    std::function<std::expected<std::size_t, FileError>(char* buffer, std::size_t size)>;

// The whole file through `read`, at most `max_bytes` of it (too_large beyond, also when the file
// grows while being read); `reported` is the size the system gave, a hint for the first buffer.
std::expected<std::string, FileError> read_bounded(std::uintmax_t reported, std::size_t max_bytes,
                                                   const ReadSome& read);

}  // namespace support::detail
