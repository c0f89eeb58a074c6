# A cross build (Windows) runs its build tools on the build machine: the permission generator and
# the configuration embedder come from a native build of this same tree (tests off, no desktop
# backend; only these two targets and what they link), made inside the cross build's folder. They
# are imported under the names the native build gives its own targets, so the custom commands read
# the same.
include(ExternalProject)

set(host_tools_dir ${PROJECT_BINARY_DIR}/host_tools)
set(host_gen_permissions ${host_tools_dir}/framework/gen_permissions)
set(host_embed_config ${host_tools_dir}/src/embed_config)
ExternalProject_Add(brambleton_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${host_tools_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE= -DBRAMBLETON_TESTS=OFF -DBRAMBLETON_GTK=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target gen_permissions embed_config
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${host_gen_permissions} ${host_embed_config}
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

foreach(tool gen_permissions embed_config)
  add_executable(${tool} IMPORTED GLOBAL)
  # They run as they are, never under the emulator.
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${host_${tool}}
                                           CROSSCOMPILING_EMULATOR "")
  add_dependencies(${tool} brambleton_host_tools)
endforeach()
