// The update component's package download into a private file and the installer's start from it,
// against a real HTTPS server on loopback, with packages signed by the minisign tool; the
// installer's launcher is a recorder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "framework/detail/package_sweep.hpp"
#include "framework/updater.hpp"
#include "tests/fixtures/file_age.hpp"
#include "tests/framework/updater_fixture.hpp"

namespace framework {
namespace {

using namespace update_testing;
using Kind = UpdateComponentError::Kind;
using ::testing::HasSubstr;

// Downloads packages and installs them through the fixture: the server's /package route serves the
// bytes, offer() turns a signature into an update, download() answers with a package that owns its
// file, and install() checks that file again before it hands the path to the launcher, here a
// recorder. The signature travels in the update record and the bytes by the route, so a case can
// pair any two of them. The route must be set before the download that uses it. Many cases end by
// looking for leftovers, since a package's folder must go with its last owner or with the failure.
TEST_F(UpdaterTest, EachFrameIsShownBeforeItIsWrittenAndTheVerifiedFileIsKept) {
  const auto& m = Material::get();
  struct Case {
    std::string name;
    bool chunked;
    std::string signature;
    // Refers to the shared material, which lives for the whole run, so the 5 MiB package is not
    // copied into the case.
    const std::string& package;
    std::size_t write_size = 4096;
  };
  const std::vector<Case> cases = {
      {"with a length", false, m.signature, m.package},
      {"chunked", true, m.signature, m.package},
      {"legacy signature, checked over the mapped file", false, m.legacy_signature, m.package},
      // Pieces that do not divide the hash's ring, so that some straddle its end.
      {"larger than the hash holds at once", false, m.large_signature, m.large_package, 3001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/package",
                   {.body = c.package, .chunked = c.chunked, .write_size = c.write_size});
    auto update = offer(c.signature);
    ASSERT_TRUE(update.has_value());
    std::uint64_t received = 0;
    std::size_t chunks = 0;
    std::vector<std::optional<std::uint64_t>> declared;
    std::size_t finishes = 0;
    auto package = update->download(
        [&](std::size_t length, std::optional<std::uint64_t> content_length) {
          EXPECT_EQ(finishes, 0U) << "a chunk after the finish";
          // The file holds the earlier frames, not this one yet.
          const auto files = left_behind();
          // The package's folder and the file in it, both there before the first frame is
          // reported.
          EXPECT_EQ(files.size(), 2U);
          for (const auto& file : files) {
            if (fs::is_regular_file(file)) {
              // `received` does not count the current frame yet: the file is empty at the first
              // call and holds exactly the first frame at the second. Bytes kept back in a write
              // buffer would show here as a smaller size.
              EXPECT_EQ(fs::file_size(file), received);
            }
          }
          received += length;
          ++chunks;
          declared.push_back(content_length);
          return ChunkDecision::keep;
        },
        [&] { ++finishes; });
    ASSERT_TRUE(package.has_value()) << package.error().text;
    EXPECT_EQ(read_file(package->path()), c.package);
    EXPECT_EQ(package->size(), c.package.size());
    EXPECT_EQ(package->path().filename(), "brambleton-installer");
    EXPECT_EQ(package->path().parent_path().parent_path(), temp_.path());
    EXPECT_EQ(received, c.package.size());
    EXPECT_GT(chunks, 1U);
    EXPECT_EQ(finishes, 1U);
    // A chunked response declares no length, so the handler must be given none, rather than zero.
    const std::optional<std::uint64_t> expected =
        c.chunked ? std::nullopt : std::optional<std::uint64_t>(c.package.size());
    // Each() also holds for an empty list; the chunk count above rules that out.
    EXPECT_THAT(declared, ::testing::Each(expected));
    // The check's request came earlier, so the last one is the download. It carries the header
    // that the builder was given for the check.
    const auto request = server_->requests().back();
    EXPECT_EQ(request.path, "/package");
    EXPECT_EQ(request.header("Accept"), "application/octet-stream");
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  }
  // The package is local to the loop's body, so each case's file has gone by now.
  EXPECT_TRUE(left_behind().empty());
}

TEST_F(UpdaterTest, APackageFileGoesWithItsLastOwner) {
  // Its modes and owner: updater_package_posix_test.
  const auto& m = Material::get();
  auto package = downloaded(m.package, m.signature);
  ASSERT_TRUE(package.has_value());
  const fs::path file = package->path();
  const fs::path folder = file.parent_path();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));

  // The copy shares the one file and does not make a second, so the file must outlast the first
  // owner and go with the other.
  std::optional<DownloadedPackage> copy = *package;
  package.reset();
  EXPECT_TRUE(fs::exists(file)) << "a copy still holds it";
  EXPECT_EQ(read_file(copy->path()), m.package);
  copy.reset();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(left_behind().empty());
}

TEST_F(UpdaterTest, APackageThatDoesNotVerifyNeverReachesTheCallerNorTheDisk) {
  const auto& m = Material::get();
  struct Case {
    std::string name;
    std::string served;
    std::string signature;
    Kind kind;
  };
  // The "@@" puts characters outside the Base64 alphabet at the front, so that case fails in
  // decoding and has a kind of its own. The changed trusted comment leaves the package's own
  // signature valid, so the comment must be checked as well. In the large package the changed byte
  // lies 4 MiB in, with about 1 MiB still to come.
  const std::vector<Case> cases = {
      {"a changed byte", flipped(m.package, 100000), m.signature, Kind::signature_verification},
      {"a changed byte (legacy)", flipped(m.package, 100000), m.legacy_signature,
       Kind::signature_verification},
      {"another key's signature", m.package, m.other_signature, Kind::signature_verification},
      {"a changed trusted comment", m.package, with_trusted_comment(m.signature_file, "forged"),
       Kind::signature_verification},
      {"garbled signature text", m.package, "@@" + m.signature.substr(2), Kind::signature_base64},
      {"a cut package", m.package.substr(0, m.package.size() - 1), m.signature,
       Kind::signature_verification},
      {"a byte changed after the hash went round", flipped(m.large_package, 4 * 1024 * 1024),
       m.large_signature, Kind::signature_verification},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/package", {.body = c.served});
    auto update = offer(c.signature);
    ASSERT_TRUE(update.has_value());
    bool finished = false;
    auto package = update->download({}, [&] { finished = true; });
    ASSERT_FALSE(package.has_value());
    EXPECT_EQ(package.error().kind, c.kind);
    // The finish callback tells of the transfer, not of the verdict. It runs even for the garbled
    // signature, whose error is reported only after the body has arrived.
    EXPECT_TRUE(finished) << "the whole body arrived before the check";
    EXPECT_TRUE(left_behind().empty());
  }
}

TEST_F(UpdaterTest, TheChunkHandlerCanEndTheTransfer) {
  const auto& m = Material::get();
  // The 307,217 bytes go out in pieces of 4096, some 76 writes, so the third chunk comes well
  // before the end.
  server_->route("/package", {.body = m.package, .write_size = 4096});
  auto update = offer(m.signature);
  ASSERT_TRUE(update.has_value());
  std::size_t chunks = 0;
  bool finished = false;
  auto ended = update->download(
      [&](std::size_t, std::optional<std::uint64_t>) {
        ++chunks;
        return chunks == 3 ? ChunkDecision::end : ChunkDecision::keep;
      },
      [&] { finished = true; });
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, Kind::ended_by_caller);
  EXPECT_THAT(ended.error().text, HasSubstr("ended by its caller"));
  // No further chunk is offered once the handler has answered `end`, and the finish callback is
  // not run for a transfer cut short.
  EXPECT_EQ(chunks, 3U);
  EXPECT_FALSE(finished);
  EXPECT_TRUE(left_behind().empty());
}

TEST_F(UpdaterTest, TimeInTheChunkHandlerOrATickIsNotReadTimeOutTime) {
  const auto& m = Material::get();
  // The server sends a first piece, then nothing for 1.2 s. A handler holds the transfer 1 s
  // after that piece, so that the wait for data is some 0.2 s of the 0.5 s read limit, while
  // 1.2 s pass between the two pieces.
  struct Case {
    std::string name;
    bool in_tick;
  };
  for (const auto& c : {Case{"the chunk handler", false}, Case{"a tick", true}}) {
    SCOPED_TRACE(c.name);
    server_->route("/package", {.body = m.package, .pause_after = 1000, .pause = 1200ms});
    auto update = offer(m.signature, 500ms);
    ASSERT_TRUE(update.has_value());
    std::size_t chunks = 0;
    bool held = false;
    // Holds the transfer once, and only after data has come: ticks also run before the first
    // chunk, where a hold would not fall into the server's pause.
    const auto hold_once = [&] {
      if (chunks == 0 || held) return;
      held = true;
      std::this_thread::sleep_for(1s);
    };
    auto package = update->download(
        [&](std::size_t, std::optional<std::uint64_t>) {
          // Counted first, because hold_once() does nothing while the count is zero.
          ++chunks;
          if (!c.in_tick) hold_once();
          return ChunkDecision::keep;
        },
        {}, {.interval = 100ms, .on_tick = [&] {
               if (c.in_tick) hold_once();
               return ChunkDecision::keep;
             }});
    ASSERT_TRUE(package.has_value()) << package.error().text;
    // Without this the case could pass with no hold at all, for instance if no tick came between
    // the first chunk and the end.
    EXPECT_TRUE(held);
    EXPECT_EQ(read_file(package->path()), m.package);
  }
}

TEST_F(UpdaterTest, TicksComeAtOnceAndKeepComingWhileNoDataArrives) {
  const auto& m = Material::get();
  server_->route("/package",
                 {.body = m.package, .pause_after = 1000, .pause = HttpsServer::kForever});
  auto update = offer(m.signature);
  ASSERT_TRUE(update.has_value());
  // Keeps one entry for each run of equal events, so it shows the order of ticks and chunks
  // whatever their number.
  std::vector<std::string> seen;
  std::size_t ticks = 0;
  const auto start = std::chrono::steady_clock::now();
  auto ended = update->download(
      [&](std::size_t, std::optional<std::uint64_t>) {
        if (seen.empty() || seen.back() != "chunk") seen.emplace_back("chunk");
        return ChunkDecision::keep;
      },
      {}, {.interval = 100ms, .on_tick = [&] {
             if (seen.empty() || seen.back() != "tick") seen.emplace_back("tick");
             // The tenth ends the transfer, which has been stalled for most of the second.
             return ++ticks == 10 ? ChunkDecision::end : ChunkDecision::keep;
           }});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, Kind::ended_by_caller);
  EXPECT_EQ(ticks, 10U);
  ASSERT_GE(seen.size(), 2U);
  // The first tick does not wait for data, and the last ones come while the server is silent.
  EXPECT_EQ(seen.front(), "tick");
  EXPECT_EQ(seen.back(), "tick");
  // The first tick comes at once and nine intervals of 100 ms follow, so the tenth is due at about
  // 900 ms.
  EXPECT_GE(took, 900ms);
  // Well under the 10 s read limit, so it was the tick's answer that ended the stalled transfer.
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(left_behind().empty());
}

TEST_F(UpdaterTest, OnlyA200OverHttpsIsTakenForAPackage) {
  const auto& m = Material::get();
  // The redirect leads to a good package, so a client that followed it would succeed and fail the
  // test.
  server_->route("/elsewhere", {.body = m.package});
  struct Case {
    std::string name;
    std::string package_url;
    HttpsServer::Route route;
    Kind kind;
    std::string text;
  };
  // The plain address uses the port the server does listen on, so that the refusal comes from the
  // scheme and not from a missing listener.
  const std::vector<Case> cases = {
      {"403", server_->url("/package"), {.status = 403, .body = "no"}, Kind::other, "status 403"},
      {"a redirect, not followed",
       server_->url("/package"),
       {.status = 302, .headers = {{"Location", server_->url("/elsewhere")}}},
       Kind::other,
       "status 302"},
      {"plain http",
       "http://127.0.0.1:" + std::to_string(server_->port()) + "/package",
       {.body = m.package},
       Kind::http_client,
       "scheme is not allowed"},
  };
  // One updater serves all the cases: check() fetches the record anew, so each round sees the
  // address just put into it.
  auto updater = builder().build();
  ASSERT_TRUE(updater.has_value()) << updater.error().text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/package", c.route);
    auto offered = nlohmann::json::parse(record("1.3.0", m.signature));
    // Only the entry for the target that builder() sets is changed; the record's other platform
    // keeps the usual address.
    offered["platforms"][std::string(kTarget)]["url"] = c.package_url;
    server_->route("/update.json", {.body = offered.dump()});
    auto update = updater->check();
    // The check offers the update in every case: the package's address is judged by the download,
    // not by the check.
    ASSERT_TRUE(update.has_value() && update->has_value());
    auto refused = (*update)->download({}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_THAT(refused.error().text, HasSubstr(c.text));
    EXPECT_TRUE(left_behind().empty());
  }
  // An error alone would not show that the redirect was left alone; the server's own list of
  // requests does.
  for (const auto& request : server_->requests()) EXPECT_NE(request.path, "/elsewhere");
}

TEST_F(UpdaterTest, APackageThatStallsFailsOnTheHooksReadLimit) {
  const auto& m = Material::get();
  // The check's 10 s whole-request limit does not apply to the package; the hook's read limit
  // does.
  server_->route("/package",
                 {.body = m.package, .pause_after = 1000, .pause = HttpsServer::kForever});
  // The 500 ms reach the client through the settings hook that builder() installs, and the
  // download must use that hook too.
  auto stalled_update = offer(m.signature, 500ms);
  ASSERT_TRUE(stalled_update.has_value());
  bool finished = false;
  const auto start = std::chrono::steady_clock::now();
  auto stalled = stalled_update->download({}, [&] { finished = true; });
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind, Kind::http_client);
  // Stops the test here if there is no client error, as the next line reads through it.
  ASSERT_TRUE(stalled.error().client_error.has_value());
  EXPECT_TRUE(stalled.error().client_error->timed_out);
  EXPECT_FALSE(finished);
  // Between the two limits: 0.5 s for a read and 10 s for the check's whole request. Ending within
  // 5 s shows that the shorter one applied.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(left_behind().empty());
}

TEST_F(UpdaterTest, ADownloadStopsWhenAsked) {
  const auto& m = Material::get();
  server_->route("/package",
                 {.body = m.package, .pause_after = 1000, .pause = HttpsServer::kForever});
  auto update = offer(m.signature);
  ASSERT_TRUE(update.has_value());
  std::stop_source stop;
  // The delay lets the download reach the server's endless pause, so the stop has to interrupt a
  // wait for data and not merely be noticed at the next chunk.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto stopped = update->download({}, {}, {}, stop.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, Kind::http_client);
  // A stop and a read timeout share the same kind; this flag tells them apart.
  EXPECT_FALSE(stopped.error().client_error->timed_out);
  EXPECT_TRUE(left_behind().empty());
}

// --- Installation --------------------------------------------------------------------------------

TEST_F(UpdaterTest, InstallStartsTheVerifiedFileAndExitsWithZero) {
  const auto& m = Material::get();
  auto update = offer(m.signature);
  ASSERT_TRUE(update.has_value());
  // downloaded() makes an offer of its own with the same signature, so the package comes from
  // another Update object than the one that installs it.
  auto package = downloaded(m.package, m.signature);
  ASSERT_TRUE(package.has_value());

  // The failing start goes first: it must leave the application running and the file in place, so
  // that the same package can be installed afterwards.
  launch_failure_ =
      UpdateComponentError{Kind::other, std::nullopt, "failed to start installer: nope"};
  auto failed = update->install(*package);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "failed to start installer: nope");
  ASSERT_EQ(launched_.size(), 1U);
  EXPECT_EQ(launched_[0], package->path());
  EXPECT_TRUE(fs::exists(package->path())) << "the package still holds its file";
  EXPECT_EQ(app_.application->exit_code(), std::nullopt);

  launch_failure_.reset();
  ASSERT_TRUE(update->install(*package).has_value());
  ASSERT_EQ(launched_.size(), 2U);
  // Kept by value, as the file is read again after the package has gone.
  const fs::path program = launched_[1];
  EXPECT_EQ(program, package->path());
  EXPECT_EQ(app_.application->exit_code(), 0);
  // The application is ending: a restart asked for afterwards changes nothing.
  app_.app().restart();
  EXPECT_FALSE(app_.application->restart_requested());
  // The installer runs from the file: it stays when the package goes.
  package.reset();
  EXPECT_EQ(read_file(program), m.package);
  // After a successful start the package no longer removes its folder, so the test does.
  fs::remove_all(program.parent_path());
}

// The sweep at a later start judges a folder by its last change: the installer's start is one, so
// an installer started from a package downloaded long before keeps its folder while it may run.
TEST_F(UpdaterTest, AnInstallerStartedFromAnOldDownloadKeepsItsFolderForAnHour) {
  const auto& m = Material::get();
  auto update = offer(m.signature);
  ASSERT_TRUE(update.has_value());
  auto package = downloaded(m.package, m.signature);
  ASSERT_TRUE(package.has_value());
  const fs::path folder = package->path().parent_path();
  // Sets the folder's last change five hours back, well past the hour after which the sweep
  // removes it.
  ASSERT_TRUE(fixtures::age_by(folder, 5h));

  ASSERT_TRUE(update->install(*package).has_value());
  package.reset();
  // One reading of the clock serves both sweeps, so they differ by exactly the 61 minutes added to
  // the second.
  const auto now = std::chrono::system_clock::now();
  // The folder's age counts from the install a moment ago. Had the install not renewed the last
  // change, the five hours would count and the sweep would answer 1.
  EXPECT_EQ(detail::remove_stale_package_folders(temp_.path(), now), 0U);
  EXPECT_EQ(read_file(folder / "brambleton-installer"), m.package);
  // Seen from 61 minutes on, the renewed change is more than an hour old, and the one folder goes.
  EXPECT_EQ(detail::remove_stale_package_folders(temp_.path(), now + 61min), 1U);
  EXPECT_TRUE(left_behind().empty());
}

TEST_F(UpdaterTest, InstallVerifiesTheFileAgainAsItIsNow) {
  const auto& m = Material::get();
  struct Case {
    std::string name;
    std::string signature;
    // Runs between the download and the install, on a file that has already been verified once.
    std::function<void(const fs::path&)> change;
    Kind kind;
  };
  // The added byte leaves the signed bytes as they were, so the check must cover the file to its
  // end. A removed file gives nothing to verify, hence the other kind.
  const std::vector<Case> cases = {
      {"a byte changed", m.signature,
       [&](const fs::path& file) { write_file(file, flipped(m.package, 200000)); },
       Kind::signature_verification},
      {"a byte changed (legacy)", m.legacy_signature,
       [&](const fs::path& file) { write_file(file, flipped(m.package, 10)); },
       Kind::signature_verification},
      {"a byte added", m.signature,
       [&](const fs::path& file) { write_file(file, m.package + "!"); },
       Kind::signature_verification},
      {"removed", m.signature, [](const fs::path& file) { fs::remove(file); }, Kind::other},
      // A link in its place: updater_package_posix_test.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto update = offer(c.signature);
    ASSERT_TRUE(update.has_value());
    auto package = downloaded(m.package, c.signature);
    ASSERT_TRUE(package.has_value());
    // The download has accepted the file by now, so only a fresh check inside install() can refuse
    // it.
    c.change(package->path());
    auto installed = update->install(*package);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind, c.kind) << installed.error().text;
  }
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(app_.application->exit_code(), std::nullopt);
  // A refused install leaves the folder with the package, which removes it at the end of each
  // round, even where the file itself was rewritten or is already gone.
  EXPECT_TRUE(left_behind().empty());
}

}  // namespace
}  // namespace framework
