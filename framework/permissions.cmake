# The permission vocabulary and its resolver, shared by the framework's authority and the build's
# permission generator (tools/), and the tables the generator writes it out as. A file of its own
# so that the tools' build on its own (tools/CMakeLists.txt) takes the library without the rest of
# the framework.
add_library(brambleton_permissions STATIC ${CMAKE_CURRENT_LIST_DIR}/permissions.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/permission_table.cpp)
brambleton_layer(brambleton_permissions framework ROOT ${CMAKE_CURRENT_LIST_DIR}
                 PUBLIC_HEADERS permissions.hpp permission_table.hpp)
target_link_libraries(brambleton_permissions
  PUBLIC nlohmann_json::nlohmann_json
  PRIVATE brambleton_warnings)
