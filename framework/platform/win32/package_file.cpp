// The private package file on Windows: a fresh folder of a drawn name in the user's temporary
// folder, with an access list of its own for the user, the file made exclusively in it, written
// frame by frame through its handle, closed, and removed with its folder (never through a junction)
// when the last owner of the downloaded package goes.
#include "framework/detail/package_file.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "framework/detail/package_sweep.hpp"
#include "framework/platform/win32/user_access.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/text_win32.hpp"

namespace framework::detail {
namespace {

// mkdtemp's alphabet and length, so that the sweep knows the names on both systems.
constexpr std::string_view kDrawnAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kDrawnCharacters = 6;
constexpr int kFolderTries = 100;

UpdateComponentError write_failure(const std::string& what, const std::string& why) {
  return UpdateComponentError{UpdateComponentError::Kind::other, std::nullopt, what + ": " + why};
}

}  // namespace

struct PackageFile::Handle {
  HANDLE file;  // INVALID_HANDLE_VALUE once closed
};

PackageFile::PackageFile(std::filesystem::path folder, std::unique_ptr<Handle> handle)
    : folder_(std::move(folder)), file_(folder_ / kFileName), handle_(std::move(handle)) {}

PackageFile::~PackageFile() {
  if (handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file);
  if (kept_) return;
  remove_package_folder(folder_);
}

std::expected<std::unique_ptr<PackageFile>, UpdateComponentError> PackageFile::create() {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error)
    return std::unexpected(write_failure("no folder for the update package", error.message()));
  // The temporary folder's access list may let others in (TMP can name any folder): the package
  // folder takes none of it. Its user has it all; administrators may read and run what is in it,
  // as an installer started elevated with another account's consent must (they can read any file
  // anyway).
  auto user = win32::own_user();
  if (!user) {
    return std::unexpected(
        write_failure("cannot make a folder for the update package", user.error().message));
  }
  auto security =
      win32::security_descriptor(L"D:P(A;OICI;FA;;;" + user->text + L")(A;OICI;FRFX;;;BA)");
  if (!security) {
    return std::unexpected(
        write_failure("cannot make a folder for the update package", security.error().message));
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security->get(), FALSE};
  std::filesystem::path folder;
  DWORD made_error = ERROR_ALREADY_EXISTS;
  for (int i = 0; i < kFolderTries && made_error == ERROR_ALREADY_EXISTS; ++i) {
    auto drawn = support::random_characters(kDrawnAlphabet, kDrawnCharacters);
    if (!drawn) {
      return std::unexpected(
          write_failure("cannot make a folder for the update package", drawn.error().message()));
    }
    folder = temp / support::path_from_utf8(std::string(kFolderPrefix) + *drawn);
    made_error = CreateDirectoryW(folder.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
  }
  if (made_error != ERROR_SUCCESS) {
    return std::unexpected(write_failure("cannot make a folder for the update package",
                                         support::windows_error_text(made_error)));
  }
  const std::filesystem::path file = folder / kFileName;
  // CREATE_NEW: never an existing file or a link's target. Readers may share it (the installer
  // runs from it); nobody writes to it but this.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD open_error = GetLastError();
  // From here the folder (and the file, once made) goes with the object.
  auto package = std::unique_ptr<PackageFile>(
      new PackageFile(folder, std::make_unique<Handle>(Handle{handle})));
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(write_failure("cannot create the update package file",
                                         support::windows_error_text(open_error)));
  }
  return package;
}

void PackageFile::mark_installer_start() const {
  // Not a reason to hold the installer back: a folder whose time stays is only swept sooner.
  HANDLE folder =
      CreateFileW(folder_.c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  SetFileTime(folder, nullptr, nullptr, &now);
  CloseHandle(folder);
}

std::expected<void, UpdateComponentError> PackageFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    const bool wrote = WriteFile(handle_->file, bytes.data(), chunk, &written, nullptr);
    // A write that takes nothing without an error cannot go on either.
    if (!wrote || written == 0) {
      return std::unexpected(
          write_failure("cannot write the update package to " + support::utf8_from_path(folder_),
                        support::windows_error_text(wrote ? ERROR_WRITE_FAULT : GetLastError())));
    }
    bytes.remove_prefix(written);
    size_ += written;
  }
  return {};
}

// Not flushed to disk, as on POSIX systems: install reads the file back and checks its signature
// again before starting it.
std::expected<void, UpdateComponentError> PackageFile::close() {
  if (!CloseHandle(std::exchange(handle_->file, INVALID_HANDLE_VALUE))) {
    return std::unexpected(
        write_failure("cannot write the update package to " + support::utf8_from_path(folder_),
                      support::windows_error_text(GetLastError())));
  }
  return {};
}

}  // namespace framework::detail
