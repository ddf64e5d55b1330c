# 32-bit Windows:
#   cmake -S . -B build-windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
#         -DMPG123_PREFIX=<a MinGW libmpg123 built by tools/build_mingw_mpg123.sh>
# The test programs run under the 32-bit wine of an i386 Debian root, through qemu-user, so only
# under tools/i386_root.sh (make windows-test); CMakeLists.txt adds SSE2 arithmetic for 32-bit x86.
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/i386_wine.sh)
