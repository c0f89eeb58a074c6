// The sweep of stale package folders: what both systems share (the folder names, the process's
// temporary folder). The look and the removal are per system: platform/posix/package_sweep.cpp,
// platform/win32/package_sweep.cpp.
#include "framework/detail/package_sweep.hpp"

#include <algorithm>
#include <system_error>

#include "framework/detail/package_file.hpp"

namespace framework::detail {
namespace {

// mkdtemp's six characters (drawn the same way on Windows).
constexpr std::size_t kDrawnCharacters = 6;

}  // namespace

bool is_package_folder_name(std::string_view name) noexcept {
  if (!name.starts_with(PackageFile::kFolderPrefix)) return false;
  name.remove_prefix(PackageFile::kFolderPrefix.size());
  const auto drawn = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  return name.size() == kDrawnCharacters && std::ranges::all_of(name, drawn);
}

std::size_t remove_stale_package_folders() {
  std::error_code error;
  const std::filesystem::path temp_folder = std::filesystem::temp_directory_path(error);
  if (error) return 0;
  return remove_stale_package_folders(temp_folder, std::chrono::system_clock::now());
}

}  // namespace framework::detail
