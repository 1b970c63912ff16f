# Cross-compiling for 64-bit Windows with the mingw-w64 toolchain; the
# tests run under wine.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# The posix thread variant of the compiler is needed: the win32 variant
# lacks std::mutex, which GoogleTest uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KADRIN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KADRIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KADRIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KADRIN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KADRIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: executables need only the system's own DLLs (KERNEL32,
# msvcrt, USER32), no libstdc++, libgcc or winpthread DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs (gtest_discover_tests, CTest) run under wine.
find_program(KADRIN_WINE NAMES wine64 wine)
if(KADRIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KADRIN_WINE})
endif()
