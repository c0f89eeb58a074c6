# A cross build (Windows) runs its build tools on the build machine: tools/ is a CMake project of
# its own (the permission generator, the configuration embedder and the few libraries they link),
# configured and built natively in a folder of the cross build's own. Its programs are imported
# under the names the native build gives its own targets, so the custom commands read the same.
include(ExternalProject)

set(native_tools_dir ${PROJECT_BINARY_DIR}/native_tools)
set(native_gen_permissions ${native_tools_dir}/gen_permissions)
set(native_embed_config ${native_tools_dir}/embed_config)
ExternalProject_Add(brambleton_native_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
  BINARY_DIR ${native_tools_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${native_gen_permissions} ${native_embed_config}
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

foreach(tool gen_permissions embed_config)
  add_executable(${tool} IMPORTED GLOBAL)
  # They run as they are, never under the emulator.
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${native_${tool}}
                                           CROSSCOMPILING_EMULATOR "")
  add_dependencies(${tool} brambleton_native_tools)
endforeach()
