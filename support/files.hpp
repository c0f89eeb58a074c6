// The program's one file layer, for Linux and Windows: crash-safe replacement of a file, bounded
// reading of and appending to a regular file (links, FIFOs and devices refused, never a hang), and
// the per-user application-data folder. Bytes go in and out as they are on both systems (no text
// mode). The system calls are in files_posix.cpp and files_win32.cpp.
//
//   atomic_replace(path, bytes)         readers see the old content or the new, never a mix
//   replace_file(path, bytes, options)  the same with the caller's temporary names and durability
//   read_regular_file(path, max_bytes)  never blocks on a FIFO, never reads more than max_bytes
//   append_line_to_regular_file(path, line)  a whole line at the end of a regular file, or none
//   backup_path(target)                 where a replacement on Windows keeps the old file meanwhile
//   remove_stale_temporaries(folder, is)  at start: what replacements cut short left behind goes,
//                                       and a backup whose file is missing is put back
//   remove_file(path)                   a file's name, whatever its read-only flag
//   app_data_dir("vorlane.brambleton")  $XDG_CONFIG_HOME/<id> or ~/.config/<id>, on Windows the
//   roaming application-data folder's <id>; ensure_dir makes it
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace support {

// --- Replacing a file --------------------------------------------------------------------------

// Draws a name for the temporary file that replaces the file named `target_name`; drawn again on a
// collision.
using TemporaryNamer =
    std::function<std::expected<std::string, std::error_code>(std::string_view target_name)>;

// ".<target name>.<16 hex digits>.tmp": hidden, recognisable, and short enough for NAME_MAX
// whatever the target's own name length.
std::expected<std::string, std::error_code> hidden_temporary_name(std::string_view target_name);

// Whether `name` is one that hidden_temporary_name draws, for any target name.
bool is_hidden_temporary_name(std::string_view name) noexcept;

// `count` characters of `alphabet`, each picked by one byte of the kernel's random source.
std::expected<std::string, std::error_code> random_characters(std::string_view alphabet,
                                                              std::size_t count);

struct ReplaceOptions {
  TemporaryNamer temporary_name = hidden_temporary_name;
  // Names tried before the creation gives up with EEXIST.
  std::size_t max_names = 16;
  // An existing regular target passes its permission bits on (a private 0600 file stays private),
  // with the owner's read and write bits added: its owner can always read the new file back.
  // Otherwise the new file gets mode 0666 less the umask.
  bool keep_permissions = true;
  // fsync the folder after the rename, and answer its failure: the content is then in place but
  // may not survive a power loss.
  bool sync_folder = true;
};

// The step of a replacement that failed.
enum class ReplaceStep { create_temporary, write, rename, sync_folder };

struct ReplaceError {
  ReplaceStep step = ReplaceStep::create_temporary;
  std::error_code error;
  // The temporary file (already removed again), or the folder when no name could be drawn.
  std::filesystem::path temporary;
};

// Writes `bytes` to a fresh temporary file beside `target` (same folder, O_EXCL|O_NOFOLLOW), fsyncs
// and closes it and renames it over `target`. On a failure before the rename the temporary file
// is removed and `target` is untouched. If `target` is a symbolic link, the link itself is
// replaced, not the file it points to.
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               std::string_view bytes,
                                               const ReplaceOptions& options = {});

// replace_file with the default options; answers the failed step's error.
std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                    std::string_view bytes);

// ".<target name>.backup" beside `target`: the name under which a replacement on Windows keeps the
// old file while the new one takes its place (ReplaceFileW's backup). One per target, so that it
// leads back to its file should the replacement stop half way (remove_stale_temporaries puts it
// back), and of a form of its own: neither is_hidden_temporary_name nor a ".tmp" name test takes
// it. It holds the target's whole name: a target whose name is longer than 247 characters (bytes;
// UTF-16 units on Windows), which would take its backup's name past the 255 the systems allow, has
// none, nor has a path without a file name, "." or "..".
std::optional<std::filesystem::path> backup_path(const std::filesystem::path& target);

// The file beside `path` whose backup_path it is; nothing when its name is no backup's.
std::optional<std::filesystem::path> backed_up_file(const std::filesystem::path& path);

// Whether a file name is one of the temporary names a program's replacements draw.
using TemporaryNameTest = std::function<bool(std::string_view name)>;

// Settles what replacements cut short by a crash, a kill or a refusal left in `folder`: a backup
// (backup_path) whose file is missing is put back in its place, where it is the only copy of the
// file's content; one beside its file is older than what the file holds and goes, and so do the
// files whose names `is_temporary` accepts. Only regular files owned by this user are removed or
// put back: links (never followed), folders, other kinds of file and other users' files stay,
// whatever their names. Meant for the program's own folders at start, when no replacement of its
// own is under way, and whose own files are named like neither. Answers how many files went or
// were put back; a missing folder has none. A file that cannot be removed or put back (nor a
// backup whose file's name is taken) is left for the next time.
std::expected<std::size_t, std::error_code> remove_stale_temporaries(
    const std::filesystem::path& folder, const TemporaryNameTest& is_temporary);

// Removes the file named `path`: a link there is removed itself, never what it points to, and a
// folder is refused. On Windows a read-only file goes too (DeleteFileW refuses one): the files the
// program removes are its own, whatever a backup or sync tool did to their flags. A missing file is
// an error (no_such_file_or_directory).
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

// --- Reading, inspecting and appending ----------------------------------------------------------

// Why a regular file could not be read, inspected or appended to.
enum class FileError {
  not_found,          // no such file, or a folder on the way is missing
  permission_denied,  // EACCES / EPERM
  not_regular_file,   // the final component is a symbolic link, FIFO, device, socket or folder
  too_large,          // more than max_bytes, also when the file grows while being read
  io_error,           // any other failure of open, stat, read, write or close
};

std::string_view to_string(FileError error) noexcept;

// The whole content of a regular file of at most `max_bytes` bytes. Only the final path component
// is checked for being a link (O_NOFOLLOW); links in the folders above it are followed.
std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes);

// What is at `path`, not following a link: nothing, or a regular file of this many bytes. Anything
// else is refused (not_regular_file).
std::expected<std::optional<std::uintmax_t>, FileError> regular_file_size(
    const std::filesystem::path& path);

// Puts bytes into the file open at `fd` with one call, as write(2) does: the count written, which
// may fall short (a full disk), or the error. Tests put a failing one in its place. On Windows `fd`
// is a C runtime descriptor, and the bytes go at the end of the file (the descriptors it is given
// are opened for appending).
using WriteOnce =
    std::function<std::expected<std::size_t, std::error_code>(int fd, std::string_view bytes)>;

// write(2), again when a signal interrupts it before anything is written.
std::expected<std::size_t, std::error_code> write_once(int fd, std::string_view bytes);

// Appends `line` (one line with its line feed) at the end of the regular file at `path`, whole or
// not at all: with one write, whose bytes are cut off the file again when it fails or falls short.
// Should the file not end with a line feed (a line that an earlier writer left cut short), one
// goes first, so the line starts on a line of its own. Creates the file with mode 0666 less the
// umask when missing. The open neither follows a link at the final component nor blocks on a
// FIFO, and anything but a regular file is refused (not_regular_file) before a byte is written.
// Callers whose appends must keep their order serialise them.
std::expected<void, FileError> append_line_to_regular_file(const std::filesystem::path& path,
                                                           std::string_view line,
                                                           const WriteOnce& write = write_once);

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
// from the user database. Relative values are ignored, as the XDG base directory rules say. On
// Windows: <the roaming application-data known folder>/<identifier>, no_home when the system
// names none. The folder is not created.
std::expected<std::filesystem::path, AppDirError> app_data_dir(std::string_view identifier);

// POSIX systems only (the XDG rules): app_data_dir with the variables looked up in `env`, and the
// per-user cache folder by the same rules: $XDG_CACHE_HOME/<identifier>, else
// $HOME/.cache/<identifier>, else below the home folder from the user database. Not created.
std::expected<std::filesystem::path, AppDirError> app_data_dir(std::string_view identifier,
                                                               const EnvLookup& env);
std::expected<std::filesystem::path, AppDirError> app_cache_dir(std::string_view identifier);
std::expected<std::filesystem::path, AppDirError> app_cache_dir(std::string_view identifier,
                                                                const EnvLookup& env);

// Creates `path` and any missing parents with mode 0700 (less the umask; on Windows with the
// parent's inherited access list). An existing folder, or a link to one, is accepted as it is; an
// existing entry that is not a folder is refused with ENOTDIR.
std::expected<void, std::error_code> ensure_dir(const std::filesystem::path& path);

}  // namespace support
