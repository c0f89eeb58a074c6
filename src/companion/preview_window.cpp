// The file-preview hand-over, its teardown and the preview window itself.
#include "companion/preview_window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "companion/pixels.hpp"
#include "page_calls/access.hpp"
#include "page_calls/browser_links.hpp"
#include "page_calls/page_bridge.hpp"
#include "page_calls/web_url.hpp"
#include "page_calls/window_focus.hpp"
#include "support/base64.hpp"

namespace companion {
namespace {

using framework::Monitor;
using framework::PhysicalPosition;
using framework::PhysicalSize;
using framework::Window;
using page_calls::CommandResult;
using page_calls::from_framework;

// Taken off the height of a new window, and the least width and height when the template has none.
constexpr double kHeightAllowance = 40;
constexpr double kDefaultMinWidth = 640;
constexpr double kDefaultMinHeight = 480;

// One row per key of the JSON form: the pointer to member lets reading, bounds checking and
// writing all walk the same table, so a new field needs one row here and one member in
// PreviewFile.
struct Field {
  std::string_view name;
  std::string PreviewFile::*member;
  std::size_t min_bytes;
  std::size_t max_bytes;
};

// Declaration order, which is also the JSON order and the array form's order.
constexpr std::array<Field, 6> kFields{{
    {"id", &PreviewFile::id, 1, 128},
    {"accountId", &PreviewFile::account_id, 1, 256},
    {"name", &PreviewFile::name, 1, 4096},
    {"description", &PreviewFile::description, 0, 8192},
    {"mimeType", &PreviewFile::mime_type, 0, 256},
    {"base64", &PreviewFile::base64, 0, kMaxPreviewBase64},
}};

// Shared by the object and array forms, so a value of the wrong type gives the same text in both.
std::string expected_string(const support::Json& value) {
  return "invalid type: " + support::describe_value(value) + ", expected a string";
}

// Counts bytes of UTF-8, not characters, with both bounds inclusive: an empty description passes,
// an empty id fails, and a name of 4097 bytes fails.
bool within_bounds(const PreviewFile& file) {
  return std::ranges::all_of(kFields, [&](const Field& field) {
    const std::size_t bytes = (file.*field.member).size();
    return bytes >= field.min_bytes && bytes <= field.max_bytes;
  });
}

CommandResult<Rect> outer_rect(const Window& window) {
  auto position = window.outer_position();
  if (!position) return std::unexpected(position.error().message);
  auto size = window.outer_size();
  if (!size) return std::unexpected(size.error().message);
  return to_rect(*position, *size);
}

Rect work_area(const Monitor& monitor) {
  return to_rect(monitor.work_area_position, monitor.work_area_size);
}

// Centres `preview` over `main` within `area` at the preview's current outer size.
CommandResult<> center_preview(const Window& preview, const Rect& main, const Rect& area) {
  // Measured here, not passed in, so a caller must finish restoring or resizing the window before
  // it centres it.
  auto size = from_framework(preview.outer_size());
  if (!size) return std::unexpected(size.error());
  return from_framework(
      preview.set_position(center_over_main(main, area, size->width, size->height)));
}

// Points the existing window at the new file's URL and moves it over the main window without
// resizing it. The first failing step ends the sequence, and open_file_preview then tears the
// window down.
CommandResult<> reuse_preview_window(const framework::App& app, const Window& preview,
                                     const support::Url& url, const std::string& title) {
  if (auto titled = from_framework(preview.set_title(title)); !titled) return titled;
  if (auto moved = from_framework(preview.navigate(url)); !moved) return moved;
  // Shown and restored before it is centred on the main window's monitor, focused once in place.
  if (auto shown = from_framework(preview.show()); !shown) return shown;
  // Must come before center_preview, which reads the outer size and should see that of the
  // restored window.
  if (auto restored = from_framework(preview.unminimize()); !restored) return restored;

  auto main = app.get_window(page_calls::kMainWindowLabel);
  if (!main) return std::unexpected(std::string(page_calls::kMainWindowNotFound));
  // Only the main window's own monitor: the preview follows the main window there.
  auto monitor = from_framework(main->current_monitor());
  // Two layers: the outer result says whether the query worked, the inner optional whether the
  // main window is on a monitor at all. Each has its own error text.
  if (!monitor) return std::unexpected(monitor.error());
  if (!*monitor) return std::unexpected(std::string(kMainMonitorNotFound));
  auto main_rect = outer_rect(*main);
  if (!main_rect) return std::unexpected(main_rect.error());
  if (auto centred = center_preview(preview, *main_rect, work_area(**monitor)); !centred) {
    return centred;
  }
  return from_framework(preview.set_focus());
}

// Settles monitor, main rectangle and sizes first, then builds the window hidden, moves it to the
// chosen monitor, corrects its height by the measured frame, centres it and brings it forward. A
// failure before the build leaves no window behind; a later one relies on the caller's teardown.
CommandResult<> build_preview_window(framework::App& app, const support::Url& url,
                                     const std::string& title) {
  auto main = app.get_window(page_calls::kMainWindowLabel);
  if (!main) return std::unexpected(std::string(page_calls::kMainWindowNotFound));
  auto current = from_framework(main->current_monitor());
  auto primary = from_framework(main->primary_monitor());
  // Either query failing stops the build, even if the other found a monitor. The primary monitor
  // stands in only when the current one is reported as absent.
  if (!current) return std::unexpected(current.error());
  if (!primary) return std::unexpected(primary.error());
  // Refers to the optional inside one of the two locals above, so both must outlive its use.
  const std::optional<Monitor>& chosen = *current ? *current : *primary;
  if (!chosen) return std::unexpected(std::string(kNoMonitorForPreview));
  const Rect area = work_area(*chosen);

  auto main_rect = outer_rect(*main);
  if (!main_rect) return std::unexpected(main_rect.error());
  // The template is looked up by label in the configuration, not read from the live main window,
  // so a main window the user has resized does not change the preview's size.
  const auto* main_template = find_main_window_config(app.config().windows);
  if (main_template == nullptr) return std::unexpected(std::string(kMainDefaultsNotFound));
  const PreviewSizes sizes = preview_sizes(*main_template, *chosen);

  framework::WindowConfig config;
  config.label = std::string(page_calls::kPreviewWindowLabel);
  config.url = {framework::WebviewUrl::Kind::external, url.href()};
  config.title = title;
  // Stays hidden while it is moved and resized below, so the intermediate positions and sizes are
  // not seen.
  config.visible = false;
  config.width = sizes.width;
  config.height = sizes.height;
  config.min_width = sizes.min_width;
  config.min_height = sizes.min_height;
  auto built = framework::WebviewWindowBuilder(app, std::move(config))
                   .initialization_script(std::string(page_calls::kPageBridgeScript))
                   .on_navigation([bound = url](const support::Url& target) {
                     // Holds its own copy of the URL because the handler outlives this call. The
                     // window may be reused for another file: its URL differs only in the query,
                     // which is not compared, so the first URL still serves as the bound.
                     return allow_preview_navigation(bound, target);
                   })
                   .on_new_window([handle = app](const support::Url& target) {
                     return page_calls::open_external_if_web(handle, target);
                   })
                   .build();
  if (!built) return std::unexpected(built.error().message);
  const Window& preview = *built;

  // Goes to the chosen monitor's corner before anything is measured, so that the sizes read next
  // belong to that monitor's scale factor and not to wherever the window first opened.
  if (auto placed = from_framework(
          preview.set_position({round_to_position(area.left), round_to_position(area.top)}));
      !placed) {
    return placed;
  }
  auto outer = from_framework(preview.outer_size());
  if (!outer) return std::unexpected(outer.error());
  auto inner = from_framework(preview.inner_size());
  if (!inner) return std::unexpected(inner.error());
  // The frame's height, so that the outer height becomes Hp.
  const std::uint32_t frame = outer->height > inner->height ? outer->height - inner->height : 0;
  // With an outer height of 798 and an inner one of 760 the frame is 38; for a wanted 800 the
  // content gets 762. The comparison guards the unsigned subtraction, which would wrap to a huge
  // height if the frame were the larger.
  const std::uint32_t content_height =
      sizes.height_physical > frame ? sizes.height_physical - frame : 0;
  // Only the height changes; the width stays as built. At least one pixel of content remains even
  // when the frame takes up the whole wanted height.
  if (auto sized = from_framework(preview.set_size({inner->width, std::max(content_height, 1U)}));
      !sized) {
    return sized;
  }
  // Has to follow the resize, since the centre depends on the final outer height.
  if (auto centred = center_preview(preview, *main_rect, area); !centred) return centred;
  return page_calls::bring_forward(preview, page_calls::OnFailure::stop,
                                   page_calls::Unminimize::no);
}

}  // namespace

// --- The file record ---------------------------------------------------------------------------

CommandResult<PreviewFile> read_preview_file(const support::Json& value) {
  PreviewFile file;
  if (value.is_object()) {
    // Types are checked for all present keys before any missing key is reported: an object with a
    // numeric name and no id fails on the number, not on the id.
    for (const auto& field : kFields) {
      auto it = value.find(std::string(field.name));
      if (it != value.end() && !it->is_string()) return std::unexpected(expected_string(*it));
    }
    for (const auto& field : kFields) {
      auto it = value.find(std::string(field.name));
      if (it == value.end()) {
        return std::unexpected("missing field `" + std::string(field.name) + "`");
      }
      file.*field.member = it->get<std::string>();
    }
    return file;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      // Elements are checked in order, so the first problem wins: two strings and nothing more
      // give "invalid length 2", while a string followed by a number fails on the number's type.
      if (i == value.size()) {
        return std::unexpected("invalid length " + std::to_string(i) +
                               ", expected struct PreviewFile with 6 elements");
      }
      if (!value[i].is_string()) return std::unexpected(expected_string(value[i]));
      file.*kFields[i].member = value[i].get<std::string>();
    }
    // Reached only once the first six elements are strings; a seventh gives "invalid length 7".
    // Unlike extra object keys, extra elements are refused.
    if (value.size() > kFields.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected fewer elements in array");
    }
    return file;
  }
  return std::unexpected("invalid type: " + support::describe_value(value) +
                         ", expected struct PreviewFile");
}

support::OrderedJson to_json(const PreviewFile& file) {
  support::OrderedJson json = support::OrderedJson::object();
  // The ordered JSON type keeps insertion order, so the table's order becomes the key order.
  for (const auto& field : kFields) json[std::string(field.name)] = file.*field.member;
  return json;
}

// --- The commands ------------------------------------------------------------------------------

CommandResult<> open_file_preview(framework::App& app, const framework::Window& window,
                                  PreviewFile file) {
  if (auto allowed = page_calls::ensure_hub_access(window); !allowed) return allowed;
  // Runs before the decoding, so the length of the Base64 text is already capped when it is
  // decoded.
  if (!within_bounds(file)) return std::unexpected(std::string(kPreviewInvalidFile));
  {
    // Decoded only to prove the text canonical and to measure it; the bytes go at once.
    auto decoded = support::base64_decode(file.base64);
    if (!decoded) return std::unexpected(std::string(kPreviewInvalidData));
    // The text bound alone is not enough: 44739244 characters are 11184811 groups, which decode
    // without padding to 33554433 bytes, one more than allowed.
    if (decoded->size() > kMaxPreviewBytes) {
      return std::unexpected(std::string(kPreviewFileTooLarge));
    }
  }

  auto page = page_calls::web_base_url(page_calls::kPreviewPagePath);
  if (!page) return std::unexpected(page.error());
  // The id is free text from the page, so it is encoded to stay a single query value: "a&b"
  // becomes "a%26b" and cannot start a second parameter.
  auto url = page->join("?id=" + support::form_urlencode(file.id));
  if (!url) return std::unexpected(std::string(support::message(url.error())));
  // Built while the name is still here; the record is moved into the state further down.
  const std::string title = preview_title(file.name);

  auto* state = app.try_state<PreviewState>();
  if (state == nullptr) return std::unexpected(std::string(kPreviewStateUnavailable));
  {
    // The file is stored, replacing any earlier one, before the window is navigated, so the page
    // finds it when it asks. The block frees the lock before the window step, whose failure path
    // takes the same lock in close_preview_window.
    auto entry = state->entry.lock();
    if (entry.poisoned()) return std::unexpected(std::string(kPreviewStateUnavailable));
    *entry = PreviewEntry{.file = std::move(file), .opener = window.label()};
  }

  // On failure neither the file nor a half-prepared window stays behind; a reused window goes too.
  // Focus is left alone, and the caller gets the text of the step that failed.
  if (auto presented = present_preview_window(app, *url, title); !presented) {
    close_preview_window(app, false);
    return presented;
  }
  return {};
}

CommandResult<support::OrderedJson> read_file_preview(const framework::Window& window,
                                                      PreviewState& state, std::string_view id) {
  if (auto allowed = page_calls::ensure_preview_access(window); !allowed) {
    return std::unexpected(allowed.error());
  }
  auto entry = state.entry.lock();
  if (entry.poisoned()) return std::unexpected(std::string(kPreviewStateUnavailable));
  // The id must match the file now held, so a page still showing an earlier file is refused once
  // another has replaced it. The entry is tested for presence first, as it is empty before the
  // first hand-over and after a teardown.
  if (!*entry || (*entry)->file.id != id) {
    return std::unexpected(std::string(kPreviewFileUnavailable));
  }
  // Copied out under the lock and left in place, so the page can read the same file again, for
  // instance after a reload.
  return to_json((*entry)->file);
}

CommandResult<> close_file_preview(const framework::App& app, const framework::Window& window) {
  if (auto allowed = page_calls::ensure_preview_access(window); !allowed) return allowed;
  close_preview_window(app, true);
  return {};
}

void close_preview_window(const framework::App& app, bool restore_focus) {
  std::optional<std::string> opener;
  if (auto* state = app.try_state<PreviewState>()) {
    auto entry = state->entry.lock();
    // A broken lock leaves the entry where it is; the window goes all the same.
    if (!entry.poisoned() && *entry) {
      // The label is moved out before the reset destroys the entry that owns it; it is needed
      // below to choose the window to bring forward.
      opener = std::move((*entry)->opener);
      entry->reset();
    }
  }
  if (auto preview = app.get_window(page_calls::kPreviewWindowLabel)) (void)preview->destroy();
  if (!restore_focus) return;

  std::optional<Window> target;
  // The opener may have been closed since the hand-over, or no entry was held; in both cases the
  // main window takes its place.
  if (opener) target = app.get_window(*opener);
  if (!target) target = app.get_window(page_calls::kMainWindowLabel);
  if (!target) return;
  (void)page_calls::bring_forward(*target, page_calls::OnFailure::carry_on,
                                  page_calls::Unminimize::no);
}

bool allow_preview_navigation(const support::Url& bound, const support::Url& target) {
  return page_calls::matches_web_origin(target, bound) &&
         target.path() == page_calls::kPreviewPagePath;
}

// --- The window step ---------------------------------------------------------------------------

std::string preview_title(std::string_view name) {
  // For "reports/2024\q1.pdf" the last separator of either kind is the backslash, leaving
  // "q1.pdf". A name ending in a separator leaves an empty piece, so the title is the suffix
  // alone.
  const auto separator = name.find_last_of("/\\");
  const auto piece = separator == std::string_view::npos ? name : name.substr(separator + 1);
  return std::string(piece) + std::string(kPreviewTitleSuffix);
}

const framework::WindowConfig* find_main_window_config(
    const std::vector<framework::WindowConfig>& templates) {
  auto found = std::ranges::find_if(templates, [](const framework::WindowConfig& config) {
    return config.label == page_calls::kMainWindowLabel;
  });
  // Points into the caller's vector, so it is valid only while that vector is neither changed nor
  // destroyed.
  return found == templates.end() ? nullptr : &*found;
}

PhysicalPosition center_over_main(const Rect& main, const Rect& work_area, double width,
                                  double height) {
  // One axis at a time: a main window at 100 of length 1000 and a preview of length 600 give 100 +
  // 400 * 0.5 = 300. In an area from 0 to 1920 the result is held to 0 … 1320.
  const auto axis = [](double main_start, double main_length, double area_start, double area_length,
                       double length) {
    double p = main_start + (main_length - length) * 0.5;
    p = std::fmax(p, area_start);  // a NaN becomes the area's edge
    // The inner maximum stops the upper limit from falling below the area's start, so a preview
    // longer than the area begins at that start.
    p = std::fmin(p, area_start + std::fmax(area_length - length, 0.0));
    return round_to_position(p);
  };
  return {axis(main.left, main.width, work_area.left, work_area.width, width),
          axis(main.top, main.height, work_area.top, work_area.height, height)};
}

// Example: a 1440 × 900 template at scale 1.5 on a 1920 × 1040 work area. The height is min(1040,
// 1350) = 1040 physical, or about 693.3 logical, less 40 is 653.3; the width is min(1440, 1280) =
// 1280.
PreviewSizes preview_sizes(const framework::WindowConfig& main_template, const Monitor& monitor) {
  const double scale = monitor.scale_factor;
  PreviewSizes sizes;
  sizes.height_physical =
      std::min(monitor.work_area_size.height, round_to_size(main_template.height * scale));
  sizes.width = std::fmin(main_template.width, to_logical(monitor.work_area_size.width, scale));
  // Held to at least 1, as a very low work area could otherwise make the height zero or negative.
  sizes.height = std::fmax(to_logical(sizes.height_physical, scale) - kHeightAllowance, 1.0);
  // The least size is capped by the size itself, so on a small monitor the window is never asked
  // to be smaller than its own minimum.
  sizes.min_width = std::fmin(main_template.min_width.value_or(kDefaultMinWidth), sizes.width);
  sizes.min_height = std::fmin(main_template.min_height.value_or(kDefaultMinHeight), sizes.height);
  return sizes;
}

CommandResult<> present_preview_window(framework::App& app, const support::Url& url,
                                       const std::string& title) {
  // The label decides between the two paths. A reused window keeps its current size; preview_sizes
  // applies only to a new one.
  if (auto preview = app.get_window(page_calls::kPreviewWindowLabel)) {
    return reuse_preview_window(app, *preview, url, title);
  }
  return build_preview_window(app, url, title);
}

}  // namespace companion
