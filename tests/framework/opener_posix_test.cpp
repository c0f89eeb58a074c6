// The desktop's handler on Linux: started directly and detached, the URL one argument, no shell.
// It runs against a stand-in `gio` on PATH, so no browser is ever started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/detail/backend.hpp"
#include "framework/opener.hpp"
#include "tests/fixtures/scoped_env.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/harness.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;
using testing::url;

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

}  // namespace
}  // namespace framework
