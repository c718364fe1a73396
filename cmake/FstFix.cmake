# Debian's fst headers declare VstSpeakerArrangement with a flexible array of
# speakers, while JUCE's VST2 wrapper and its VST2 hosting code both size the
# struct with eight embedded speakers. Built against the stock header the two
# sides overflow each other's heap when a host queries the bus layout, so we
# derive a corrected copy into the build tree and point JUCE at it.
set(_fst_src /usr/include/pluginterfaces/fst)
set(SOLVANE_VST2_SDK_DIR ${CMAKE_BINARY_DIR}/vst2-sdk)
set(_fst_dst ${SOLVANE_VST2_SDK_DIR}/pluginterfaces/vst2.x)
if(NOT EXISTS ${_fst_src}/fst.h)
  message(FATAL_ERROR "fst-dev is not installed (run scripts/setup-deps)")
endif()
file(MAKE_DIRECTORY ${_fst_dst})
file(READ ${_fst_src}/fst.h _fst_text)
string(REPLACE "t_fstSpeakerProperties speakers[];" "t_fstSpeakerProperties speakers[8];" _fst_fixed "${_fst_text}")
if(_fst_fixed STREQUAL _fst_text)
  message(FATAL_ERROR "fst.h no longer has the flexible speakers array; revisit cmake/FstFix.cmake")
endif()

# fst leaves the output pin flags it has not identified at 0, so the plug-in
# would tell hosts built on the original interface that both outputs are
# inactive mono pins. The interface's values: active 1, stereo 2, speaker 4.
foreach(_pin PinIsActive:1 PinIsStereo:2 PinUseSpeaker:4)
  string(REPLACE ":" ";" _pin "${_pin}")
  list(GET _pin 0 _pin_name)
  list(GET _pin 1 _pin_value)
  set(_pin_before "${_fst_fixed}")
  string(REPLACE "FST_FLAG_UNKNOWN(${_pin_name})," "FST_ENUM(kVst${_pin_name}, ${_pin_value})," _fst_fixed "${_fst_fixed}")
  if(_pin_before STREQUAL _fst_fixed)
    message(FATAL_ERROR "fst.h no longer declares ${_pin_name} as unknown; revisit cmake/FstFix.cmake")
  endif()
endforeach()

# The original pin record ends in 48 reserved bytes that fst leaves out. JUCE's
# wrapper writes one byte past the short label, which lands in them; without
# them it lands outside the host's record.
set(_pin_before "${_fst_fixed}")
string(REPLACE "char shortLabel[8];\n} FST_UNKNOWN(t_fstPinProperties);"
               "char shortLabel[8];\n  char future[48];\n} FST_UNKNOWN(t_fstPinProperties);" _fst_fixed "${_fst_fixed}")
if(_pin_before STREQUAL _fst_fixed)
  message(FATAL_ERROR "fst.h no longer ends its pin record with the short label; revisit cmake/FstFix.cmake")
endif()
file(WRITE ${_fst_dst}/fst.h.tmp "${_fst_fixed}")
configure_file(${_fst_dst}/fst.h.tmp ${_fst_dst}/fst.h COPYONLY)
foreach(_h aeffect.h aeffectx.h)
  configure_file(${_fst_src}/${_h} ${_fst_dst}/${_h} COPYONLY)
endforeach()
juce_set_vst2_sdk_path(${SOLVANE_VST2_SDK_DIR})
