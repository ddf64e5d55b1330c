cmake_minimum_required(VERSION 3.16)
# Runs the pause settings' checks (SETTINGS, pause/settings.cmake) on each case below and
# compares the verdict. A case is "level|seconds|1 when accepted|the fault it shows".
set(cases
  "103|1.5|1|the defaults refused"
  "1|0.1|1|the smallest values refused"
  "32768|999999.9|1|the largest values refused"
  "5000|3.0|1|a whole number of seconds written with its decimal refused"
  "0|1.5|0|a level of 0 makes every frame loud"
  "32769|1.5|0|a level above every 16-bit magnitude makes every frame quiet"
  "99999999999999999999|1.5|0|a level too long to compare"
  "0103|1.5|0|a leading zero is octal in C++: 0103 is 67"
  "103.0|1.5|0|a level that is not whole"
  "-103|1.5|0|a negative level"
  "1e3|1.5|0|a level in exponent form"
  "|1.5|0|an empty level"
  "103|0.0|0|a pause of 0 s cuts at every quiet frame"
  "103|00.0|0|a pause of 0 s written with two zeros"
  "103|2|0|no decimal: the duration line would show 2.0"
  "103|1.55|0|two decimals: the duration line would show 1.6"
  "103|01.5|0|a leading zero: the duration line would show 1.5"
  "103|.5|0|no digit before the point"
  "103|1,5|0|a decimal comma"
  "103|-1.5|0|a negative pause"
  "103|1000000.0|0|seven digits before the point"
  "103||0|an empty duration")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 level)
  list(GET fields 1 seconds)
  list(GET fields 2 accepted)
  list(GET fields 3 fault)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSILENCE_LEVEL=${level} -DMIN_PAUSE_SECONDS=${seconds}
    -P ${SETTINGS} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
  if((status EQUAL 0) EQUAL accepted)
    continue()
  endif()
  math(EXPR failures "${failures} + 1")
  message("SILENCE_LEVEL=\"${level}\" MIN_PAUSE_SECONDS=\"${seconds}\": ${fault}\n${error}")
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} cases judged wrong")
endif()
