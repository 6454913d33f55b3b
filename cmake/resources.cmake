# Pages, rule documents and images ship beside the executable. Copy them into the
# build output on every build so a change to a page needs no reconfigure.
set(QUILLET_RESOURCE_DIRS architecture 格式範本)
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

# html/ holds what pages use as it is (bridge.js) and one folder per page: the
# page's shell and its script modules, which join-page.cmake makes into the
# single <folder>.html the program loads, its policy hash worked out on the way.
# The folder is written afresh each time, so nothing deleted from html/ lingers.
file(GLOB _html_entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/html/*)
set(_html_out ${QUILLET_OUT}/html)
set(_html_files)
set(_html_sources)
set(_html_pages)
set(_html_commands
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_html_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_html_out})
foreach(_entry IN LISTS _html_entries)
  if(IS_DIRECTORY ${_entry})
    get_filename_component(_page ${_entry} NAME)
    file(GLOB _page_sources CONFIGURE_DEPENDS ${_entry}/page.html ${_entry}/*.js)
    list(APPEND _html_sources ${_page_sources})
    list(APPEND _html_pages ${_html_out}/${_page}.html)
    list(APPEND _html_commands COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${_entry} -DOUT=${_html_out}/${_page}.html
         -P ${CMAKE_SOURCE_DIR}/cmake/join-page.cmake)
  else()
    list(APPEND _html_files ${_entry})
  endif()
endforeach()
if(_html_files)
  list(APPEND _html_commands COMMAND ${CMAKE_COMMAND} -E copy ${_html_files} ${_html_out})
endif()
set(_stamp ${CMAKE_BINARY_DIR}/resources_html.stamp)
add_custom_command(
  OUTPUT ${_stamp} ${_html_pages}
  ${_html_commands}
  COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
  DEPENDS ${_html_files} ${_html_sources} ${CMAKE_SOURCE_DIR}/cmake/join-page.cmake
  COMMENT "Writing the pages beside the program"
  VERBATIM)
list(APPEND _stamps ${_stamp})
install(DIRECTORY ${_html_out}/ DESTINATION lib/quillet/html)

add_custom_target(quillet_resources ALL DEPENDS ${_stamps})
