# Pages, rule documents and images ship beside the executable. Copy them into the
# build output on every build so a change to a page needs no reconfigure.
set(QUILLET_RESOURCE_DIRS html architecture 格式範本)
set(_stamps)
foreach(dir IN LISTS QUILLET_RESOURCE_DIRS)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*)
  string(MAKE_C_IDENTIFIER "${dir}" _id)
  set(_stamp ${CMAKE_BINARY_DIR}/resources_${_id}.stamp)
  add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUILLET_OUT}/${dir}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/${dir} ${QUILLET_OUT}/${dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_files}
    COMMENT "Copying ${dir} beside the program")
  list(APPEND _stamps ${_stamp})
  install(DIRECTORY ${dir}/ DESTINATION lib/quillet/${dir})
endforeach()
add_custom_target(quillet_resources ALL DEPENDS ${_stamps})
