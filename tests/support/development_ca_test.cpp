// The development builds' variables: read only when the development option is built in, and an
// empty value counts as unset.
#include "support/development_ca.hpp"

#include <gtest/gtest.h>

#include "tests/fixtures/scoped_env.hpp"

namespace {

TEST(DevelopmentSettings, OnlyDevelopmentBuildsReadTheVariables) {
  // The shared CA variable and one a layer above would name for itself.
  for (const char* variable : {support::kExtraCaVariable, "BRAMBLETON_DEV_TEST_SETTING"}) {
    SCOPED_TRACE(variable);
    const fixtures::ScopedEnv set(variable, "value-of-the-variable");
#if defined(BRAMBLETON_DEVELOPMENT_BUILD)
    EXPECT_EQ(support::development_setting(variable), "value-of-the-variable");
#else
    EXPECT_EQ(support::development_setting(variable), std::nullopt);
#endif
    const fixtures::ScopedEnv empty(variable, "");
    EXPECT_EQ(support::development_setting(variable), std::nullopt);
    const fixtures::ScopedEnv unset(variable, std::nullopt);
    EXPECT_EQ(support::development_setting(variable), std::nullopt);
  }
}

TEST(DevelopmentSettings, TheExtraCaIsTheNamedFile) {
  const fixtures::ScopedEnv variable(support::kExtraCaVariable, "/tmp/dev-ca.pem");
  const auto file = support::extra_ca_from_environment();
#if defined(BRAMBLETON_DEVELOPMENT_BUILD)
  EXPECT_EQ(file, std::filesystem::path("/tmp/dev-ca.pem"));
#else
  EXPECT_EQ(file, std::nullopt);
#endif
  const fixtures::ScopedEnv empty(support::kExtraCaVariable, "");
  EXPECT_EQ(support::extra_ca_from_environment(), std::nullopt);
}

}  // namespace
