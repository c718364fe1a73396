# Cross-builds the Windows plug-in on Debian with the mingw-w64 posix toolchain
# (the posix flavour, for std::thread and std::mutex). Libraries and headers
# come only from the mingw tree and from the sysroot of static libraries that
# cmake/WindowsSysroot.cmake builds inside the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT SOLVANE_WINDOWS_SYSROOT)
  set(SOLVANE_WINDOWS_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
endif()
set(SOLVANE_WINDOWS_SYSROOT ${SOLVANE_WINDOWS_SYSROOT} CACHE PATH "Static Windows libraries built from Debian's sources")
set(CMAKE_FIND_ROOT_PATH ${SOLVANE_WINDOWS_SYSROOT} /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Release without debug information: nobody debugs the DLL under wine, and the
# debug information of JUCE's large translation units is a good part of a cold
# cross-build's time. (JUCE's recommended flags then raise Release to -O3.)
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")

# No mingw runtime DLLs beside the plug-in: everything links statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The multiarch folder is not searched in a cross build; Debian's Linux
# juceaide runs as it is.
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "")
set(CMAKE_STRIP ${_mingw}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${_mingw}-objdump CACHE FILEPATH "")
