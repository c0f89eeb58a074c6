// An application on the GTK backend for end-to-end tests: a private display, two HTTPS page
// servers of different origins, and records of what reached the opener, the navigation handler,
// the title handler and the command channel.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/backends/gtk/gtk.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/framework/backends/gtk/fixtures.hpp"

namespace framework::gtk::testing {

// Everything the backend reported, in order.
struct Records {
  std::vector<std::string> opened;       // URLs handed to the opener
  std::vector<std::string> navigations;  // URLs the navigation handler was asked about
  std::vector<std::string> titles;       // titles the document-title handler saw
  std::vector<ObservedCall> calls;       // page calls on their way to the core
};

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& display = VirtualDisplay::instance();
    if (!display.running())
      GTEST_SKIP() << "no end-to-end test without Xvfb: " << display.problem();
    ASSERT_TRUE(open_display()) << "GTK cannot open the virtual display";
    auto certs = fixtures::TestCertificates::make(dir_.path() / "certs");
    ASSERT_TRUE(certs.has_value()) << certs.error();
    certs_ = *certs;
    auto first = PageServer::start(certs_);
    ASSERT_TRUE(first.has_value()) << first.error();
    server_ = std::move(*first);
    auto second = PageServer::start(certs_);
    ASSERT_TRUE(second.has_value()) << second.error();
    other_ = std::move(*second);
  }

  void TearDown() override {
    application_.reset();
    control_.reset();
    backend_.reset();
    other_.reset();
    server_.reset();
  }

  // A backend whose opener, calls and handlers are recorded into records_.
  std::shared_ptr<detail::Backend> make_recording_backend() {
    Options options;
    options.ephemeral = true;
    options.extra_ca_file = certs_.ca();
    options.user_services = detail::kNoUserServices;
    options.open_url = [this](const support::Url& url) -> std::expected<void, Error> {
      records_.opened.push_back(url.href());
      return {};
    };
    options.on_page_call = [this](const ObservedCall& call) { records_.calls.push_back(call); };
    backend_ = make_backend(std::move(options));
    control_.emplace(backend_);
    return backend_;
  }

  void start(Builder builder, Context context) {
    auto built = builder.build(std::move(context), make_recording_backend());
    ASSERT_TRUE(built.has_value()) << built.error().message;
    application_ = std::move(*built);
    auto ready = application_->setup();
    ASSERT_TRUE(ready.has_value()) << ready.error();
  }

  App& app() { return application_->handle(); }
  Control& control() { return *control_; }

  // Waits for the window's current document to finish loading.
  void wait_loaded(std::string_view label = "main") {
    ASSERT_TRUE(control().pump_until([&] { return control().loaded(label); }))
        << "the page did not load";
  }
  // Waits for a new top-level document after `commits` of them.
  void wait_committed_after(std::uint64_t commits, std::string_view label = "main") {
    ASSERT_TRUE(control().pump_until([&] {
      return control().commits(label) > commits && control().loaded(label);
    })) << "no new document";
  }

  nlohmann::json run(std::string_view body, std::string_view label = "main") {
    auto value = control().evaluate(label, body);
    EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().message);
    return value.value_or(nlohmann::json("<script failed>"));
  }

  // Lets the loop run for a while (for things that must not happen).
  void settle(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    control().pump_until([&] { return std::chrono::steady_clock::now() >= until; }, time * 2);
  }

  fixtures::TempDir dir_;
  fixtures::TestCertificates certs_;
  std::unique_ptr<PageServer> server_;  // the application's own origin
  std::unique_ptr<PageServer> other_;   // another origin: same host, another port
  Records records_;
  std::shared_ptr<detail::Backend> backend_;
  std::optional<Control> control_;
  std::unique_ptr<Application> application_;
};

// Wraps a call in page script so that a rejection comes back as a value too.
inline std::string settled(std::string_view call) {
  return "try { return {ok: true, value: await " + std::string(call) +
         "}; } catch (e) { return {ok: false, value: e}; }";
}

}  // namespace framework::gtk::testing
