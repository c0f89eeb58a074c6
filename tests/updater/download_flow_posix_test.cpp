// The package download where only a POSIX system makes the case: the downloaded file's mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "tests/fixtures/file_bytes.hpp"
#include "tests/updater/package_flow.hpp"

namespace updater {
namespace {

using testing_support::PackageFlow;
using testing_support::ReleaseMaterial;

using DownloadFlowPosix = PackageFlow;

TEST_F(DownloadFlowPosix, TheHeldPackageIsTheOwnersAlone) {
  ready_candidate();
  const auto package = service().inspect(
      [](const ServiceState& s) { return s.candidate ? s.candidate->package : std::nullopt; });
  ASSERT_TRUE(package.has_value());
  EXPECT_EQ(fixtures::read_file(package->path()), ReleaseMaterial::get().package);
  struct stat status {};
  ASSERT_EQ(::stat(package->path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace updater
