// The start of an application with the update component removes the package folders that earlier
// runs left in the temporary folder once they are an hour old (the other entries that stay:
// package_sweep_posix_test and package_sweep_win32_test).
#include "framework/detail/package_sweep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/fixtures/scoped_env.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/harness.hpp"
#include "tests/framework/package_folders.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using sweep_testing::age_by;
using sweep_testing::package_folder;

TEST(PackageSweep, OnlyAnApplicationWithTheUpdateComponentSweeps) {
  fixtures::TempDir temp;
  const fixtures::ScopedTempFolder temp_folder(temp.path());
  const fs::path leftover = temp.path() / "brambleton-update-Ab3dE9";
  package_folder(leftover);
  age_by(leftover, 2h);

  auto without = testing::start(Builder(), testing::make_context({}));
  EXPECT_TRUE(fs::exists(leftover));
  Builder builder;
  builder.updater();
  auto with = testing::start(std::move(builder), testing::make_context({}));
  EXPECT_FALSE(fs::exists(leftover));
}

TEST(PackageSweep, AFolderGoesOnceItIsAnHourOld) {
  fixtures::TempDir temp;
  const fs::path folder = temp.path() / "brambleton-update-Ab3dE9";
  package_folder(folder);
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(detail::remove_stale_package_folders(temp.path(), now + 59min), 0U);
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_EQ(detail::remove_stale_package_folders(temp.path(), now + 61min), 1U);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(detail::remove_stale_package_folders(temp.path() / "missing", now), 0U);
}

}  // namespace
}  // namespace framework
