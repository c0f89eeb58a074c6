// A channel manifest that passes every rule on both channels (a release `version` for stable),
// its packages under `base`.
#pragma once

#include <string>
#include <string_view>

#include "support/json.hpp"

namespace updater::testing_support {

// Needs a `base` without a trailing slash, since the path adds its own: base "B", version "1.4.0"
// and file "x.zip" give "B/releases/v1.4.0/x.zip".
inline std::string sample_package_url(std::string_view base, std::string_view version,
                                      std::string_view file) {
  return std::string(base) + "/releases/v" + std::string(version) + "/" + std::string(file);
}

// `version` reaches the "version" key and the folder of each package URL, but the file names stay
// fixed, so the Windows one reads 1.4.0 whatever is passed. ReleaseServer::package_path builds the
// same Windows address from its own constants; change a name or the folder layout in both places.
inline support::Json sample_manifest(std::string_view base, std::string_view version = "1.4.0") {
  const auto entry = [&](std::string_view file, std::string_view signature) {
    return support::Json{{"url", sample_package_url(base, version, file)},
                         {"signature", signature}};
  };
  return support::Json{
      {"version", version},
      {"notes", "Faster start-up."},
      {"pub_date", "2025-01-31T09:30:00Z"},
      {"platforms",
       {{"darwin-aarch64", entry("Brambleton_aarch64.app.tar.gz", "c2lnLWE=")},
        {"darwin-x86_64", entry("Brambleton_x64.app.tar.gz", "c2lnLWI=")},
        {"windows-x86_64", entry("Brambleton_1.4.0_x64-setup.exe", "c2lnLWM=")},
        {"linux-x86_64", entry("brambleton_amd64.AppImage", "c2lnLWQ=")}}},
      {"brambleton",
       {{"schemaVersion", 1}, {"distribution", "active"}, {"revision", 7}, {"reason", ""}}},
  };
}

}  // namespace updater::testing_support
