# The libFuzzer build (BRAMBLETON_FUZZ): the whole project compiled with clang for coverage-guided
# fuzzing under AddressSanitizer and UndefinedBehaviorSanitizer, so that the targets in fuzz/ link
# the project's own libraries. scripts/fuzz and scripts/test configure it with clang 16.
if(NOT BRAMBLETON_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "BRAMBLETON_FUZZ needs clang 16 or later (CXX=clang++-16)")
endif()
if(NOT BRAMBLETON_SANITIZE)
  message(FATAL_ERROR "BRAMBLETON_FUZZ needs BRAMBLETON_SANITIZE=ON")
endif()
# Coverage for libFuzzer everywhere; the fuzz targets alone link its runtime (-fsanitize=fuzzer).
# -O1 keeps the sanitized code quick without the build time of -O2; asserts stay on.
add_compile_options(-fsanitize=fuzzer-no-link -O1)
# The build uses GCC's standard library, as the program does. libstdc++ 12 offers std::expected
# only to compilers that announce C++20 concepts at 202002L (conditionally trivial special
# members); clang 16 implements that but still announces 201907L, so the value is raised here.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
                      $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()
