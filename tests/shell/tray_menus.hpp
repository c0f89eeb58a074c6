// The tray menu as each of its three languages labels it, for the tray's tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/backends/headless/headless.hpp"

namespace shell::testing_support {

inline std::vector<framework::headless::TrayItemState> tray_menu(std::string_view open,
                                                                 std::string_view quit) {
  return {{"open", std::string(open), true},
          {"update", "Check for Updates\u2026", true},
          {"quit", std::string(quit), true}};
}

inline const auto kEnglishMenu = tray_menu("Open Brambleton", "Quit Brambleton");
inline const auto kSimplifiedMenu = tray_menu("\u6253\u5f00 Brambleton", "\u9000\u51fa Brambleton");
inline const auto kTraditionalMenu =
    tray_menu("\u6253\u958b Brambleton", "\u9000\u51fa Brambleton");

}  // namespace shell::testing_support
