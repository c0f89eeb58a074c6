// The sweep of stale package folders on Windows: entries of the temporary folder judged by their
// own attributes (a reparse point is never followed), removed by name from the inside out,
// read-only files too; a package folder's own removal is the same.
#include "framework/detail/package_sweep.hpp"

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "support/files.hpp"
#include "support/paths.hpp"

namespace framework::detail {
namespace {

constexpr DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;

bool is_dot_or_dot_dot(std::wstring_view name) noexcept {
  return name == L"." || name == L"..";
}

std::chrono::system_clock::time_point time_of(const FILETIME& time) {
  // 100-nanosecond ticks since 1601-01-01; the system clock counts from 1970-01-01.
  constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(ticks -
                                                                         kTicksFrom1601To1970)));
}

// Calls `each` with every entry of `folder` but "." and ".."; false when the folder cannot be
// listed.
template <typename Each>
bool for_each_entry(const std::filesystem::path& folder, Each each) {
  WIN32_FIND_DATAW found{};
  const std::filesystem::path pattern = folder / L"*";
  HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    if (!is_dot_or_dot_dot(found.cFileName)) each(found);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

// Removes everything in `folder`: files and reparse points (a link to a folder included) by name,
// folders after what is in them. False when anything stays.
bool empty_folder(const std::filesystem::path& folder, int depth) {
  bool emptied = true;
  const bool listed = for_each_entry(folder, [&](const WIN32_FIND_DATAW& entry) {
    const std::filesystem::path path = folder / entry.cFileName;
    const DWORD attributes = entry.dwFileAttributes;
    if ((attributes & kFolder) == 0) {
      emptied = support::remove_file(path).has_value() && emptied;
    } else if ((attributes & kLink) != 0) {
      // A junction or a link to a folder: removing it leaves what it points to.
      emptied = RemoveDirectoryW(path.c_str()) && emptied;
    } else {
      emptied =
          depth > 0 && empty_folder(path, depth - 1) && RemoveDirectoryW(path.c_str()) && emptied;
    }
  });
  return listed && emptied;
}

}  // namespace

std::size_t remove_stale_package_folders(const std::filesystem::path& temp_folder,
                                         std::chrono::system_clock::time_point now) {
  std::size_t removed = 0;
  for_each_entry(temp_folder, [&](const WIN32_FIND_DATAW& entry) {
    const std::wstring_view wide_name = entry.cFileName;
    const std::string name = support::utf8_from_path(std::filesystem::path(wide_name));
    if (!is_package_folder_name(name)) return;
    if ((entry.dwFileAttributes & (kFolder | kLink)) != kFolder) return;
    if (now - time_of(entry.ftLastWriteTime) < kPackageFolderLifetime) return;
    if (remove_package_folder(temp_folder / entry.cFileName)) ++removed;
  });
  return removed;
}

bool remove_package_folder(const std::filesystem::path& folder) {
  return empty_folder(folder, kPackageFolderMaxDepth) && RemoveDirectoryW(folder.c_str());
}

}  // namespace framework::detail
