// The update component's clean-up at start: the package folders that earlier runs of this user
// left in the temporary folder. An installer outlives the run that started it (its folder stays
// for it), and a run ended by a crash or a kill leaves its download behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace framework::detail {

// How long after its last change a package folder may still be needed: by a download (bounded
// well below this), or by the installer started from it, which refreshes the folder's time as it
// starts (PackageFile::mark_installer_start) and runs for minutes.
inline constexpr std::chrono::hours kPackageFolderLifetime{1};

// Folders below a package folder are removed this deep; a deeper tree keeps it.
inline constexpr int kPackageFolderMaxDepth = 8;

// Whether `name` is one that PackageFile::create draws for its folder.
bool is_package_folder_name(std::string_view name) noexcept;

// Removes from `temp_folder`, with everything in it, each entry that is a package folder of this
// user: a name PackageFile draws, a folder (not a link) owned by this user with mode 0700, last
// changed at least kPackageFolderLifetime before `now`. Every look and removal goes through an
// opened folder and never follows a link. On Windows: a folder that is no reparse point, in the
// user's own temporary folder (private by its access list, so no owner or mode to compare), its
// entries removed by name, a reparse point in it removed itself, never what it points to. Best
// effort: what cannot be removed stays for the next start. Answers how many folders went.
std::size_t remove_stale_package_folders(const std::filesystem::path& temp_folder,
                                         std::chrono::system_clock::time_point now);

// The same in the process's temporary folder ($TMPDIR, else /tmp; on Windows GetTempPathW's), now.
std::size_t remove_stale_package_folders();

// Removes the package folder `folder` with everything in it, as the sweep does: a link in it is
// removed itself, never what it points to (on Windows a junction too), and a read-only file goes
// all the same. Best effort: false when anything stays.
bool remove_package_folder(const std::filesystem::path& folder);

}  // namespace framework::detail
