// libFuzzer target for the hub window's geometry file: any bytes are read as a geometry or
// refused, and the saved width the program loads from the file is the width read; a geometry read
// is written and read again as the same numbers (the writer's null stands for a number that is
// not finite, which the reader refuses), and the file text is a fixed point.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "companion/hub_window.hpp"
#include "fuzz/invariant.hpp"
#include "fuzz/scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using fuzz::require;

bool same_number(double a, double b) {
  return a == b && std::signbit(a) == std::signbit(b);
}

bool same(const companion::Geometry& a, const companion::Geometry& b) {
  return same_number(a.x, b.x) && same_number(a.y, b.y) && same_number(a.width, b.width) &&
         same_number(a.height, b.height);
}

bool is_finite(const companion::Geometry& g) {
  return std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.width) &&
         std::isfinite(g.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::filesystem::path folder = fuzz::scratch();
  const std::filesystem::path file = folder / companion::kHubGeometryFileName;

  const auto parsed = companion::parse_geometry(bytes);
  fuzz::write_file(file, bytes);
  const auto width = companion::load_saved_hub_width(folder);
  require(width.has_value() == parsed.has_value() && (!width || same_number(*width, parsed->width)),
          "the saved width is not the width read");
  if (!parsed) return 0;

  const std::string text = companion::serialize_geometry(*parsed);
  const auto reread = companion::parse_geometry(text);
  if (!is_finite(*parsed)) {
    require(!reread.has_value(), "a geometry with null reads back", text);
    return 0;
  }
  require(reread.has_value() && same(*reread, *parsed), "a geometry reads back otherwise", text);
  require(companion::serialize_geometry(*reread) == text, "the file text is not a fixed point");

  // As the program saves it.
  require(support::atomic_replace(file, text).has_value(), "the file cannot be replaced");
  const auto saved_width = companion::load_saved_hub_width(folder);
  require(saved_width.has_value() && same_number(*saved_width, parsed->width),
          "the width saved loads as another");
  return 0;
}
