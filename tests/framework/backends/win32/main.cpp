// The Win32 backend tests' entry: GoogleTest, run on a desktop of the tests' own.
#include <gtest/gtest.h>

#include "tests/framework/backends/win32/desktop.hpp"

int main(int argc, char** argv) {
  return framework::win32::testing::run_on_own_desktop(argc, argv, [&] {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  });
}
