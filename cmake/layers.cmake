# The layers' include roots, and the table of what each layer may include, both drawn from the
# link lines: a layer's files may include the folders of the layer libraries its library links,
# directly or through their public links, and the compiler finds no other layer's headers.

# brambleton_layer(<target> <folder> [ROOT <source folder> [PUBLIC_HEADERS <header>...]]): the
# library (or program) <target> holds the layer <folder>. With ROOT, it gets an include root in the
# build tree holding only a link named <folder> to <source folder>, so that "<folder>/x.hpp"
# resolves for it and for what links it publicly, and for nothing else. With PUBLIC_HEADERS (paths
# below <source folder>), that root is the target's alone, and what links it sees another root that
# holds links to those headers only: a file of what links it that names any other header of the
# folder does not compile.
function(brambleton_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "ROOT" "PUBLIC_HEADERS")
  if(arg_ROOT)
    set(root ${PROJECT_BINARY_DIR}/include_roots/${folder})
    brambleton_link(${root}/${folder} ${arg_ROOT})
    if(arg_PUBLIC_HEADERS)
      set(public_root ${PROJECT_BINARY_DIR}/include_roots/${target})
      set(wanted "")
      foreach(header ${arg_PUBLIC_HEADERS})
        brambleton_link(${public_root}/${folder}/${header} ${arg_ROOT}/${header})
        list(APPEND wanted ${public_root}/${folder}/${header})
      endforeach()
      # A header no longer public loses its link.
      file(GLOB_RECURSE present LIST_DIRECTORIES false ${public_root}/*)
      foreach(link ${present})
        if(NOT link IN_LIST wanted)
          file(REMOVE ${link})
        endif()
      endforeach()
      target_include_directories(${target} PRIVATE ${root} PUBLIC ${public_root})
    else()
      target_include_directories(${target} PUBLIC ${root})
    endif()
  endif()
  set_property(TARGET ${target} PROPERTY BRAMBLETON_LAYER ${folder})
  set_property(GLOBAL APPEND PROPERTY BRAMBLETON_LAYER_TARGETS ${target})
endfunction()

# brambleton_link(<link> <target>): <link> is a symbolic link to <target>, made again when the
# checkout has moved.
function(brambleton_link link points_to)
  set(now "")
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} now)
  endif()
  if(NOT now STREQUAL points_to)
    file(REMOVE ${link})
    cmake_path(GET link PARENT_PATH folder)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${points_to} ${link} SYMBOLIC)
  endif()
endfunction()

# The targets `target` takes usage requirements (include roots) from: what it links, and what
# those link publicly, all the way down.
function(brambleton_linked_targets target out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  set(seen "")
  while(queue)
    list(POP_FRONT queue next)
    # A private link of a static library travels as $<LINK_ONLY:...>: it links, it gives nothing.
    if(next MATCHES "^\\$<" OR NOT TARGET ${next} OR next IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${next})
    get_target_property(public ${next} INTERFACE_LINK_LIBRARIES)
    if(public)
      list(APPEND queue ${public})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Writes <file>: for each layer, "<folder>: <the layer folders it may include>" (besides its own),
# read by tools/check_layering.sh.
function(brambleton_write_layer_table file)
  get_property(targets GLOBAL PROPERTY BRAMBLETON_LAYER_TARGETS)
  set(folders "")
  foreach(target ${targets})
    get_target_property(folder ${target} BRAMBLETON_LAYER)
    list(APPEND folders ${folder})
    brambleton_linked_targets(${target} linked)
    foreach(other ${linked})
      get_target_property(other_folder ${other} BRAMBLETON_LAYER)
      if(other_folder AND NOT other_folder STREQUAL folder)
        list(APPEND reach_${folder} ${other_folder})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(table "# What each layer may include besides its own folder, from the link lines. Written by\n")
  string(APPEND table "# CMake (cmake/layers.cmake); do not edit.\n")
  foreach(folder ${folders})
    set(reach ${reach_${folder}})
    if(reach)
      list(REMOVE_DUPLICATES reach)
      list(SORT reach)
    endif()
    list(JOIN reach " " reach)
    string(APPEND table "${folder}: ${reach}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${table}" @ONLY)
endfunction()
