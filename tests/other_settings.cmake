cmake_minimum_required(VERSION 3.16)
# Configures BINARY_DIR from SOURCE_DIR with SILENCE_LEVEL 5000 and MIN_PAUSE_SECONDS 3.0, builds
# only other_settings_tests (and what it runs) there and runs it. Stops with an error on a failure.
include(ProcessorCount)
ProcessorCount(jobs)
if(jobs EQUAL 0)
  set(jobs 2)
endif()
foreach(step configure build run)
  if(step STREQUAL configure)
    set(command ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DKORVANE_SANITIZE=${SANITIZE}
      -DSILENCE_LEVEL=5000 -DMIN_PAUSE_SECONDS=3.0)
  elseif(step STREQUAL build)
    set(command ${CMAKE_COMMAND} --build ${BINARY_DIR} --target other_settings_tests -j ${jobs})
  else()
    set(command ${BINARY_DIR}/other_settings_tests)
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR step STREQUAL run)
    message("${output}")
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${step} with other pause settings failed: ${status}")
  endif()
endforeach()
