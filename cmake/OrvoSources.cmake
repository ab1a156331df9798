# Each subsystem is its own static library so that the parts build and test
# on their own; `orvo_sound` is the whole sound library.

function(orvo_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()

orvo_library(orvo_units   src/synth/units)
orvo_library(orvo_effects src/synth/effects)
orvo_library(orvo_speech  src/synth/speech)
orvo_library(orvo_engine  src/synth/engine)
orvo_library(orvo_player  src/player)
orvo_library(orvo_data    src/data)
target_link_libraries(orvo_effects PUBLIC orvo_units)
target_link_libraries(orvo_speech  PUBLIC orvo_units)
target_link_libraries(orvo_engine  PUBLIC orvo_units orvo_effects orvo_speech)
target_link_libraries(orvo_player  PUBLIC orvo_engine)

# The audio stream and the front interface are portable; the platform layers
# (SDL2, Win32/DirectSound) live in files named *_sdl.cpp / *_win32.cpp and
# are added by the platform sections below.
file(GLOB _audio_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/audio/*.cpp)
list(FILTER _audio_srcs EXCLUDE REGEX "_(sdl|win32)\\.cpp$")
add_library(orvo_audio STATIC ${_audio_srcs})
target_include_directories(orvo_audio PUBLIC ${CMAKE_SOURCE_DIR}/src)

add_library(orvo_sound INTERFACE)
target_link_libraries(orvo_sound INTERFACE orvo_player orvo_data orvo_audio)

if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/OrvoPlatform.cmake)
  include(${CMAKE_SOURCE_DIR}/cmake/OrvoPlatform.cmake)
endif()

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
