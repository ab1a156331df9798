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

# The builder of `orvo build`, for a bank and MIDI file dropped on the page:
# the tool's own sources, with exceptions (the bank reader uses them) and so
# with emscripten's small JavaScript runtime, loaded only when needed.
# toml++ is header-only here; the host's pkg-config says where it is.
execute_process(COMMAND pkg-config --variable=includedir tomlplusplus
                OUTPUT_VARIABLE ORVO_TOMLPP_DIR OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(ORVO_TOMLPP_DIR AND EXISTS ${ORVO_TOMLPP_DIR}/toml++/toml.h)
  # Only toml++ itself joins the include path, not the folder it lives in.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include)
  file(CREATE_LINK ${ORVO_TOMLPP_DIR}/toml++ ${CMAKE_BINARY_DIR}/include/toml++ SYMBOLIC)
  # The builder's own files among the tool's; a file added to the builder
  # joins this list (the web check fails to link until it does).
  set(_orvo_build_srcs bank build_tune build_channels build_check build_clock build_controls build_drops build_gaps build_routes
                       build_sing smf nearest_name utf8)
  list(TRANSFORM _orvo_build_srcs PREPEND ${CMAKE_SOURCE_DIR}/tools/orvo/)
  list(TRANSFORM _orvo_build_srcs APPEND .cpp)
  add_executable(orvo_web_build ${CMAKE_SOURCE_DIR}/src/web/web_build.cpp ${_orvo_build_srcs}
                 ${ORVO_STARTER_BANK_CPP})
  target_include_directories(orvo_web_build PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools
                             ${CMAKE_BINARY_DIR}/include)
  target_link_libraries(orvo_web_build PRIVATE orvo_format)
  target_compile_definitions(orvo_web_build PRIVATE TOML_HEADER_ONLY=1)
  target_compile_options(orvo_web_build PRIVATE -fexceptions)
  target_link_options(orvo_web_build PRIVATE
    -O1 -fexceptions -sMODULARIZE=1 -sEXPORT_ES6=1 -sENVIRONMENT=web -sFILESYSTEM=0
    -sALLOW_MEMORY_GROWTH=1 -sERROR_ON_UNDEFINED_SYMBOLS=1
    -sEXPORTED_FUNCTIONS=_orvo_build,_orvo_built,_orvo_built_size,_orvo_message,_malloc,_free
    -sEXPORTED_RUNTIME_METHODS=HEAPU8,UTF8ToString)
  set_target_properties(orvo_web_build PROPERTIES OUTPUT_NAME orvo-build SUFFIX ".js"
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
else()
  message(WARNING "toml++ not found: the page builds no tunes from a bank and a MIDI file")
endif()
