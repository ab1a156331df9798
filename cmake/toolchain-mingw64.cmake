# Cross-build of the Windows player with Debian's mingw-w64 (x86_64, GCC).
# The result is a static, stripped orvo-play.exe that needs only the system's
# KERNEL32, USER32 and the C runtime; DirectSound is looked up at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc)
set(CMAKE_CXX_COMPILER ${_mingw}-g++)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The player's code uses neither exceptions nor run-time type information;
# leaving both out keeps the executable small. Unused functions are dropped.
# (Data sections are not split: this GCC then stores zero-filled statics,
# such as the multi-megabyte player, in the file instead of in .bss.)
set(CMAKE_C_FLAGS_INIT "-ffunction-sections")
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti -ffunction-sections")
# -O2 rather than -O3: the player needs real time, which -O2 gives many
# times over, and -O3's unrolled and duplicated loops cost a fifth of the
# file. Both give the same samples (no contraction, no fast maths).
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -s -Wl,--gc-sections")
