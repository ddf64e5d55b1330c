# 32-bit Windows with Debian's MinGW-w64 cross compiler (posix threads):
#   cmake -S . -B build-windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
#         -DMPG123_PREFIX=<a MinGW libmpg123 built by tools/build_mingw_mpg123.sh>
# No emulator: 32-bit programs are built and inspected here, not run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)   # GoogleTest's project asks for C too
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Doubles in SSE2 registers, each product and sum rounded to 64 bits as on x86-64; the x87 unit
# would keep 80-bit intermediates and could time a pause differently.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
