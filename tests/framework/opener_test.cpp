// The opener component: reachable from App only when registered, recorded by the headless
// backend, and on Linux the desktop's handler started directly and detached. The real path runs
// against a stand-in `gio` on PATH, so no browser is ever started.
#include "framework/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/detail/backend.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/harness.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;
using testing::start;
using testing::url;

TEST(Opener, RecordsTheSerialisationAndCanBeMadeToFail) {
  Builder builder;
  builder.opener(true);
  auto test = start(std::move(builder), testing::make_context({}));

  EXPECT_TRUE(test.app().opener().open_url(url("HTTPS://Example.COM:443/a b?q#f")).has_value());
  test.sim.inject_fault("open_url", "", "no handler for this URL");
  auto failed = test.app().opener().open_url(url("mailto:someone@example.com"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "no handler for this URL");

  EXPECT_EQ(test.sim.opened_urls(), (std::vector<std::string>{"https://example.com/a%20b?q#f",
                                                              "mailto:someone@example.com"}));
}

TEST(Opener, IsRefusedWhenTheComponentIsNotRegistered) {
  auto test = start(Builder(), testing::make_context({}));
  auto opened = test.app().opener().open_url(url("https://example.com/"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "the opener component is not registered");
  EXPECT_TRUE(test.sim.opened_urls().empty());
}

TEST(Opener, AsksTheBackendOnTheMainThreadFromAWorker) {
  Builder builder;
  builder.opener(false);
  auto test = start(std::move(builder), testing::make_context({}));
  std::expected<void, Error> result = std::unexpected(Error{"not run"});
  bool done = false;
  std::mutex mutex;
  test.app().spawn([&] {
    auto opened = test.app().opener().open_url(url("https://example.com/from-worker"));
    std::lock_guard lock(mutex);
    result = opened;
    done = true;
  });
  ASSERT_TRUE(test.sim.pump_until([&] {
    std::lock_guard lock(mutex);
    return done;
  }));
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(test.sim.opened_urls(), std::vector<std::string>{"https://example.com/from-worker"});
}

// --- The desktop's handler ---------------------------------------------------------------------

// A stand-in `gio` that writes its arguments, one per line, and then waits until it is released:
// the caller must have returned long before that.
class FakeHandler {
 public:
  FakeHandler() : path_env_("PATH", dir_.path().string()) {
    const fs::path script = dir_.path() / "gio";
    std::ofstream out(script);
    out << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
        << (dir_.path() / "args.tmp").string() << "'\n"
        << "mv '" << (dir_.path() / "args.tmp").string() << "' '" << args_file().string() << "'\n"
        << "i=0; while [ ! -e '" << release_file().string() << "' ] && [ -d '"
        << dir_.path().string() << "' ] && [ $i -lt 200 ]; do "
        << "sleep 0.05; i=$((i+1)); done\n";
    out.close();
    ::chmod(script.c_str(), 0755);
  }
  ~FakeHandler() { std::ofstream(release_file()).put('x'); }
  FakeHandler(const FakeHandler&) = delete;
  FakeHandler& operator=(const FakeHandler&) = delete;

  const fs::path& dir() const { return dir_.path(); }
  fs::path args_file() const { return dir_.path() / "args"; }
  fs::path release_file() const { return dir_.path() / "release"; }

  // The arguments the handler received; waits (bounded) for it to have started.
  std::vector<std::string> arguments() const {
    for (int i = 0; i < 400 && !fs::exists(args_file()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::ifstream in(args_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fixtures::TempDir dir_;
  fixtures::ScopedEnv path_env_;
};

TEST(DesktopHandler, GetsTheUrlAsOneArgumentWithoutAShellAndIsNotWaitedFor) {
  FakeHandler handler;
  // Shell syntax in a URL stays text: nothing here may run.
  const fs::path marker = handler.dir() / "pwned";
  const auto target = url("https://example.com/a;touch${IFS}" + marker.string() + ";$(id)|x&y");

  auto opened = detail::open_with_default_handler(target);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  // Returned while the handler still waits for its release.
  EXPECT_FALSE(fs::exists(handler.release_file()));

  EXPECT_EQ(handler.arguments(), (std::vector<std::string>{"open", "--", target.href()}));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(DesktopHandler, AnswersAnErrorWhenNoHandlerCanBeStarted) {
  fixtures::TempDir empty;
  fixtures::ScopedEnv path("PATH", empty.path().string());
  auto opened = detail::open_with_default_handler(url("https://example.com/"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "cannot start the desktop opener: No such file or directory");

  // A non-executable file of that name is no handler either.
  std::ofstream(empty.path() / "gio") << "#!/bin/sh\n";
  EXPECT_FALSE(detail::open_with_default_handler(url("https://example.com/")).has_value());
}

TEST(DesktopHandler, IgnoresRelativeSearchPathEntries) {
  FakeHandler handler;
  // A handler in the working folder is not found through "." or an empty entry.
  fixtures::ScopedEnv path("PATH", ".::relative/bin");
  const fs::path previous = fs::current_path();
  fs::current_path(handler.dir());
  auto opened = detail::open_with_default_handler(url("https://example.com/"));
  fs::current_path(previous);
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(fs::exists(handler.args_file()));
}

// --- Full-screen state ---------------------------------------------------------------------------

TEST(WindowFullscreen, FollowsTheDesktopAndReportsFailures) {
  auto test = start(Builder(), testing::make_context({}));
  auto window = test.app().get_window("main").value();
  EXPECT_EQ(window.is_fullscreen(), false);
  test.sim.set_fullscreen("main", true);
  EXPECT_EQ(window.is_fullscreen(), true);
  EXPECT_TRUE(test.sim.window("main")->fullscreen);
  test.sim.inject_fault("is_fullscreen", "main", "display gone");
  ASSERT_FALSE(window.is_fullscreen().has_value());
  EXPECT_EQ(window.is_fullscreen().error().message, "display gone");
}

}  // namespace
}  // namespace framework
