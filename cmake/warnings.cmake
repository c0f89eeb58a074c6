# Warnings on for the project's own targets (those that link brambleton_warnings), and fatal unless
# BRAMBLETON_WARNINGS_AS_ERRORS is off: scripts/fuzz turns it off for the fuzz build (clang), whose
# purpose is to run the code and whose compiler warns about things GCC does not.
option(BRAMBLETON_WARNINGS_AS_ERRORS "Make the project's warnings errors" ON)
add_library(brambleton_warnings INTERFACE)
target_compile_options(brambleton_warnings INTERFACE
  -Wall -Wextra -Wpedantic $<$<BOOL:${BRAMBLETON_WARNINGS_AS_ERRORS}>:-Werror>
  -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough
  # GCC 12 at -O2/-O3 reports false overlaps inside std::string's operator+ (its -Wrestrict),
  # so that one is kept off; clang has no such warning.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
