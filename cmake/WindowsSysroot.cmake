# Debian ships no mingw builds of libpng or libjpeg, and Debian's JUCE headers
# turn the framework's own copies of them off. Build Debian's source packages
# statically with the same toolchain into a sysroot inside the build tree, once.
set(_sysroot ${SOLVANE_WINDOWS_SYSROOT})
set(_sources ${CMAKE_BINARY_DIR}/sysroot-src)

function(_solvane_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    string(REPLACE ";" " " _cmd "${ARGN}")
    message(FATAL_ERROR "${_cmd} failed:\n${_out}")
  endif()
endfunction()

function(_solvane_source_dir package out)
  file(GLOB _dsc ${_sources}/${package}_*.dsc)
  list(LENGTH _dsc _count)
  if(NOT _count EQUAL 1)
    message(FATAL_ERROR "expected one ${package} source package in ${_sources}, found '${_dsc}'")
  endif()
  set(_dir ${_sources}/${package})
  if(NOT EXISTS ${_dir}/CMakeLists.txt)
    file(REMOVE_RECURSE ${_dir})
    _solvane_run(dpkg-source --no-check -x ${_dsc} ${_dir})
  endif()
  set(${out} ${_dir} PARENT_SCOPE)
endfunction()

function(_solvane_build_static package)
  _solvane_source_dir(${package} _src)
  set(_bin ${_sources}/${package}-build)
  _solvane_run(${CMAKE_COMMAND} -S ${_src} -B ${_bin} -G Ninja
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DSOLVANE_WINDOWS_SYSROOT=${_sysroot}
    -DCMAKE_INSTALL_PREFIX=${_sysroot}
    -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
    ${ARGN})
  _solvane_run(${CMAKE_COMMAND} --build ${_bin} -j 2)
  _solvane_run(${CMAKE_COMMAND} --install ${_bin})
endfunction()

if(NOT EXISTS ${_sysroot}/lib/libpng16.a OR NOT EXISTS ${_sysroot}/lib/libjpeg.a
   OR NOT EXISTS ${_sysroot}/include/jpegint.h)
  message(STATUS "Building static libpng and libjpeg for Windows into ${_sysroot}")
  file(MAKE_DIRECTORY ${_sources})
  file(GLOB _have_png ${_sources}/libpng1.6_*.dsc)
  file(GLOB _have_jpeg ${_sources}/libjpeg-turbo_*.dsc)
  if(NOT _have_png OR NOT _have_jpeg)
    execute_process(COMMAND apt-get source --download-only libpng1.6 libjpeg-turbo
      WORKING_DIRECTORY ${_sources} RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "apt-get source failed (run scripts/setup-deps as root: it adds the deb-src entry):\n${_err}")
    endif()
  endif()

  _solvane_build_static(libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF)
  _solvane_build_static(libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF)

  # The framework's loader defines JPEG_INTERNALS and so wants this header too.
  _solvane_source_dir(libjpeg-turbo _jpeg_src)
  file(COPY ${_jpeg_src}/jpegint.h DESTINATION ${_sysroot}/include)
  # The framework includes jpeglib.h inside a namespace of its own, where the
  # global `boolean` of the Windows headers is not the library's: keep the
  # typedef even when those headers came first.
  file(READ ${_sysroot}/include/jconfig.h _jconfig)
  string(REPLACE "#ifndef __RPCNDR_H__" "#if 1 /* always: see WindowsSysroot.cmake */" _jconfig_fixed "${_jconfig}")
  if(_jconfig_fixed STREQUAL _jconfig)
    message(FATAL_ERROR "jconfig.h no longer guards its boolean typedef; revisit cmake/WindowsSysroot.cmake")
  endif()
  file(WRITE ${_sysroot}/include/jconfig.h "${_jconfig_fixed}")
endif()

set(SOLVANE_WINDOWS_IMAGE_LIBS
  ${_sysroot}/lib/libpng16.a ${_sysroot}/lib/libjpeg.a /usr/x86_64-w64-mingw32/lib/libz.a)
set(SOLVANE_WINDOWS_IMAGE_INCLUDES ${_sysroot}/include)
