// Package folders as the update component's download leaves them, old or new, for the tests of
// the sweep that removes what earlier runs left.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/fixtures/file_age.hpp"
#include "tests/fixtures/file_bytes.hpp"

namespace framework::sweep_testing {

// A folder as a package download makes it: the owner's alone, the installer file in it.
inline void package_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  fixtures::write_file(folder / "brambleton-installer", "installer");
}

// The last change of `path` itself (not a link's target) moved `age` into the past.
inline void age_by(const std::filesystem::path& path, std::chrono::seconds age) {
  ASSERT_TRUE(fixtures::age_by(path, age)) << path;
}

}  // namespace framework::sweep_testing
