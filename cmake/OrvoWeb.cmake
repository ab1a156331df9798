# The web page: the sound library compiled to one WebAssembly module, with
# the static files of web/ beside it in the build folder, ready to be served.

set(_orvo_web_exports
  orvo_reserve orvo_use_builtin orvo_check orvo_message orvo_open orvo_play orvo_stop
  orvo_silence orvo_render orvo_left orvo_right orvo_position orvo_levels orvo_scan
  orvo_notes orvo_length malloc free)
list(TRANSFORM _orvo_web_exports PREPEND "_")
string(JOIN "," _orvo_web_export_list ${_orvo_web_exports})

add_executable(orvo_web ${CMAKE_SOURCE_DIR}/src/web/web_player.cpp)
target_link_libraries(orvo_web PRIVATE orvo_player orvo_data)
if(TARGET orvo_format)
  target_link_libraries(orvo_web PRIVATE orvo_format)
endif()
# A module with no JavaScript runtime of its own: the page and the worklet
# instantiate it themselves. No file system, no entry point; the memory may
# grow while a large module is loaded, never while it plays.
target_link_options(orvo_web PRIVATE
  -sSTANDALONE_WASM=1 --no-entry -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1
  -sINITIAL_MEMORY=8388608 -sTOTAL_STACK=262144 -sERROR_ON_UNDEFINED_SYMBOLS=1
  -sEXPORTED_FUNCTIONS=${_orvo_web_export_list})
set_target_properties(orvo_web PROPERTIES OUTPUT_NAME orvo SUFFIX ".wasm"
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

file(GLOB _orvo_web_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*.html
     ${CMAKE_SOURCE_DIR}/web/*.js ${CMAKE_SOURCE_DIR}/web/*.css)
set(_orvo_web_copies)
foreach(_file ${_orvo_web_files})
  get_filename_component(_name ${_file} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${_name}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_file} ${CMAKE_BINARY_DIR}/${_name}
                     DEPENDS ${_file})
  list(APPEND _orvo_web_copies ${CMAKE_BINARY_DIR}/${_name})
endforeach()
add_custom_target(orvo_web_page ALL DEPENDS ${_orvo_web_copies})
