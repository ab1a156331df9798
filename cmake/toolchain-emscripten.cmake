# WebAssembly build with the system's emscripten. The package's own CMake
# platform file is found through em-config, so no install path is written here.
find_program(_orvo_em_config NAMES em-config REQUIRED)
execute_process(COMMAND ${_orvo_em_config} EMSCRIPTEN_ROOT
                OUTPUT_VARIABLE _orvo_em_root OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
include(${_orvo_em_root}/cmake/Modules/Platform/Emscripten.cmake)

# The web build's code uses neither exceptions nor run-time type information.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti")
