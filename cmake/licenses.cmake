# The open-source notices beside the program: licenses/ is refilled whenever a
# shipped binary changes, so the list matches what this build links.
if(QUILLET_PLATFORM STREQUAL "linux")
  set(_shipped quillet quillet_gui quillet_fence_native quillet_icon_extract quillet_shell_ops)
  if(TARGET quillet_gtk_ui)
    list(APPEND _shipped quillet_gtk_ui)
  endif()
  set(_files)
  foreach(t IN LISTS _shipped)
    list(APPEND _files $<TARGET_FILE:${t}>)
  endforeach()
  set(_stamp ${CMAKE_BINARY_DIR}/licenses.stamp)
  add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/collect-licenses.sh ${QUILLET_OUT} ${_files}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_shipped} ${CMAKE_SOURCE_DIR}/scripts/collect-licenses.sh
    COMMENT "Collecting the licences of linked components")
  add_custom_target(quillet_licenses ALL DEPENDS ${_stamp})
  install(DIRECTORY ${QUILLET_OUT}/licenses/ DESTINATION lib/quillet/licenses)
endif()

# The Windows program links everything statically (ldd cannot read it): the
# mingw-w64 runtime, GCC's C++ runtime and threads, and the JSON headers.
if(QUILLET_PLATFORM STREQUAL "win32")
  set(_stamp ${CMAKE_BINARY_DIR}/licenses.stamp)
  add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -E env "QUILLET_COMPILED_IN=mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-posix-runtime"
            ${CMAKE_SOURCE_DIR}/scripts/collect-licenses.sh ${QUILLET_OUT}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/collect-licenses.sh
    COMMENT "Collecting the licences of the statically linked components")
  add_custom_target(quillet_licenses DEPENDS ${_stamp})
  add_dependencies(quillet quillet_licenses)
endif()
