# The 32-bit Windows build: Debian's i686-w64-mingw32 cross compilers of the
# win32 thread model (which link no threads library of their own into the
# unit), all arithmetic in SSE2 so that every value is computed as on x86-64,
# and static linking, so that the unit imports only Windows system DLLs.
# What is built runs under Wine (CTest's cross-compiling emulator).
#
# The libraries that Debian ships only as sources (LAPACK and BLAS,
# GoogleTest) are built for the target by scripts/setup.sh into
# build-deps/win32/, which the searches below take first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_Fortran_COMPILER i686-w64-mingw32-gfortran-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_AR i686-w64-mingw32-gcc-ar-win32 CACHE FILEPATH "")
set(CMAKE_RANLIB i686-w64-mingw32-gcc-ranlib-win32 CACHE FILEPATH "")

set(UNIT_WIN32_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-deps/win32" CACHE PATH
  "Prefix of the libraries built for the target by scripts/setup.sh")
set(CMAKE_FIND_ROOT_PATH "${UNIT_WIN32_DEPS}" /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64")
set(CMAKE_Fortran_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs of this build run under Wine, through wine-emulator.sh (which
# runs a program once more when Wine itself dies by SIGSEGV).
find_program(UNIT_WINE wine)
if(UNIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-emulator.sh")
endif()
