# Toolchain for the Windows build: 64-bit Windows programs from Debian's mingw-w64 GCC 12 (the
# posix thread model, which std::thread and std::jthread need), linked against the libraries that
# scripts/windows-deps builds into its cache, and run under Wine wherever CMake or CTest runs one.
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Every library, the C++ runtime and winpthreads included, is linked statically, so a program runs
# from any folder, under Wine as on Windows, without a DLL beside it. See docs/windows.md.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRAMBLETON_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRAMBLETON_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRAMBLETON_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRAMBLETON_MINGW_TRIPLE}-windres)

# The dependency cache (scripts/windows-deps): one folder per package and version, merged into
# sysroot/ for the build. BRAMBLETON_MINGW_CACHE moves it, as it does for the script.
if(DEFINED ENV{BRAMBLETON_MINGW_CACHE})
  set(brambleton_mingw_cache "$ENV{BRAMBLETON_MINGW_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(brambleton_mingw_cache "$ENV{XDG_CACHE_HOME}/brambleton/mingw-w64")
else()
  set(brambleton_mingw_cache "$ENV{HOME}/.cache/brambleton/mingw-w64")
endif()
set(BRAMBLETON_MINGW_SYSROOT "${brambleton_mingw_cache}/sysroot"
    CACHE PATH "Prefix holding the Windows builds of the dependencies")
# The Wine prefix the script makes is a template: each build folder runs its programs in a copy of
# its own (tests/CMakeLists.txt makes it), with a Wine server of its own, so that the end of one
# folder's test run, which stops its server, cannot end the programs of another's.
set(BRAMBLETON_WINE_TEMPLATE "${brambleton_mingw_cache}/wine"
    CACHE PATH "Wine prefix that scripts/windows-deps makes, copied into each build folder")
set(BRAMBLETON_BUILD_WINEPREFIX "${CMAKE_BINARY_DIR}/wine"
    CACHE PATH "Wine prefix in which this build's Windows programs run")
# try_compile projects read this file again: they must see the same folders (the environment below
# is the process's, shared with the main project).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRAMBLETON_MINGW_SYSROOT
     BRAMBLETON_BUILD_WINEPREFIX)

# Headers, libraries and package files come from the dependency prefix and the mingw-w64 runtime
# only, never from the build machine; programs (the build's own tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${BRAMBLETON_MINGW_SYSROOT}" /usr/${BRAMBLETON_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${BRAMBLETON_MINGW_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Static libraries: their own dependencies (Libs.private) are linked too.
set(PKG_CONFIG_ARGN --static)

# - The dependencies are static libraries: their headers must not declare DLL imports.
# - GCC 12's library implements std::stop_callback's wait (and the semaphores) with a lost-wakeup
#   fault where there is no futex; with this macro it uses a POSIX semaphore instead. It changes the
#   semaphore types' layout, so every file that uses them gets it (GoogleTest is built with this
#   file; ICU uses none of them).
set(brambleton_static_dependencies "-DCURL_STATICLIB -DU_STATIC_IMPLEMENTATION")
set(CMAKE_C_FLAGS_INIT "${brambleton_static_dependencies}")
set(CMAKE_CXX_FLAGS_INIT "${brambleton_static_dependencies} -D_GLIBCXX_USE_POSIX_SEMAPHORE=1")
# The C++ runtime too; its archive is taken from the dependency prefix first, where
# scripts/windows-deps keeps a copy mended for C++23 (std::type_info::operator== defined twice).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -L${BRAMBLETON_MINGW_SYSROOT}/lib")

# Programs CMake or CTest runs (tests, gtest_discover_tests) run under Wine, in the build folder's
# prefix, quietly and without the prompts for Wine's Mono and Gecko add-ons.
find_program(BRAMBLETON_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "WINEPREFIX=${BRAMBLETON_BUILD_WINEPREFIX}" WINEDEBUG=-all
        "WINEDLLOVERRIDES=mscoree,mshtml=" ${BRAMBLETON_WINE})
