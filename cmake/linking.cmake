# Every binary records only the shared libraries it uses, so a process loads nothing it never calls.
add_link_options(LINKER:--as-needed)

