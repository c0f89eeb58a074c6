// The package's private folder on Windows, on real folders in the user's temporary folder: an
// access list of its own rather than the temporary folder's, and a removal that never goes through
// a junction planted in it.
#include "framework/detail/package_file.hpp"

// Windows headers need windows.h first.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/platform/win32/user_access.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace framework::detail {
namespace {

namespace fs = std::filesystem;

// The folder's access list: whether it is protected, and each entry as "<mask>:<SID>".
struct AccessList {
  // These defaults are also what a failed read returns, so a folder whose list cannot be read
  // looks unprotected and without entries; the search for the user's entry then fails the test.
  bool is_protected = false;
  std::vector<std::wstring> entries;
};
AccessList access_list_of(const fs::path& folder) {
  PSECURITY_DESCRIPTOR security = nullptr;
  // Points into the descriptor that the call allocates, so it is never freed by itself and is
  // valid only until that descriptor is freed after the loop.
  PACL dacl = nullptr;
  AccessList out;
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &security) != ERROR_SUCCESS) {
    return out;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(security, &control, &revision);
  out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* sid = nullptr;
    // The type is checked first because SidStart is read through the layout of an access-allowed
    // entry. Any other entry becomes "?", which has no colon: find gives npos, npos + 1 wraps to
    // 0, and the whole "?" is compared as a SID and matches none.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) {
      out.entries.push_back(L"?");
      continue;
    }
    // The mask is written in decimal: FILE_ALL_ACCESS (0x1F01FF) for the local system gives
    // "2032127:S-1-5-18".
    out.entries.push_back(std::to_wstring(allowed->Mask) + L":" + sid);
    ::LocalFree(sid);
  }
  ::LocalFree(security);
  return out;
}

TEST(PackageFileWin32, TheFolderHasAnAccessListOfItsOwnForItsUser) {
  auto package = PackageFile::create();
  ASSERT_TRUE(package.has_value()) << package.error().text;
  const fs::path folder = (*package)->path().parent_path();
  // Read while the package is still alive, since the folder is gone by the time the exact list is
  // compared.
  const AccessList list = access_list_of(folder);
  const std::wstring user = win32::own_user().value().text;
  const std::wstring everything = std::to_wstring(FILE_ALL_ACCESS) + L":" + user;
  const std::wstring administrators_read =
      std::to_wstring(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE) + L":S-1-5-32-544";
  // Nobody else: not Everyone, Users or Authenticated Users, as the temporary folder may grant.
  EXPECT_NE(std::ranges::find(list.entries, everything), list.entries.end());
  // The looser check, which holds even where the system does not keep the list as given: each
  // entry must belong to the user, the local system (S-1-5-18) or the Administrators group
  // (S-1-5-32-544).
  for (const auto& entry : list.entries) {
    const std::wstring sid = entry.substr(entry.find(L':') + 1);
    EXPECT_TRUE(sid == user || sid == L"S-1-5-18" || sid == L"S-1-5-32-544") << entry;
  }
  ASSERT_TRUE((*package)->append("installer"));
  ASSERT_TRUE((*package)->close());
  package->reset();
  EXPECT_FALSE(fs::exists(folder));
  if (!list.is_protected) {
    GTEST_SKIP() << "Wine 8 keeps a file's access list as its Unix mode bits alone (the owner's "
                    "and everyone's): the protected list as given needs real Windows to show";
  }
  // Compares order and masks too, so an additional entry, even for an account accepted above,
  // fails here.
  EXPECT_EQ(list.entries, (std::vector<std::wstring>{everything, administrators_read}));
}

// What FSCTL_SET_REPARSE_POINT takes for a junction (the driver kit's REPARSE_DATA_BUFFER, mount
// point form).
struct MountPointReparse {
  DWORD tag;
  // Counts the bytes after the first 8 (tag, this length and reserved): the four WORDs below, then
  // the used part of path.
  WORD data_length;
  WORD reserved;
  // Offsets and lengths are in bytes, counted from the start of path, and the lengths leave out
  // the terminators.
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  wchar_t path[512];
};

// Makes `link` (an empty folder) a junction to `target`; false where the system makes none.
bool make_junction(const fs::path& link, const fs::path& target) {
  const std::wstring substitute = L"\\??\\" + target.wstring();
  // Two more characters are needed: the terminator of the target and that of the empty print name.
  // With 512 in path, a target of 510 characters including the prefix still fits.
  if (substitute.size() + 2 > std::size(MountPointReparse{}.path)) return false;
  // Zeroing supplies both terminators, the substitute offset of 0 and the print length of 0.
  MountPointReparse reparse{};
  reparse.tag = IO_REPARSE_TAG_MOUNT_POINT;
  reparse.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  reparse.print_offset = static_cast<WORD>(reparse.substitute_length + sizeof(wchar_t));
  std::memcpy(reparse.path, substitute.c_str(), reparse.substitute_length);
  reparse.data_length = static_cast<WORD>(8 + reparse.print_offset + sizeof(wchar_t));
  // A folder can be opened only with backup semantics, and the reparse flag opens the link itself
  // rather than what it may point to.
  HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const bool made =
      ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &reparse,
                        offsetof(MountPointReparse, path) + reparse.print_offset + sizeof(wchar_t),
                        nullptr, 0, &returned, nullptr);
  ::CloseHandle(folder);
  return made && (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(PackageFileWin32, RemovingTheFolderNeverGoesThroughAJunctionInIt) {
  // Stands for a folder of the user's beyond the package; the file in it is what a removal
  // following the junction would delete.
  fixtures::TempDir outside;
  fixtures::write_file(outside.path() / "keep", "the user's");
  auto package = PackageFile::create();
  ASSERT_TRUE(package.has_value()) << package.error().text;
  const fs::path folder = (*package)->path().parent_path();
  const fs::path link = folder / "planted";
  ASSERT_TRUE(::CreateDirectoryW(link.c_str(), nullptr));
  if (!make_junction(link, outside.path())) {
    package->reset();
    GTEST_SKIP() << "the system made no junction (Wine 8 has no FSCTL_SET_REPARSE_POINT): a "
                    "removal going through one needs real Windows to show";
  }
  package->reset();
  // Both checks are needed: a removal that gave up at the junction would leave the folder, and one
  // that followed it would lose the file outside.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(fixtures::read_file(outside.path() / "keep"), "the user's");
}

}  // namespace
}  // namespace framework::detail
