// The deep-link scheme registered at setup where a POSIX desktop keeps it: a desktop entry in the
// user's applications folder (Windows's registration: tests/windows/platform/scheme_registration_test).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fixtures/launched_app.hpp"

namespace shell {
namespace {

using fixtures::Launch;
using fixtures::LaunchedApp;

TEST(DeepLinkScheme, IsRegisteredAtSetupAsADesktopEntry) {
  LaunchedApp app(Launch{.real_platform = true});
  ASSERT_TRUE(app.setup_result().has_value()) << app.setup_result().error();
  const auto entry = app.data_home() / "applications" / "vorlane.brambleton.desktop";
  ASSERT_TRUE(std::filesystem::exists(entry));
  std::ifstream file(entry);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/brambleton;\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace shell
