// `desktop_info`: tells a page it runs in the desktop program, and which one.
#pragma once

#include "framework/app.hpp"
#include "page_calls/result.hpp"
#include "support/json.hpp"

namespace shell {

inline constexpr std::uint32_t kUpdaterProtocolVersion = 1;

// The DesktopInfo record, keys in their published order.
support::OrderedJson desktop_info_record(const framework::PackageInfo& package);

// Runs the caller check that matches the window's label, then answers the record.
page_calls::CommandResult<support::OrderedJson> desktop_info(const framework::App& app,
                                                             const framework::Window& window);

}  // namespace shell
