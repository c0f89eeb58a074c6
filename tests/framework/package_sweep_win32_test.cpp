// The sweep of stale package folders on Windows, on real folders in a temporary folder of the
// test's own: what earlier runs left goes, with everything in it, read-only files too; fresh
// folders, files and other names stay.
#include "framework/detail/package_sweep.hpp"

// Windows headers need windows.h first.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/package_folders.hpp"

namespace framework::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::write_file;

using sweep_testing::age_by;
using sweep_testing::package_folder;

TEST(PackageSweepWin32, RemovesOnlyWhatEarlierRunsLeft) {
  struct Case {
    const char* name;
    std::string entry;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a run's leftover with its installer", "brambleton-update-Ab3dE9",
       [](const fs::path& p) {
         package_folder(p);
         age_by(p, 2h);
       },
       true},
      {"a leftover the installer added folders to", "brambleton-update-nested",
       [](const fs::path& p) {
         package_folder(p);
         write_file(p / "unpacked" / "deeper" / "file", "x");
         age_by(p, 2h);
       },
       true},
      {"a leftover whose installer copy a tool made read-only", "brambleton-update-rdonly",
       [](const fs::path& p) {
         package_folder(p);
         write_file(p / "brambleton-installer.exe", "installer");
         ASSERT_TRUE(
             SetFileAttributesW((p / "brambleton-installer.exe").c_str(), FILE_ATTRIBUTE_READONLY));
         age_by(p, 2h);
       },
       true},
      {"a fresh folder, as a download still running has", "brambleton-update-fresh1",
       package_folder, false},
      {"a file of the program's name", "brambleton-update-file00",
       [](const fs::path& p) {
         write_file(p, "x");
         age_by(p, 2h);
       },
       false},
      {"a name the program does not draw", "brambleton-update-toolong",
       [](const fs::path& p) {
         package_folder(p);
         age_by(p, 2h);
       },
       false},
  };
  const fixtures::TempDir dir;
  const fs::path& temp = dir.path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(temp / c.entry);
  }
  EXPECT_EQ(remove_stale_package_folders(temp, std::chrono::system_clock::now()), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(temp / c.entry), !c.removed);
  }
}

}  // namespace
}  // namespace framework::detail
