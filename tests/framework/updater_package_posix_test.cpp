// The update component's package where only a POSIX system makes the case: the private file's
// modes and owner, a process file limit that fails its writes, a link put in the file's place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include "framework/updater.hpp"
#include "tests/framework/updater_fixture.hpp"

namespace framework {
namespace {

using namespace update_testing;
using Kind = UpdateComponentError::Kind;
using ::testing::HasSubstr;

// The type and permission bits of `path` itself.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

TEST_F(UpdaterTest, APackageFileIsPrivate) {
  const auto& m = Material::get();
  auto package = downloaded(m.package, m.signature);
  ASSERT_TRUE(package.has_value());
  const fs::path file = package->path();
  const fs::path folder = file.parent_path();
  EXPECT_TRUE(S_ISREG(mode_of(file)));
  EXPECT_EQ(mode_of(file) & 07777, 0700U);
  EXPECT_TRUE(S_ISDIR(mode_of(folder)));
  EXPECT_EQ(mode_of(folder) & 07777, 0700U);
  struct stat status {};
  ASSERT_EQ(::lstat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::getuid());
}

TEST_F(UpdaterTest, APackageThatCannotBeWrittenFailsAndLeavesNothing) {
  const auto& m = Material::get();
  server_->route("/package", {.body = m.package});
  auto update = offer(m.signature);
  ASSERT_TRUE(update.has_value());
  // Files of this process may not grow past 64 KiB: the package's writes fail with EFBIG.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{64 * 1024, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto package = update->download({}, {});
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(package.has_value());
  EXPECT_EQ(package.error().kind, Kind::other);
  EXPECT_THAT(package.error().text, HasSubstr("cannot write the update package"));
  EXPECT_TRUE(left_behind().empty());
}

TEST_F(UpdaterTest, InstallRefusesALinkInThePlaceOfTheFile) {
  const auto& m = Material::get();
  auto update = offer(m.signature);
  ASSERT_TRUE(update.has_value());
  auto package = downloaded(m.package, m.signature);
  ASSERT_TRUE(package.has_value());
  // A link to a good copy: the file that would be started is not the one verified.
  const fs::path file = package->path();
  write_file(file.parent_path() / "copy", m.package);
  fs::remove(file);
  fs::create_symlink(file.parent_path() / "copy", file);
  auto installed = update->install(*package);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().kind, Kind::other) << installed.error().text;
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(app_.application->exit_code(), std::nullopt);
  package.reset();
  EXPECT_TRUE(left_behind().empty());
}

}  // namespace
}  // namespace framework
