# The tests of a Windows build. The binaries' imports and exports are checked here with the
# cross binutils; the programs run through CMAKE_CROSSCOMPILING_EMULATOR, so they are only built
# and run when the toolchain names one: wine64 for 64-bit Windows, and for 32-bit Windows the
# 32-bit wine of an i386 root (tools/i386_wine.sh), which sees this tree but not /tmp.
string(REGEX REPLACE "g\\+\\+(-posix)?$" "objdump" objdump "${CMAKE_CXX_COMPILER}")
add_test(NAME Windows.Binaries
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows_binaries_test.sh ${objdump}
          $<TARGET_FILE:korvane> $<TARGET_FILE:decoder> $<TARGET_FILE:pause>)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()

# Debian's GoogleTest is built for this machine only: its source is built for Windows here.
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's source, built for the target")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)

add_executable(unit_tests silence_test.cpp tracker_test.cpp)
target_link_libraries(unit_tests PRIVATE pause gtest_main)
add_test(NAME Windows.UnitTests COMMAND unit_tests)

add_executable(decoder_tests decoder_test.cpp)
target_link_libraries(decoder_tests PRIVATE decoder gtest_main)
target_compile_definitions(decoder_tests PRIVATE TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
  FUZZ_REGRESSIONS_DIR="${PROJECT_SOURCE_DIR}/fuzz/regressions")
add_test(NAME Windows.DecoderTests COMMAND decoder_tests)

add_test(NAME Windows.CommandLine
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_cli_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:korvane> ${CMAKE_CURRENT_SOURCE_DIR}/data)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/tmp)   # its folder to cut in, where both wines see it
set_tests_properties(Windows.CommandLine PROPERTIES ENVIRONMENT TMPDIR=${PROJECT_BINARY_DIR}/tmp)

# The parallel scan against one thread, with the shipped shape on inputs long enough for it and
# with stretches of 5 blocks (korvane_small_chunks, built for this test) on the fixtures too.
add_custom_target(windows_scan_programs ALL)
add_dependencies(windows_scan_programs korvane_small_chunks)
# Under the emulated 32-bit wine one long input, every kind of frame in turn with junk, with 8
# threads, and the fixtures of changing formats: everything, as under wine64 (15 s), would take 7
# minutes there.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(scanCases "mixed:8" "layer3_after_layer2 overlap_after_layer2 freeformat_sizes two_chains")
else()
  set(scanCases)
endif()
add_test(NAME Windows.Scan
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_scan_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:korvane> $<TARGET_FILE:korvane_small_chunks> ${CMAKE_CURRENT_SOURCE_DIR}/data
          ${scanCases})
set_tests_properties(Windows.Scan PROPERTIES ENVIRONMENT TMPDIR=${PROJECT_BINARY_DIR}/tmp
  TIMEOUT 1800)
