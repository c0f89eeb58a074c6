# Which files belong to one system, by one naming rule for the whole tree: a file named
# <name>_posix.<ext> (a test <name>_posix_test.cpp) or lying under a platform/posix/ folder is the
# POSIX systems' own; one named <name>_win32.<ext> (<name>_win32_test.cpp) or lying under
# platform/win32/ is Windows's own; every other file is every system's. tools/check_layering.sh
# knows the same rule.

set(brambleton_checkout ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH brambleton_checkout)

# brambleton_system_sources(<target> <file>...): adds to <target> those of <file>... (relative to
# the current folder) that this build's system compiles.
function(brambleton_system_sources target)
  if(WIN32)
    set(other_system posix)
  else()
    set(other_system win32)
  endif()
  set(chosen "")
  foreach(file ${ARGN})
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${brambleton_checkout} OUTPUT_VARIABLE in_checkout)
    cmake_path(GET file STEM LAST_ONLY stem)
    if(NOT stem MATCHES "_${other_system}(_test)?$"
       AND NOT in_checkout MATCHES "(^|/)platform/${other_system}/")
      list(APPEND chosen ${file})
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${chosen})
endfunction()
