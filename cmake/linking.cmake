# Every binary records only the shared libraries it uses, so a process loads nothing it never calls.
add_link_options(LINKER:--as-needed)

# A library the program loads when it first needs it (support/shared_library.hpp) instead of
# linking it: only its headers are used at build time, and a run maps it only if it calls it.
function(brambleton_loads_at_first_use target library)
  target_include_directories(${target} SYSTEM PRIVATE
    $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()
