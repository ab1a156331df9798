# Each subsystem is its own static library so that the parts build and test
# on their own; `orvo_sound` is the whole sound library.

function(orvo_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()

orvo_library(orvo_format  src/format)
orvo_library(orvo_units   src/synth/units)
orvo_library(orvo_effects src/synth/effects)
orvo_library(orvo_speech  src/synth/speech)
orvo_library(orvo_engine  src/synth/engine)
orvo_library(orvo_player  src/player)
orvo_library(orvo_data    src/data)
target_link_libraries(orvo_units   PUBLIC orvo_format)
target_link_libraries(orvo_effects PUBLIC orvo_units)
target_link_libraries(orvo_speech  PUBLIC orvo_units)
target_link_libraries(orvo_engine  PUBLIC orvo_units orvo_effects orvo_speech)
target_link_libraries(orvo_player  PUBLIC orvo_engine)

# Groups of eight voices in the lane renderer (two sets of four lanes
# interleaved) are a speed path; the Windows player, held to its size, keeps
# to groups of four. The samples are the same bits either way.
if(WIN32)
  set(_wide_lanes OFF)
else()
  set(_wide_lanes ON)
endif()
option(ORVO_WIDE_LANES "groups of eight voices in the lane renderer" ${_wide_lanes})
if(NOT ORVO_WIDE_LANES)
  target_compile_definitions(orvo_engine PRIVATE ORVO_NARROW_LANES=1)
endif()

if(EMSCRIPTEN)
  # In the browser the page's audio worklet pulls the frames: no stream,
  # no window, no tool. The sound library and the page only.
  include(${CMAKE_SOURCE_DIR}/cmake/OrvoWeb.cmake)
  return()
endif()

# The audio stream is portable; the platform files under it (ring device,
# thread, event and lock) are chosen for the target in cmake/OrvoPlatform.cmake.
add_library(orvo_audio STATIC ${CMAKE_SOURCE_DIR}/src/audio/audio_stream.cpp)
target_include_directories(orvo_audio PUBLIC ${CMAKE_SOURCE_DIR}/src)
# The stream converts through the numeric helpers' one float-to-int rounding.
target_link_libraries(orvo_audio PUBLIC orvo_units)

add_library(orvo_sound INTERFACE)
target_link_libraries(orvo_sound INTERFACE orvo_player orvo_data orvo_audio)

include(${CMAKE_SOURCE_DIR}/cmake/OrvoPlatform.cmake)

if(ORVO_BUILD_TOOLS AND NOT WIN32)
  add_subdirectory(tools/orvo)
endif()

if(ORVO_BUILD_TESTS AND NOT WIN32)
  enable_testing()
  add_subdirectory(tests)
endif()

if(ORVO_BUILD_FUZZ AND NOT WIN32)
  add_subdirectory(fuzz)
endif()

if(ORVO_BUILD_BENCH AND NOT WIN32)
  add_subdirectory(bench)
endif()
