# What the Windows cross build needs from the Debian host: the JSON library is
# header-only and is used from a copy of its headers (the host's /usr/include
# must never reach the cross compiler), and GoogleTest is built from Debian's
# sources with the cross compiler.
set(_json_src /usr/include/nlohmann)
set(_json_dst ${CMAKE_BINARY_DIR}/cross-include/nlohmann)
if(NOT EXISTS ${_json_src}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found; run scripts/install-deps.sh")
endif()
file(COPY ${_json_src}/ DESTINATION ${_json_dst})
add_library(quillet_cross_json INTERFACE)
target_include_directories(quillet_cross_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cross-include)
add_library(nlohmann_json::nlohmann_json ALIAS quillet_cross_json)

if(QUILLET_BUILD_TESTS)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# windows.h must not define min and max over the standard library's.
add_compile_definitions(NOMINMAX UNICODE _UNICODE)
