// The update service on the GTK backend, as a real page and the user meet it: the dashboard page
// listens for the update state and the save request through the page bridge, checks a loopback
// HTTPS update server, the package (signed by the real `minisign`) comes down and is verified, the
// installation's confirmation is a real dialog clicked with OK, the page answers the save request,
// and the installer (a script that writes a marker) starts before the program exits with 0.
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/base64.hpp"
#include "tests/framework/backends/gtk/program.hpp"

namespace framework::gtk::testing {
namespace {

using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string base64(std::string_view bytes) {
  return support::base64_encode(bytes);
}

constexpr std::string_view kInstaller =
    "#!/bin/sh\n"
    "echo started > \"$BRAMBLETON_E2E_MARKER.tmp\"\n"
    "mv \"$BRAMBLETON_E2E_MARKER.tmp\" \"$BRAMBLETON_E2E_MARKER\"\n";

class UpdateTest : public ProgramGtkTest {
 protected:
  void SetUp() override {
    ProgramGtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A key pair and a signed package made at test time; `other_` is the update server.
    const auto package = dir_.path() / "package.exe";
    std::ofstream(package, std::ios::binary) << kInstaller;
    const std::string keys = "minisign -G -W -f -p '" + (dir_.path() / "key.pub").string() +
                             "' -s '" + (dir_.path() / "key.sec").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(keys.c_str()), 0) << "minisign cannot make a key pair";
    const std::string signing = "minisign -S -s '" + (dir_.path() / "key.sec").string() + "' -m '" +
                                package.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(signing.c_str()), 0) << "minisign cannot sign";
    const std::string signature = base64(read_file(dir_.path() / "package.exe.minisig"));

    const std::string release = "/releases/v0.3.0/Brambleton_0.3.0_x64-setup.exe";
    json platforms = json::object();
    for (const char* target :
         {"darwin-aarch64", "darwin-x86_64", "windows-x86_64", "linux-x86_64"}) {
      platforms[target] =
          std::string_view(target) == "windows-x86_64"
              ? json{{"url", other_->url(release)}, {"signature", signature}}
              : json{{"url",
                      other_->url(std::string("/releases/v0.3.0/other") +
                                  (std::string_view(target).starts_with("linux") ? ".AppImage"
                                                                                 : ".app.tar.gz"))},
                     {"signature", "c2lnbmF0dXJl"}};
    }
    const json manifest = {
        {"version", "0.3.0"},
        {"notes", "Faster start-up."},
        {"pub_date", "2025-01-31T09:30:00Z"},
        {"platforms", platforms},
        {"brambleton",
         {{"schemaVersion", 1}, {"distribution", "active"}, {"revision", 1}, {"reason", ""}}}};
    other_->set("/updates/preview.json", {manifest.dump(), "application/json"});
    other_->set(release, {std::string(kInstaller), "application/octet-stream"});

    marker_ = dir_.path() / "installer-marker";
    ::setenv("BRAMBLETON_DEV_UPDATE_BASE_URL", other_->origin().c_str(), 1);
    ::setenv("BRAMBLETON_DEV_UPDATE_PUBKEY", base64(read_file(dir_.path() / "key.pub")).c_str(), 1);
    ::setenv("BRAMBLETON_DEV_CA_FILE", certs_.ca().c_str(), 1);
    ::setenv("BRAMBLETON_E2E_MARKER", marker_.c_str(), 1);
    start_program();
  }

  void TearDown() override {
    for (const char* name : {"BRAMBLETON_DEV_UPDATE_BASE_URL", "BRAMBLETON_DEV_UPDATE_PUBKEY",
                             "BRAMBLETON_DEV_CA_FILE", "BRAMBLETON_E2E_MARKER"}) {
      ::unsetenv(name);
    }
    GtkTest::TearDown();
  }

  // The statuses the page's listener was sent, each run of one status kept once.
  json statuses() {
    return run(R"js(
      const out = [];
      for (const s of window.states) if (out[out.length - 1] !== s.status) out.push(s.status);
      return out;)js");
  }
  json last_state() { return run("return window.states[window.states.length - 1] ?? null"); }

  std::filesystem::path marker_;
};

TEST_F(UpdateTest, ThePageFollowsTheUpdateFromTheCheckToTheInstallersStart) {
  // The dashboard as it would be: a listener for the state, and one that answers the save
  // request for the operation it names.
  run(R"js(
    const native = window.__BRAMBLETON_NATIVE__;
    window.states = [];
    window.saves = [];
    await native.listen("brambleton:update", (e) => window.states.push(e.payload));
    await native.listen("brambleton:update-save", async (e) => {
      window.saves.push(e.payload);
      await native.invoke("acknowledge_update_save", {operationId: e.payload.operationId});
    });
    return 1;)js");
  const json checked = run(settled(R"(window.__BRAMBLETON_NATIVE__.invoke("check_for_updates"))"));
  ASSERT_EQ(checked, (json{{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(control().pump_until(
      [&] {
        const json last = last_state();
        return last.is_object() && (last["status"] == "ready" || last["status"] == "failed");
      },
      std::chrono::seconds(60)));
  const json ready = last_state();
  ASSERT_EQ(ready["status"], "ready") << ready.dump();
  EXPECT_EQ(statuses(), (json{"checking", "available", "downloading", "verifying", "ready"}));

  const json install =
      run(settled("window.__BRAMBLETON_NATIVE__.invoke(\"install_update\", {candidateId: " +
                  ready["candidateId"].dump() + "})"));
  ASSERT_EQ(install, (json{{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(control().pump_until([&] { return control().dialogs().size() == 1; }));
  const ShownDialog dialog = control().dialogs()[0];
  EXPECT_EQ(dialog.title, "Software update");
  EXPECT_EQ(dialog.text, "Install Brambleton 0.3.0, and restart? Your work will be saved first.");
  EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"OK", "Cancel"}));
  ASSERT_TRUE(control().click_dialog_button(dialog.id, "OK"));

  // The page answers the save request; the program commits, starts the installer and exits 0.
  ASSERT_TRUE(control().pump_until([&] { return application_->exit_code().has_value(); },
                                   std::chrono::seconds(60)));
  EXPECT_EQ(application_->exit_code(), 0);
  const json saves = run("return window.saves");
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_EQ(statuses(), (json{"checking", "available", "downloading", "verifying", "ready",
                              "preparing", "waitingForIdle", "installing"}));
  EXPECT_TRUE(control().pump_until([&] { return std::filesystem::exists(marker_); }));
  EXPECT_EQ(read_file(marker_), "started\n");
}

}  // namespace
}  // namespace framework::gtk::testing
