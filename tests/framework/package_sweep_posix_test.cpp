// The start of an application with the update component removes the package folders that earlier
// runs of this user left in the temporary folder, and nothing else, where only a POSIX system makes
// the case: modes, owners and links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/detail/package_sweep.hpp"
#include "tests/fixtures/file_bytes.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/harness.hpp"
#include "tests/framework/package_folders.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::write_file;

using sweep_testing::age_by;
using sweep_testing::package_folder;

// Twice the one hour that AFolderGoesOnceItIsAnHourOld pins between 59 and 61 minutes, so an aged
// entry that stays does so for its other trait and not for its age.
constexpr auto kOld = 2h;
constexpr uid_t kStranger = 65534;  // "nobody"

// The cases lie side by side in one temporary folder and a single start sweeps them together; only
// then does the second loop compare what is left with what was expected.
TEST(PackageSweep, AStartRemovesOnlyWhatEarlierRunsOfThisUserLeft) {
  struct Case {
    const char* name;
    std::string entry;
    std::function<void(const fs::path&)> make;
    bool removed;
    // Giving a folder to another user takes root's rights, so such a case is left out of both
    // loops otherwise.
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"a run's leftover with its installer", "brambleton-update-Ab3dE9",
       [](const fs::path& p) {
         package_folder(p);
         age_by(p, kOld);
       },
       true},
      {"a leftover the installer added a folder to", "brambleton-update-nested",
       [](const fs::path& p) {
         package_folder(p);
         write_file(p / "unpacked" / "deeper" / "file", "x");
         fs::create_symlink("/etc/hostname", p / "unpacked" / "link");
         // Ageing has to come last: adding an entry to a folder renews its modification time and
         // would make the leftover fresh again.
         age_by(p, kOld);
       },
       true},
      {"a fresh folder, as a download still running has", "brambleton-update-fresh1",
       package_folder, false},
      {"a folder of a mode the program does not make", "brambleton-update-wide00",
       [](const fs::path& p) {
         package_folder(p);
         // Mode 0750 instead of the 0700 from package_folder; the name, age and owner still match,
         // so the mode alone must keep the folder.
         fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
         age_by(p, kOld);
       },
       false},
      {"a stranger's folder", "brambleton-update-other1",
       [](const fs::path& p) {
         package_folder(p);
         ASSERT_EQ(::lchown(p.c_str(), kStranger, kStranger), 0);
         age_by(p, kOld);
       },
       false, true},
      {"a link to an old package folder", "brambleton-update-link00",
       [](const fs::path& p) {
         const fs::path target = p.parent_path() / "linked-target";
         package_folder(target);
         // Link and target are both old, so neither age can explain why the link stays.
         age_by(target, kOld);
         fs::create_directory_symlink(target, p);
         age_by(p, kOld);
       },
       false},
      {"a file of the program's name", "brambleton-update-file00",
       [](const fs::path& p) {
         write_file(p, "x");
         // The same mode 0700 as a real package folder, which leaves the file type as the only
         // difference.
         fs::permissions(p, fs::perms::owner_all);
         age_by(p, kOld);
       },
       false},
      {"a name the program does not draw", "brambleton-update-toolong",
       [](const fs::path& p) {
         // Seven characters follow the prefix, against six in a name such as Ab3dE9.
         package_folder(p);
         age_by(p, kOld);
       },
       false},
      {"another name", "brambleton-test-Ab3dE9",
       [](const fs::path& p) {
         package_folder(p);
         age_by(p, kOld);
       },
       false},
  };
  fixtures::TempDir temp;
  // Has to be set before the start, which looks for leftovers in the temporary folder.
  const fixtures::ScopedEnv temp_env("TMPDIR", temp.path().string());
  const bool root = ::geteuid() == 0;
  std::vector<std::string> left_out;
  for (const auto& c : cases) {
    if (c.needs_root && !root) {
      left_out.emplace_back(c.name);
      continue;
    }
    SCOPED_TRACE(c.name);
    c.make(temp.path() / c.entry);
  }

  Builder builder;
  builder.updater();
  auto app = testing::start(std::move(builder), testing::make_context({}));

  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;
    SCOPED_TRACE(c.name);
    const fs::path entry = temp.path() / c.entry;
    // The entry's own status is read, because a plain exists() would follow the link and report on
    // its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !c.removed);
    if (!c.removed && fs::is_directory(fs::symlink_status(entry))) {
      EXPECT_TRUE(fs::exists(entry / "brambleton-installer"));
    }
  }
  // Nothing was followed through a link: its target, and the file a link inside a removed folder
  // named, are still there.
  EXPECT_TRUE(fs::exists(temp.path() / "linked-target" / "brambleton-installer"));
  EXPECT_TRUE(fs::exists("/etc/hostname"));
  // Comes after the checks, so a run without root has still tested the other cases before it
  // reports the skip.
  if (!left_out.empty()) GTEST_SKIP() << "made only as root: " << left_out.front();
}

}  // namespace
}  // namespace framework
