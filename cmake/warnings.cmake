# Warnings on and fatal for the project's own targets.
add_library(brambleton_warnings INTERFACE)
target_compile_options(brambleton_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough
  # GCC 12 at -O2/-O3 reports false overlaps inside std::string's operator+ (its -Wrestrict),
  # so that one is kept off.
  -Wno-restrict)
