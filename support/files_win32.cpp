// The file layer on Windows: replacement through a temporary file moved over the target, bounded
// regular-file reads and appends, removal whatever the read-only flag, the roaming
// application-data folder. Every file is opened through CreateFileW, so bytes go through as they
// are (no text mode: a line feed stays one byte), and with sharing that lets a reader, a writer and
// a replacement of the same file coexist.
// Reparse points (symbolic links, junctions), folders and devices are refused where POSIX refuses
// links, folders, FIFOs and devices.
#include "support/files.hpp"

// windows.h first: the headers after it need it.
// clang-format off
#include <windows.h>
#include <io.h>
#include <fcntl.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <cerrno>
#include <utility>
#include <vector>

#include "support/files_common.hpp"
#include "support/files_win32.hpp"
#include "support/paths.hpp"
#include "support/text_win32.hpp"

namespace support {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The POSIX error the Windows one stands for, so that callers compare with std::errc alike on
// both systems.
std::error_code os_error(DWORD error) noexcept {
  int e = EIO;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      e = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      e = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      e = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      e = ENOSPC;
      break;
    case ERROR_DIRECTORY:
      e = ENOTDIR;
      break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      e = EINVAL;
      break;
    default:
      break;
  }
  return std::make_error_code(static_cast<std::errc>(e));
}
std::error_code last_os_error() noexcept {
  return os_error(GetLastError());
}

FileError file_error_from(DWORD error) noexcept {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return FileError::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileError::permission_denied;
    case ERROR_CANT_ACCESS_FILE:  // a reparse point of a kind the system cannot open
      return FileError::not_regular_file;
    default:
      return FileError::io_error;
  }
}

class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const noexcept { return handle_; }
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// Opens what is at `path` itself (a reparse point is not followed; a folder opens too, so that it
// is refused as not_regular_file rather than failing as access denied).
HANDLE open_entry(const std::filesystem::path& path, DWORD access, DWORD disposition) noexcept {
  return CreateFileW(
      path.c_str(), access, kShareAll, nullptr, disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The size of the regular file open at `handle`; links, folders and devices (NUL, COM1, pipes,
// consoles) are refused.
std::expected<std::uintmax_t, FileError> regular_size(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return std::unexpected(FileError::not_regular_file);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    return std::unexpected(file_error_from(GetLastError()));
  }
  constexpr DWORD kNotRegular =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((info.dwFileAttributes & kNotRegular) != 0) {
    return std::unexpected(FileError::not_regular_file);
  }
  return (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

std::expected<void, std::error_code> write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(last_os_error());
    }
    if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(written);
  }
  return {};
}

// Creates the temporary file beside the target, trying fresh names on a collision.
std::expected<std::pair<std::filesystem::path, HANDLE>, ReplaceError> create_temporary(
    const std::filesystem::path& folder, std::string_view target_name,
    const ReplaceOptions& options) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  auto path = detail::claim_temporary_name(
      folder, target_name, options,
      [&handle](const std::filesystem::path& candidate) -> std::expected<void, std::error_code> {
        // CREATE_NEW: never an existing file, nor a link's target. Not inherited by children.
        handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
        return {};
      });
  if (!path) return std::unexpected(path.error());
  return std::pair{std::move(*path), handle};
}

// Whether something is at `path`, the entry itself (a link is not followed). An entry that cannot
// be looked at counts as there: nothing is moved over it.
bool present(const std::filesystem::path& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The target's backup name, free for ReplaceFileW. A backup already there beside the target is
// older than what the target holds and goes; without the target it is the only copy of the old
// content and stays, as does one that cannot be removed: there is no backup name then.
std::optional<std::filesystem::path> free_backup_path(const std::filesystem::path& target) {
  auto backup = backup_path(target);
  if (!backup || !present(*backup)) return backup;
  if (present(target) && remove_file(*backup)) return backup;
  return std::nullopt;
}

}  // namespace

namespace detail {

bool settle_failed_replace(const std::filesystem::path& target,
                           const std::filesystem::path& temporary,
                           const std::filesystem::path& backup) {
  if (!present(target)) {
    // The old file was moved away and the new one not moved in: the new content goes in place,
    // else the old comes back. What stays then is the only copy of its content.
    if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      (void)remove_file(backup);
      return true;
    }
    if (MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      (void)remove_file(temporary);
    }
    return false;
  }
  // The target is in place: the new content, when the temporary name is gone, else the old.
  const bool replaced = !present(temporary);
  if (!replaced) (void)remove_file(temporary);
  (void)remove_file(backup);
  return replaced;
}

}  // namespace detail

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               std::string_view bytes,
                                               const ReplaceOptions& options) {
  const std::string target_name = utf8_from_path(target.filename());
  if (target_name.empty() || target_name == "." || target_name == "..") {
    return std::unexpected(ReplaceError{ReplaceStep::create_temporary,
                                        std::make_error_code(std::errc::invalid_argument), target});
  }
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  // Permissions are the folder's inherited access list, on the new file as on the old one:
  // keep_permissions has nothing to carry over here.
  auto created = create_temporary(folder, target_name, options);
  if (!created) return std::unexpected(created.error());
  const std::filesystem::path temporary = std::move(created->first);
  Handle file(created->second);

  auto fail = [&](ReplaceStep step, std::error_code error) -> std::expected<void, ReplaceError> {
    if (file.valid()) CloseHandle(file.release());
    DeleteFileW(temporary.c_str());
    return std::unexpected(ReplaceError{step, error, temporary});
  };

  if (auto written = write_all(file.get(), bytes); !written) {
    return fail(ReplaceStep::write, written.error());
  }
  if (!FlushFileBuffers(file.get())) return fail(ReplaceStep::write, last_os_error());
  if (!CloseHandle(file.release())) return fail(ReplaceStep::write, last_os_error());
  // A folder at the target is never replaced, as rename(2) refuses to put a file over one (Wine's
  // move replaces a folder, even a full one).
  const DWORD target_attributes = GetFileAttributesW(target.c_str());
  if (target_attributes != INVALID_FILE_ATTRIBUTES &&
      (target_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (target_attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return fail(ReplaceStep::rename, std::make_error_code(std::errc::is_a_directory));
  }
  // A link at the target is itself replaced, as rename(2) does. Write-through: the move is on the
  // disk when it returns, which is what the folder's fsync gives on POSIX systems (sync_folder has
  // no more to do).
  if (MoveFileExW(temporary.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  // A move cannot replace a file that a reader holds open, even one that shares deletion (as the
  // file layer's readers do); ReplaceFileW can, and readers keep reading the old content.
  const DWORD move_error = GetLastError();
  if (move_error != ERROR_ACCESS_DENIED && move_error != ERROR_SHARING_VIOLATION) {
    return fail(ReplaceStep::rename, os_error(move_error));
  }
  // With the target's backup name: wherever ReplaceFileW stops, the old content is at the target
  // or under that name, from where the next start puts it back (remove_stale_temporaries), and it
  // leaves no name of its own behind (Wine's rf*.tmp).
  const auto backup = free_backup_path(target);
  if (!backup) return fail(ReplaceStep::rename, os_error(move_error));
  if (ReplaceFileW(target.c_str(), temporary.c_str(), backup->c_str(),
                   REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                   nullptr)) {
    (void)remove_file(*backup);
    return {};
  }
  if (detail::settle_failed_replace(target, temporary, *backup)) return {};
  return std::unexpected(ReplaceError{ReplaceStep::rename, os_error(move_error), temporary});
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return {};
  const DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED) return std::unexpected(os_error(error));
  // Perhaps a read-only file, which DeleteFileW refuses: its flag is cleared and its name deleted
  // through one handle on the entry itself, so nothing else is touched in between.
  Handle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_BASIC_INFO basic{};
  if (!file.valid() ||
      !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(os_error(error));
  }
  const DWORD attributes = basic.FileAttributes;
  // Zero times leave the times as they are.
  FILE_BASIC_INFO writable{};
  writable.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &writable, sizeof writable)) {
    return std::unexpected(last_os_error());
  }
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  if (SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
    return {};
  }
  const DWORD delete_error = GetLastError();
  // Not removed after all: the file keeps its flag.
  FILE_BASIC_INFO restored{};
  restored.FileAttributes = attributes;
  SetFileInformationByHandle(file.get(), FileBasicInfo, &restored, sizeof restored);
  return std::unexpected(os_error(delete_error));
}

std::expected<std::size_t, std::error_code> remove_stale_temporaries(
    const std::filesystem::path& folder, const TemporaryNameTest& is_temporary) {
  WIN32_FIND_DATAW found{};
  const std::filesystem::path pattern = folder / L"*";
  HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A file in the folder's place fails the search with an error that differs between systems
    // (ERROR_DIRECTORY; ERROR_INVALID_NAME under Wine): its own attributes tell.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    return std::unexpected(os_error(error));
  }
  // The folder is the user's own (under the profile, private by its access list), so every
  // regular file in it is the user's: no owner to compare as on POSIX systems.
  constexpr DWORD kNotRegular =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  std::vector<detail::FolderEntry> entries;
  do {
    entries.push_back({found.cFileName, utf8_from_wide(found.cFileName, IllFormed::keep),
                       (found.dwFileAttributes & kNotRegular) == 0});
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return std::unexpected(os_error(error));
  return detail::sweep_folder(
      entries, is_temporary,
      {// A name goes, never what a link there points to, whatever its read-only flag.
       .remove =
           [&folder](const std::filesystem::path& name) {
             return remove_file(folder / name).has_value();
           },
       // Without MOVEFILE_REPLACE_EXISTING: never over an entry that appeared meanwhile.
       .move_to_unused_name =
           [&folder](const std::filesystem::path& from, const std::filesystem::path& to) {
             return MoveFileExW((folder / from).c_str(), (folder / to).c_str(),
                                MOVEFILE_WRITE_THROUGH) != 0;
           }});
}

std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes) {
  Handle file(open_entry(path, GENERIC_READ, OPEN_EXISTING));
  if (!file.valid()) return std::unexpected(file_error_from(GetLastError()));
  const auto reported = regular_size(file.get());
  if (!reported) return std::unexpected(reported.error());
  return detail::read_bounded(
      *reported, max_bytes,
      [&file](char* buffer, std::size_t size) -> std::expected<std::size_t, FileError> {
        DWORD got = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!ReadFile(file.get(), buffer, chunk, &got, nullptr)) {
          return std::unexpected(file_error_from(GetLastError()));
        }
        return got;
      });
}

std::expected<std::optional<std::uintmax_t>, FileError> regular_file_size(
    const std::filesystem::path& path) {
  // No access asked for: the attributes and size only, even of a file others hold locked.
  Handle file(open_entry(path, 0, OPEN_EXISTING));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return std::unexpected(file_error_from(error));
  }
  const auto size = regular_size(file.get());
  if (!size) return std::unexpected(size.error());
  return *size;
}

std::expected<std::size_t, std::error_code> write_once(int fd, std::string_view bytes) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // The file layer's descriptors are for appending: all-ones offsets write at the end of the file
  // in one step, as O_APPEND does, whatever another process appends meanwhile.
  OVERLAPPED at_end{};
  at_end.Offset = 0xFFFFFFFF;
  at_end.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  if (!WriteFile(handle, bytes.data(), chunk, &written, &at_end)) {
    return std::unexpected(last_os_error());
  }
  return written;
}

std::expected<void, FileError> append_line_to_regular_file(const std::filesystem::path& path,
                                                           std::string_view line,
                                                           const WriteOnce& write) {
  Handle file(open_entry(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    // A folder cannot be opened for writing: refused as what it is, as on POSIX systems.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return std::unexpected(FileError::not_regular_file);
    }
    return std::unexpected(file_error_from(error));
  }
  const auto size = regular_size(file.get());
  if (!size) return std::unexpected(size.error());

  std::string own_line;
  if (*size > 0) {
    char last = '\n';
    DWORD got = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((*size - 1) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((*size - 1) >> 32);
    if (ReadFile(file.get(), &last, 1, &got, &at) && got == 1 && last != '\n') {
      own_line.reserve(line.size() + 1);
      own_line += '\n';
      own_line += line;
      line = own_line;
    }
  }
  // A C runtime descriptor in binary mode for the writer; it owns the handle from here on.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_BINARY | _O_APPEND);
  if (fd < 0) return std::unexpected(FileError::io_error);
  const HANDLE handle = file.release();
  const auto written = write(fd, line);
  if (!written || *written != line.size()) {
    // Cut the part that went in off again; should that fail, the next line begins with a line
    // feed (above).
    LARGE_INTEGER end{};
    if (written && *written > 0 && GetFileSizeEx(handle, &end) &&
        end.QuadPart >= static_cast<LONGLONG>(*written)) {
      FILE_END_OF_FILE_INFO cut{};
      cut.EndOfFile.QuadPart = end.QuadPart - static_cast<LONGLONG>(*written);
      SetFileInformationByHandle(handle, FileEndOfFileInfo, &cut, sizeof cut);
    }
    _close(fd);
    return std::unexpected(FileError::io_error);
  }
  if (_close(fd) != 0) return std::unexpected(FileError::io_error);
  return {};
}

std::expected<std::filesystem::path, AppDirError> app_data_dir(std::string_view identifier) {
  if (!detail::is_valid_identifier(identifier, "/\\:")) {
    return std::unexpected(AppDirError::bad_identifier);
  }
  PWSTR folder = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::filesystem::path path;
  if (SUCCEEDED(result) && folder != nullptr) path = folder;
  CoTaskMemFree(folder);
  if (path.empty() || !path.is_absolute()) return std::unexpected(AppDirError::no_home);
  return path / path_from_utf8(identifier);
}

std::expected<void, std::error_code> ensure_dir(const std::filesystem::path& path) {
  if (path.empty())
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  auto is_folder = [](const std::filesystem::path& entry) -> std::optional<bool> {
    const DWORD attributes = GetFileAttributesW(entry.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  // Walk up to the first entry that exists (iteratively: a hostile path may be very deep), then
  // create the missing ones top down; they inherit the parent's access list.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path current = path;
  while (!current.empty()) {
    if (const auto folder = is_folder(current)) {
      if (!*folder) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return std::unexpected(os_error(error));
    }
    missing.push_back(current);
    std::filesystem::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (CreateDirectoryW(it->c_str(), nullptr)) continue;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return std::unexpected(os_error(error));
    // Someone else made it meanwhile: fine if it is a folder.
    const auto folder = is_folder(*it);
    if (!folder || !*folder)
      return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

}  // namespace support
