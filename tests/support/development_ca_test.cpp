// The development builds' extra CA variable: read only when the development option is built in.
#include "support/development_ca.hpp"

#include <gtest/gtest.h>

#include "tests/fixtures/scoped_env.hpp"

namespace {

TEST(DevelopmentCa, OnlyDevelopmentBuildsReadTheVariable) {
  const fixtures::ScopedEnv variable(support::kExtraCaVariable, "/tmp/dev-ca.pem");
  const auto file = support::extra_ca_from_environment();
#if defined(BRAMBLETON_DEV_EXTRA_CA)
  EXPECT_EQ(file, std::filesystem::path("/tmp/dev-ca.pem"));
#else
  EXPECT_EQ(file, std::nullopt);
#endif
}

TEST(DevelopmentCa, AnEmptyValueNamesNoFile) {
  const fixtures::ScopedEnv variable(support::kExtraCaVariable, "");
  EXPECT_EQ(support::extra_ca_from_environment(), std::nullopt);
}

}  // namespace
