# The two pause settings fixed when the program is built, as cache variables
# (cmake -DSILENCE_LEVEL=... -DMIN_PAUSE_SECONDS=...), checked before they reach the compiler.
# The tests also run this file alone: cmake -DSILENCE_LEVEL=... -P pause/settings.cmake.
set(SILENCE_LEVEL 103 CACHE STRING
    "A sample is loud at this magnitude or more: a whole number from 1 to 32768 (103 is -50 dB)")
set(MIN_PAUSE_SECONDS 1.5 CACHE STRING
    "A pause cuts once it has lasted this many counted seconds: above 0, one decimal")

# No leading zero: C++ would read 0103 as octal. At most five digits, so the comparison is exact.
if(NOT SILENCE_LEVEL MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?$" OR SILENCE_LEVEL GREATER 32768)
  message(FATAL_ERROR
    "SILENCE_LEVEL must be a whole number from 1 to 32768, not \"${SILENCE_LEVEL}\"")
endif()
# Exactly one decimal, since the duration line prints the value through "%.1f"; at most six
# digits before it, so that the line shows the very value given.
if(NOT MIN_PAUSE_SECONDS MATCHES "^(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?)\\.[0-9]$"
   OR MIN_PAUSE_SECONDS STREQUAL "0.0")
  message(FATAL_ERROR "MIN_PAUSE_SECONDS must be seconds above 0 with exactly one decimal, "
    "from 0.1 to 999999.9, such as 1.5 or 3.0, not \"${MIN_PAUSE_SECONDS}\"")
endif()
