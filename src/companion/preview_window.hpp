// The file-preview window: a page of the main or hub window hands one file over
// (`open_file_preview`), the preview page reads it back (`read_file_preview`) and closes itself
// (`close_file_preview`). The file is held in memory only, one at a time, in `PreviewState`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/pixels.hpp"
#include "framework/app.hpp"
#include "page_calls/result.hpp"
#include "support/json.hpp"
#include "support/poison_mutex.hpp"
#include "support/url.hpp"

namespace companion {

inline constexpr std::string_view kPreviewInvalidFile = "PREVIEW_INVALID_FILE";
inline constexpr std::string_view kPreviewInvalidData = "PREVIEW_INVALID_DATA";
inline constexpr std::string_view kPreviewFileTooLarge = "PREVIEW_FILE_TOO_LARGE";
inline constexpr std::string_view kPreviewStateUnavailable = "PREVIEW_STATE_UNAVAILABLE";
inline constexpr std::string_view kPreviewFileUnavailable = "PREVIEW_FILE_UNAVAILABLE";
inline constexpr std::string_view kMainMonitorNotFound = "Main window monitor was not found";
inline constexpr std::string_view kNoMonitorForPreview = "No monitor is available for preview";
inline constexpr std::string_view kMainDefaultsNotFound = "Main window defaults were not found";
inline constexpr std::string_view kPreviewTitleSuffix = " · Brambleton";

// Largest file, decoded, and the longest Base64 text that can carry it (whole groups).
inline constexpr std::size_t kMaxPreviewBytes = 33554432;
inline constexpr std::size_t kMaxPreviewBase64 = 44739244;

// The file as the page hands it over and reads it back; every field is UTF-8 text.
struct PreviewFile {
  std::string id;
  std::string account_id;  // "accountId"
  std::string name;
  std::string description;
  std::string mime_type;  // "mimeType"
  std::string base64;
  bool operator==(const PreviewFile&) const = default;
};

// The `file` argument: an object with the six keys (others ignored), or an array of six strings
// in field order. Answers the record, or the reader's detail for the argument failure.
page_calls::CommandResult<PreviewFile> read_preview_file(const support::Json& value);
// Keys in declaration order: id, accountId, name, description, mimeType, base64.
support::OrderedJson to_json(const PreviewFile& file);

struct PreviewEntry {
  PreviewFile file;
  std::string opener;  // label of the window whose page handed the file over
};

// Managed state, registered empty at setup. The lock is held only to replace, take or copy the
// entry, never across a window operation.
struct PreviewState {
  support::PoisonMutex<std::optional<PreviewEntry>> entry;
};

// The commands' bodies (arguments already extracted).
page_calls::CommandResult<> open_file_preview(framework::App& app, const framework::Window& window,
                                              PreviewFile file);
page_calls::CommandResult<support::OrderedJson> read_file_preview(const framework::Window& window,
                                                                  PreviewState& state,
                                                                  std::string_view id);
page_calls::CommandResult<> close_file_preview(const framework::App& app,
                                               const framework::Window& window);

// The teardown: forgets the file, destroys the preview window and, with `restore_focus`, brings
// the opener's window (else the main one) forward. Never fails; window errors are dropped.
void close_preview_window(const framework::App& app, bool restore_focus);

// The preview window's navigation handler: only its own page on the bound URL's origin (any query
// or fragment).
bool allow_preview_navigation(const support::Url& bound, const support::Url& target);

// --- The window step and its arithmetic --------------------------------------------------------

// "<last piece of name split at / and \>" + " · Brambleton".
std::string preview_title(std::string_view name);

// The first template labelled exactly "main", or nothing.
const framework::WindowConfig* find_main_window_config(
    const std::vector<framework::WindowConfig>& templates);

// Centres a window of `width` × `height` over `main`, kept inside `work_area` (its top-left edge
// wins when it does not fit).
framework::PhysicalPosition center_over_main(const Rect& main, const Rect& work_area, double width,
                                             double height);

// Sizes of a new preview window from the main template and the monitor.
struct PreviewSizes {
  std::uint32_t height_physical = 0;  // Hp: the outer height it ends up with
  double width = 0;                   // logical inner size
  double height = 0;
  double min_width = 0;  // logical least inner size
  double min_height = 0;
};
PreviewSizes preview_sizes(const framework::WindowConfig& main_template,
                           const framework::Monitor& monitor);

// Builds or reuses the preview window for `url`, sizes and centres it over the main window and
// brings it forward; answers the first failure's text.
page_calls::CommandResult<> present_preview_window(framework::App& app, const support::Url& url,
                                                   const std::string& title);

}  // namespace companion
