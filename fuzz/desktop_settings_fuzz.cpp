// libFuzzer target for the desktop settings file: whatever the file holds, loading it gives what
// the reader of bytes gives (the defaults for anything unreadable); settings read can always be
// written, and written settings (through the real writer, into a real file) load again as the
// same, with file bytes that are a fixed point of reading and writing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/invariant.hpp"
#include "fuzz/scratch_folder.hpp"
#include "shell/desktop_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::require;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::filesystem::path file =
      fuzz::scratch() / "vorlane.brambleton" / shell::kDesktopSettingsFileName;
  std::filesystem::create_directories(file.parent_path());

  const auto parsed = shell::parse_desktop_settings(bytes);
  fuzz::write_file(file, bytes);
  const shell::DesktopSettings loaded = shell::load_desktop_settings(file);
  require(loaded == parsed.value_or(shell::DesktopSettings{}),
          "loading the file and reading its bytes disagree");
  if (!parsed) return 0;

  const auto text = shell::serialize_desktop_settings(*parsed);
  require(text.has_value(), "settings that were read cannot be written", text ? "" : text.error());
  const auto reread = shell::parse_desktop_settings(*text);
  require(reread == parsed, "written settings read back as others", *text);
  require(shell::serialize_desktop_settings(*reread) == text, "the file text is not a fixed point");

  // The real writer, into a folder that does not exist yet.
  std::filesystem::remove_all(file.parent_path());
  const auto saved = shell::save_desktop_settings(file, *parsed);
  require(saved.has_value(), "the writer fails", saved ? "" : saved.error());
  require(fuzz::read_file(file) == *text, "the writer wrote other bytes");
  require(shell::load_desktop_settings(file) == *parsed,
          "the file written loads as other settings");
  return 0;
}
