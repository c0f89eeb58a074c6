// The program itself on the GTK backend: its web origin is the first page server's, its folders
// are the test's, and its dashboard page is served.
#pragma once

#include <stdlib.h>

#include "context/app_context.hpp"
#include "shell/app_builder.hpp"
#include "tests/framework/backends/gtk/harness.hpp"

namespace framework::gtk::testing {

class ProgramGtkTest : public GtkTest {
 protected:
  // Starts the program after whatever environment the test has set, and waits for the main page.
  void start_program() {
    ::setenv("NEXT_PUBLIC_WEB_BASE_URL", server_->origin().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    std::filesystem::create_directories(dir_.path() / "tmp");
    ::setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
    server_->set("/dashboard/chat", {"<!doctype html><title>Dashboard</title><p>dashboard"});
    auto context = context::create_app_context();
    ASSERT_TRUE(context.has_value()) << context.error();
    start(shell::make_builder(), std::move(*context));
    wait_loaded();
  }
};

}  // namespace framework::gtk::testing
