// libFuzzer target for the update preferences file: any bytes in the file are read as preferences
// or refused with a code, exactly as the reader of bytes answers; preferences read are written
// (through the real writer, into a real file) and read again as the same, and their file text is
// a fixed point; the compact form inside the update state is the same record.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/invariant.hpp"
#include "fuzz/scratch_folder.hpp"
#include "support/json.hpp"
#include "updater/preferences.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  const std::string_view bytes = fuzz::as_text(data, size);
  static const auto running = support::parse_version("1.4.0-rc.2").value();
  const std::filesystem::path file = fuzz::scratch() / updater::kPreferencesFileName;

  // Without a file, the defaults are written and answered (once: it does not depend on the input).
  static const bool defaults_checked = [&] {
    std::filesystem::remove(file);
    const auto defaults = updater::read_update_preferences(file, running);
    require(defaults == updater::default_preferences(running),
            "a missing file is not the defaults");
    require(updater::parse_update_preferences(fuzz::read_file(file)) == defaults,
            "the defaults written read back as others");
    return true;
  }();
  (void)defaults_checked;

  const auto parsed = updater::parse_update_preferences(bytes);
  fuzz::write_file(file, bytes);
  const auto read = updater::read_update_preferences(file, running);
  require(read == parsed, "the file reader and the bytes reader disagree");
  if (!parsed) {
    require(parsed.error().code.starts_with("UPDATE_PREFERENCES_"), "a refusal without its code",
            updater::describe_update_error(parsed.error()));
    require(fuzz::read_file(file) == bytes, "an invalid file was rewritten");
    return 0;
  }

  const std::string text = updater::preferences_file_text(*parsed);
  const auto reread = updater::parse_update_preferences(text);
  require(reread == parsed, "written preferences read back as others", text);
  require(updater::preferences_file_text(*reread) == text, "the file text is not a fixed point");

  const auto written = updater::write_update_preferences(*parsed, file);
  require(written.has_value(), "the writer fails",
          written ? "" : updater::describe_update_error(written.error()));
  require(fuzz::read_file(file) == text, "the writer wrote other bytes");
  require(updater::read_update_preferences(file, running) == parsed,
          "the file written reads back as other preferences");

  std::string compact;
  updater::serialize_preferences(*parsed, compact);
  const auto state_form = support::parse_strict(compact);
  require(state_form.has_value() &&
              *state_form == support::Json::parse(updater::preferences_to_json(*parsed).dump()),
          "the compact form is another record", compact);
  return 0;
}
