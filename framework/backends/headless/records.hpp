// What the headless backend keeps of what the framework made, and of the desktop around it: the
// frames the desktop draws around windows, the documents pages show and the events delivered to
// them, and the tray menu's items. Shared by the backend and its test controls (headless.hpp).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/window.hpp"

namespace framework::headless {

// One 1920x1080 monitor at the origin, a 40-pixel bar below its work area, scale 1.
Monitor default_monitor();

// The decorations the desktop draws around a window's content (title bar, borders), in physical
// pixels. A window's outer size is its inner size plus the frame; its outer position is the
// frame's top-left corner, its inner position that plus `left` and `top`.
struct WindowFrame {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  bool operator==(const WindowFrame&) const = default;
};

// A top-level document shown in a window. Every navigation or reload makes a new one; an old one
// can no longer call, and answers meant for it are dropped.
struct Page {
  std::uint64_t id = 0;
  bool operator==(const Page&) const = default;
};

// An event as a page listener received it.
struct ReceivedEvent {
  std::string event;
  std::uint64_t event_id = 0;
  std::uint64_t handler = 0;
  nlohmann::ordered_json payload;
};

// A tray menu item as the framework made it.
struct TrayItemState {
  std::string id;
  std::string text;
  bool enabled = true;
  bool operator==(const TrayItemState&) const = default;
};

}  // namespace framework::headless
