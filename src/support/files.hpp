// File helpers for Linux: crash-safe replacement of a file, bounded reading of a regular file that
// refuses links, FIFOs and devices, and the per-user application-data folder.
//
//   atomic_replace(path, bytes)         readers see the old content or the new, never a mix
//   read_regular_file(path, max_bytes)  never blocks on a FIFO, never reads more than max_bytes
//   app_data_dir("vorlane.brambleton")  $XDG_CONFIG_HOME/<id> or ~/.config/<id>; ensure_dir makes
//   it
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace support {

// Writes `bytes` to a fresh file beside `target` (same folder, random name, O_EXCL|O_NOFOLLOW),
// fsyncs it, renames it over `target` and fsyncs the folder. On failure the temporary file is
// removed and `target` is untouched. A new target gets mode 0666 less the umask; an existing
// regular target keeps its permission bits (a private 0600 file stays private). If `target` is a
// symbolic link, the link itself is replaced, not the file it points to. The error of a folder
// fsync that fails after the rename is still answered: the content is in place but may not
// survive a power loss.
std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                    std::string_view bytes);

enum class FileReadError {
  not_found,          // no such file, or a folder on the way is missing
  permission_denied,  // EACCES / EPERM
  not_regular_file,   // the final component is a symbolic link, FIFO, device, socket or folder
  too_large,          // more than max_bytes, also when the file grows while being read
  io_error,           // any other failure of open, fstat or read
};

std::string_view to_string(FileReadError error) noexcept;

// The whole content of a regular file of at most `max_bytes` bytes. Only the final path component
// is checked for being a link (O_NOFOLLOW); links in the folders above it are followed.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes);

enum class AppDirError {
  bad_identifier,  // empty, ".", "..", or contains '/' or NUL
  no_home,         // no absolute $XDG_CONFIG_HOME (or $XDG_CACHE_HOME) or $HOME, and no home in
                   // the user database
};

std::string_view to_string(AppDirError error) noexcept;

// Looks up an environment variable; std::nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The per-user application-data folder: $XDG_CONFIG_HOME/<identifier> when that variable holds an
// absolute path, else $HOME/.config/<identifier> when $HOME is absolute, else the home folder
// from the user database. Relative values are ignored, as the XDG base directory rules say. The
// folder is not created.
std::expected<std::filesystem::path, AppDirError> app_data_dir(std::string_view identifier);
std::expected<std::filesystem::path, AppDirError> app_data_dir(std::string_view identifier,
                                                               const EnvLookup& env);

// The per-user cache folder, by the same rules: $XDG_CACHE_HOME/<identifier>, else
// $HOME/.cache/<identifier>, else below the home folder from the user database. Not created.
std::expected<std::filesystem::path, AppDirError> app_cache_dir(std::string_view identifier);
std::expected<std::filesystem::path, AppDirError> app_cache_dir(std::string_view identifier,
                                                                const EnvLookup& env);

// Creates `path` and any missing parents with mode 0700 (less the umask). An existing folder, or
// a link to one, is accepted as it is; an existing entry that is not a folder is refused with
// ENOTDIR.
std::expected<void, std::error_code> ensure_dir(const std::filesystem::path& path);

}  // namespace support
