# Each subsystem is its own static library so that the parts build and test
# on their own; `orvo_sound` is the whole sound library.

# The lane renderer is built per vector width below, not with its folder; the
# delay's sweep, the strip's shaper and a channel's voice sum are built with
# their folders at the baseline width and per wide width below.
set(ORVO_VOICE_LANES_SOURCE ${CMAKE_SOURCE_DIR}/src/synth/engine/voice_lanes.cpp)
set(ORVO_SWEEP_LANES_SOURCE ${CMAKE_SOURCE_DIR}/src/synth/effects/mod_delay_lanes.cpp)
set(ORVO_SHAPER_LANES_SOURCE ${CMAKE_SOURCE_DIR}/src/synth/units/distortion_lanes.cpp)
set(ORVO_MIX_LANES_SOURCE ${CMAKE_SOURCE_DIR}/src/synth/engine/channel_lanes.cpp)

function(orvo_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(REMOVE_ITEM _srcs ${ORVO_VOICE_LANES_SOURCE})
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
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/synth/units/oscillator_render.cpp
                            ${CMAKE_SOURCE_DIR}/src/synth/units/distortion.cpp ${ORVO_SWEEP_LANES_SOURCE}
                            ${ORVO_SHAPER_LANES_SOURCE} ${ORVO_MIX_LANES_SOURCE}
                            PROPERTIES COMPILE_OPTIONS -Wno-psabi)
target_link_libraries(orvo_effects PUBLIC orvo_units)
target_link_libraries(orvo_speech  PUBLIC orvo_units)
target_link_libraries(orvo_engine  PUBLIC orvo_units orvo_effects orvo_speech)
target_link_libraries(orvo_player  PUBLIC orvo_engine)

# Batches of several vectors in the lane renderer, whose dependent chains
# overlap, are a speed path; the Windows player, held to its size, keeps to
# one vector a batch. The samples are the same bits either way.
if(WIN32)
  set(_wide_lanes OFF)
else()
  set(_wide_lanes ON)
endif()
option(ORVO_WIDE_LANES "batches of several vectors in the lane renderer" ${_wide_lanes})

# The master chain and a channel strip with nothing between its DC blockers
# run their units one frame through all at a time, a loop for each
# compressor mode; the Windows player, held to its size, runs the units one
# after the other. The samples are the same bits either way.
option(ORVO_FUSED_CHAINS "units of the master chain and plain strips in one loop" ${_wide_lanes})
if(NOT ORVO_FUSED_CHAINS)
  target_compile_definitions(orvo_engine PRIVATE ORVO_SEPARATE_CHAINS=1)
endif()

# The voice path (the lane renderer and the oscillators' render) is built
# once per vector width, each into its own namespace, and the engine picks
# the widest this CPU has at run time (src/synth/units/simd.h). The wide
# builds add instruction sets only: no fused multiply-add (-mno-fma, and
# -ffp-contract=off above), nothing host-specific. The Windows player and the
# web page keep to the 128-bit baseline.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64" AND NOT WIN32 AND NOT EMSCRIPTEN
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(_simd_wide ON)
else()
  set(_simd_wide OFF)
endif()
option(ORVO_SIMD_WIDE "build the voice path for AVX2 and AVX-512 too, chosen at run time" ${_simd_wide})

set(_simd_widths sse2)
set(_simd_floats_sse2 4)
set(_simd_flags_sse2 "")
if(ORVO_SIMD_WIDE)
  list(APPEND _simd_widths avx2 avx512)
  set(_simd_floats_avx2 8)
  set(_simd_flags_avx2 -mavx2 -mno-fma)
  set(_simd_floats_avx512 16)
  set(_simd_flags_avx512 -mavx512f -mavx512vl -mavx512bw -mavx512dq -mno-fma)
  target_compile_definitions(orvo_units PRIVATE ORVO_SIMD_WIDE=1)
  target_compile_definitions(orvo_engine PRIVATE ORVO_SIMD_WIDE=1)
endif()
foreach(_w ${_simd_widths})
  add_library(orvo_voice_${_w} OBJECT ${ORVO_VOICE_LANES_SOURCE})
  target_include_directories(orvo_voice_${_w} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  if(ORVO_SIMD_WIDE)
    # Each width its own oscillators; the baseline-only builds, held to their
    # size, use the units' own.
    target_sources(orvo_voice_${_w} PRIVATE ${CMAKE_SOURCE_DIR}/src/synth/units/oscillator_render.cpp)
    target_compile_definitions(orvo_voice_${_w} PRIVATE ORVO_SIMD_OWN_OSCILLATORS=1)
  endif()
  target_compile_definitions(orvo_voice_${_w} PRIVATE ORVO_SIMD_KERNEL=1 ORVO_SIMD_TARGET=${_w}
                             ORVO_SIMD_FLOATS=${_simd_floats_${_w}})
  # Vectors of doubles wider than the width's registers are passed between
  # inline helpers of one build only: no call crosses builds.
  target_compile_options(orvo_voice_${_w} PRIVATE ${_simd_flags_${_w}} -Wno-psabi)
  if(NOT ORVO_WIDE_LANES)
    target_compile_definitions(orvo_voice_${_w} PRIVATE ORVO_NARROW_LANES=1)
  endif()
  target_sources(orvo_engine PRIVATE $<TARGET_OBJECTS:orvo_voice_${_w}>)
endforeach()

# The modulated delay's sweep, the strip's overdrive and a channel's sum of
# voices at the wide widths, each into its library.
if(ORVO_SIMD_WIDE)
  target_compile_definitions(orvo_effects PRIVATE ORVO_SIMD_WIDE=1)
  set(_lanes_sweep ${ORVO_SWEEP_LANES_SOURCE} orvo_effects)
  set(_lanes_shaper ${ORVO_SHAPER_LANES_SOURCE} orvo_units)
  set(_lanes_mix ${ORVO_MIX_LANES_SOURCE} orvo_engine)
  foreach(_w avx2 avx512)
    foreach(_k sweep shaper mix)
      list(GET _lanes_${_k} 0 _src)
      list(GET _lanes_${_k} 1 _lib)
      add_library(orvo_${_k}_${_w} OBJECT ${_src})
      target_sources(${_lib} PRIVATE $<TARGET_OBJECTS:orvo_${_k}_${_w}>)
      target_include_directories(orvo_${_k}_${_w} PRIVATE ${CMAKE_SOURCE_DIR}/src)
      target_compile_definitions(orvo_${_k}_${_w} PRIVATE ORVO_SIMD_KERNEL=1 ORVO_SIMD_TARGET=${_w}
                                 ORVO_SIMD_FLOATS=${_simd_floats_${_w}})
      target_compile_options(orvo_${_k}_${_w} PRIVATE ${_simd_flags_${_w}} -Wno-psabi)
    endforeach()
  endforeach()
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
