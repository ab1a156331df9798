# Platform targets: the layers under the portable stream and shell, chosen
# here for the target and nowhere else, and the player executable.

if(WIN32)
  # DirectSound ring device and Win32 threads, events and locks under the
  # portable output stream.
  add_library(orvo_platform_win32 STATIC
    ${CMAKE_SOURCE_DIR}/src/audio/ring_device_win32.cpp
    ${CMAKE_SOURCE_DIR}/src/audio/stream_platform_win32.cpp)
  target_include_directories(orvo_platform_win32 PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orvo_audio PUBLIC orvo_units orvo_platform_win32)

  add_library(orvo_window_win32 STATIC ${CMAKE_SOURCE_DIR}/src/app/window_platform_win32.cpp)
  target_include_directories(orvo_window_win32 PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orvo_window_win32 PUBLIC user32)

  set(_shell ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${CMAKE_SOURCE_DIR}/src/app/front_interface.cpp)
  if(ORVO_BUILD_PLAYER AND EXISTS ${CMAKE_SOURCE_DIR}/src/app/main.cpp)
    add_executable(orvo-play WIN32 ${_shell})
    target_link_libraries(orvo-play PRIVATE orvo_sound orvo_window_win32)
  endif()

  # Programs run under Wine by the Windows end-to-end test: the platform
  # layers on their own, and the hash of a fixed render of the compiled-in
  # tune that the Linux build must reproduce bit for bit.
  add_executable(orvo-platform-check ${CMAKE_SOURCE_DIR}/tests/windows/platform_check.cpp)
  target_link_libraries(orvo-platform-check PRIVATE orvo_platform_win32 orvo_window_win32)
  add_executable(orvo-tune-hash ${CMAKE_SOURCE_DIR}/tests/windows/tune_hash.cpp)
  target_link_libraries(orvo-tune-hash PRIVATE orvo_player orvo_data)
endif()

if(NOT WIN32)
  # SDL2 audio under the portable output stream, the SDL2 window layer and
  # the orvo-play shell. The stream's thread, event and lock use the standard
  # library.
  find_package(SDL2 REQUIRED)
  find_package(Threads REQUIRED)
  if(TARGET SDL2::SDL2)
    set(_orvo_sdl SDL2::SDL2)
  else()
    set(_orvo_sdl ${SDL2_LIBRARIES})
  endif()

  add_library(orvo_platform_audio STATIC ${CMAKE_SOURCE_DIR}/src/audio/ring_device_sdl.cpp
    ${CMAKE_SOURCE_DIR}/src/audio/stream_platform_std.cpp)
  target_include_directories(orvo_platform_audio PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orvo_platform_audio PUBLIC ${_orvo_sdl})
  target_link_libraries(orvo_audio PUBLIC orvo_platform_audio Threads::Threads)

  # The front interface as a library of its own, so that tests drive it.
  add_library(orvo_front STATIC ${CMAKE_SOURCE_DIR}/src/app/front_interface.cpp)
  target_include_directories(orvo_front PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orvo_front PUBLIC orvo_sound)

  add_library(orvo_window_sdl STATIC ${CMAKE_SOURCE_DIR}/src/app/window_platform_sdl.cpp)
  target_include_directories(orvo_window_sdl PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orvo_window_sdl PUBLIC ${_orvo_sdl})

  if(ORVO_BUILD_PLAYER)
    add_executable(orvo-play ${CMAKE_SOURCE_DIR}/src/app/main.cpp)
    target_link_libraries(orvo-play PRIVATE orvo_front orvo_window_sdl)
  endif()
endif()
