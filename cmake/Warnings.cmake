# Warnings for our own code, never for the framework's.
#
# solvane_warnings carries the flags. A target whose sources are all ours links
# it. A target that also compiles JUCE's module sources (they arrive as
# interface sources of the juce:: module targets) takes the same flags through
# solvane_warnings_on_own_sources() on the files it lists itself, so the
# module files compile exactly as before and keep their objects in ccache.
#
# JUCE's headers count as system headers in our files (-isystem for the
# modules folder; GCC then drops the plain -I the module targets add for the
# same folder), so a warning always points at our code.
#
# -Wconversion is on where the code is written with explicit conversions: the
# plug-in (src/), the server and the tools. Their targets link
# solvane_warnings_conversion, or name their folder in SOLVANE_CONVERSION_FOLDERS
# when the flags go on per source. The tests and benchmarks compute expected
# values in mixed types on purpose and take the plain set.

option(SOLVANE_WERROR "Treat warnings in our own code as errors (make test turns it on)" OFF)

set(SOLVANE_WARNING_FLAGS -Wall -Wextra -Wshadow)
if(SOLVANE_WERROR)
  list(APPEND SOLVANE_WARNING_FLAGS -Werror)
endif()

add_library(solvane_warnings INTERFACE)
target_compile_options(solvane_warnings INTERFACE
  -isystem${JUCE_MODULES_DIR}
  ${SOLVANE_WARNING_FLAGS})

# The stricter set: implicit conversions that may change a value.
add_library(solvane_warnings_conversion INTERFACE)
target_compile_options(solvane_warnings_conversion INTERFACE -Wconversion)
target_link_libraries(solvane_warnings_conversion INTERFACE solvane_warnings)

# Folders (from the top of the tree) whose sources also get -Wconversion when
# a target applies the flags per source.
set(SOLVANE_CONVERSION_FOLDERS src CACHE INTERNAL "")

# The flags of solvane_warnings (plus -Wconversion in the folders that take
# it) on the sources a target lists itself; JUCE's module sources, which come
# through the module targets, and generated ones in the build tree keep their
# own flags.
function(solvane_warnings_on_own_sources target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(_source IN LISTS _sources)
    if(_source MATCHES "\\$<" OR NOT _source MATCHES "\\.(cpp|cc|c)$")
      continue()
    endif()
    get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_dir})
    string(FIND "${_path}/" "${CMAKE_SOURCE_DIR}/" _in_source)
    string(FIND "${_path}/" "${CMAKE_BINARY_DIR}/" _in_build)
    if(NOT _in_source EQUAL 0 OR _in_build EQUAL 0)
      continue()
    endif()
    set(_flags $<TARGET_PROPERTY:solvane_warnings,INTERFACE_COMPILE_OPTIONS>)
    file(RELATIVE_PATH _relative ${CMAKE_SOURCE_DIR} ${_path})
    foreach(_folder IN LISTS SOLVANE_CONVERSION_FOLDERS)
      if(_relative MATCHES "^${_folder}/")
        list(APPEND _flags -Wconversion)
        break()
      endif()
    endforeach()
    set_property(SOURCE ${_path} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${_flags})
  endforeach()
endfunction()
