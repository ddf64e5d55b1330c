# 32-bit Windows:
#   cmake -S . -B build-windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
#         -DMPG123_PREFIX=<a MinGW libmpg123 built by tools/build_mingw_mpg123.sh>
# No emulator: 32-bit programs are built and inspected here, not run.
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Doubles in SSE2 registers, each product and sum rounded to 64 bits as on x86-64; the x87 unit
# would keep 80-bit intermediates and could time a pause differently.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
