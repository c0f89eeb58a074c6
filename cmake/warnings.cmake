# Warnings on and fatal for the project's own targets. The fuzz build (clang) keeps them on but not
# fatal: its purpose is to run the code, and clang warns about things GCC does not.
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
