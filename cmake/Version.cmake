# The project version above is the only place a version is written. Every
# other place that shows one (the plug-in's identity, the program version of
# presets and protocol messages, the server's --version and page footer, the
# packages) reads it from here or from the header generated below.
#
# VST2 hosts read the version as the decimal major*100 + minor*10 + patch
# (src/plugin/Vst2Identity.h): a minor or patch number above 9 would collide.
if(PROJECT_VERSION_MINOR GREATER 9 OR PROJECT_VERSION_PATCH GREATER 9)
  message(FATAL_ERROR "version ${PROJECT_VERSION}: the VST2 version number has one digit for the minor and patch numbers")
endif()

set(SOLVANE_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${SOLVANE_GENERATED_INCLUDE_DIR}/solvane/Version.h @ONLY)
# Our own sources find it through the flags every one of them is compiled
# with (cmake/Warnings.cmake), the fuzzers and sanitizer builds that compile
# the protocol files from source included. JUCE's module sources never see
# it: their command lines stay as they were and keep their objects in ccache.
target_compile_options(solvane_warnings INTERFACE -I${SOLVANE_GENERATED_INCLUDE_DIR})
