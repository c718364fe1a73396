# Run after JUCE's LV2 helper has written dsp.ttl: gives the atom ports room
# for a property message per parameter (JUCE counts 72 bytes each, plus 8 kB
# for the sequence header and MIDI).
#   cmake -Dttl=PATH/dsp.ttl -Dparameters=N -P lv2-port-size.cmake
if(NOT EXISTS "${ttl}")
  message(FATAL_ERROR "lv2-port-size: no ${ttl}")
endif()
file(READ "${ttl}" text)
math(EXPR size "${parameters} * 72 + 8192")
string(REGEX REPLACE "rsz:minimumSize [0-9]+ ;" "rsz:minimumSize ${size} ;" fixed "${text}")
if(fixed STREQUAL text AND NOT text MATCHES "rsz:minimumSize ${size} ;")
  message(FATAL_ERROR "lv2-port-size: ${ttl} names no port size")
endif()
file(WRITE "${ttl}" "${fixed}")
