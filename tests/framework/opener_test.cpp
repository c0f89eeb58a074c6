// The opener component: reachable from App only when registered, recorded by the headless
// backend (the desktop's handler on Linux: opener_posix_test; on Windows the shell's:
// tests/windows/platform/scheme_registration_test).
#include "framework/opener.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "framework/detail/backend.hpp"
#include "tests/framework/harness.hpp"

namespace framework {
namespace {

using testing::start;
using testing::url;

TEST(Opener, RecordsTheSerialisationAndCanBeMadeToFail) {
  Builder builder;
  builder.opener(true);
  auto test = start(std::move(builder), testing::make_context({}));

  // The parsed URL is recorded in its serialised form: scheme and host in lower case, the default
  // port 443 dropped and the space in the path written as %20.
  EXPECT_TRUE(test.app().opener().open_url(url("HTTPS://Example.COM:443/a b?q#f")).has_value());
  // Injected only after the first call, so that one succeeds and the next one fails with exactly
  // this message.
  test.sim.inject_fault("open_url", "", "no handler for this URL");
  auto failed = test.app().opener().open_url(url("mailto:someone@example.com"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "no handler for this URL");

  // The failed request is listed too: the simulator records what it was asked to open, not only
  // what succeeded.
  EXPECT_EQ(test.sim.opened_urls(), (std::vector<std::string>{"https://example.com/a%20b?q#f",
                                                              "mailto:someone@example.com"}));
}

TEST(Opener, IsRefusedWhenTheComponentIsNotRegistered) {
  auto test = start(Builder(), testing::make_context({}));
  auto opened = test.app().opener().open_url(url("https://example.com/"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "the opener component is not registered");
  // The refusal comes before the backend is reached, so nothing is recorded.
  EXPECT_TRUE(test.sim.opened_urls().empty());
}

TEST(Opener, AsksTheBackendOnTheMainThreadFromAWorker) {
  Builder builder;
  builder.opener(false);
  auto test = start(std::move(builder), testing::make_context({}));
  // Starts as an error because a default std::expected<void, Error> holds success and would pass
  // the check below without any call.
  std::expected<void, Error> result = std::unexpected(Error{"not run"});
  bool done = false;
  std::mutex mutex;
  test.app().spawn([&] {
    // Called before the mutex is taken: the main thread locks the same mutex in the predicate
    // below, so holding it while the call waits for the main thread could deadlock.
    auto opened = test.app().opener().open_url(url("https://example.com/from-worker"));
    std::lock_guard lock(mutex);
    result = opened;
    done = true;
  });
  // Pumping keeps the main thread serving work while the worker waits for it; simply blocking here
  // until done is set would leave the call unanswered.
  ASSERT_TRUE(test.sim.pump_until([&] {
    std::lock_guard lock(mutex);
    return done;
  }));
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(test.sim.opened_urls(), std::vector<std::string>{"https://example.com/from-worker"});
}

// --- Full-screen state ---------------------------------------------------------------------------

TEST(WindowFullscreen, FollowsTheDesktopAndReportsFailures) {
  auto test = start(Builder(), testing::make_context({}));
  auto window = test.app().get_window("main").value();
  // The call returns an expected value, so this comparison fails on an error as well as on true.
  EXPECT_EQ(window.is_fullscreen(), false);
  test.sim.set_fullscreen("main", true);
  EXPECT_EQ(window.is_fullscreen(), true);
  EXPECT_TRUE(test.sim.window("main")->fullscreen);
  test.sim.inject_fault("is_fullscreen", "main", "display gone");
  // The fault stays in force after it is hit: this call and the next both fail from one injection.
  ASSERT_FALSE(window.is_fullscreen().has_value());
  EXPECT_EQ(window.is_fullscreen().error().message, "display gone");
}

}  // namespace
}  // namespace framework
