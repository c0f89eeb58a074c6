// A window manager for the GTK backend's end-to-end tests of frames and placement. Xlib's macros
// come with it, so a test includes this header after every other.
#pragma once

#include <gdk/gdkx.h>  // and with it Xlib

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/framework/backends/gtk/fixtures.hpp"

namespace framework::gtk::testing {

// A window manager on the virtual display (openbox, which draws frames and tells them through
// _NET_FRAME_EXTENTS, also to windows not shown yet), for tests of frames and placement. Start it
// before GTK opens the display: GDK looks for a window manager when it opens it.
class WindowManager {
 public:
  static WindowManager& instance() {
    static WindowManager manager;
    return manager;
  }
  bool running() const { return pid_ > 0; }
  const std::string& problem() const { return problem_; }

  ~WindowManager() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  WindowManager() {
    if (!VirtualDisplay::instance().running()) {
      problem_ = "no virtual display";
      return;
    }
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, "openbox", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      problem_ = "openbox cannot start (is the openbox package installed?)";
      return;
    }
    pid_ = pid;
    // Ready once it has claimed the screen and named itself on the root window.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!announced()) {
      if (std::chrono::steady_clock::now() > until || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        problem_ = "openbox did not start managing the display";
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Whether the root window names a window manager that takes frame-extents requests.
  static bool announced() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    bool found = false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, XDefaultRootWindow(display), check, 0, 1, False,
                           AnyPropertyType, &type, &format, &items, &remaining, &data) == 0 &&
        items == 1) {
      XFree(data);
      data = nullptr;
      if (XGetWindowProperty(display, XDefaultRootWindow(display), supported, 0, 4096, False,
                             AnyPropertyType, &type, &format, &items, &remaining, &data) == 0 &&
          format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        found = std::find(atoms, atoms + items, request) != atoms + items;
      }
    }
    if (data != nullptr) XFree(data);
    XCloseDisplay(display);
    return found;
  }

  pid_t pid_ = 0;
  std::string problem_;
};

}  // namespace framework::gtk::testing
