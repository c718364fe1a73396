# What `make package` hands to users, through CPack:
#   Linux (this tree):   solvanekv_<version>_amd64.deb              (component plugin)
#                        solvane-preset-server_<version>_amd64.deb  (component server)
#   Windows (the cross-built tree of `make windows`):
#                        SolvaneKV-<version>-windows-x64.zip        (component windows)
# The version is the project version; packaging/ holds the files the packages
# carry besides the build's own.

set(SOLVANE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(SOLVANE_PACKAGING_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging)
set(CPACK_PACKAGE_NAME SolvaneKV)
set(CPACK_PACKAGE_VENDOR TamoAudio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TamoAudio <packages@tamoaudio.example>")
# scripts/make-packages collects the packages from here into out/packages.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)

# Where the plug-in looks for the bank when the user's preset cache has none
# of it (src/presets/PresetCache.cpp): the folder the Debian package installs
# it to. The Windows zip leaves placing the bank to the user (its read-me).
set(SOLVANE_DEBIAN_PREFIX /usr)
set(SOLVANE_FACTORY_BANK_DESTINATION share/solvanekv/presets)
if(WIN32)
  set(_installed_bank "")
else()
  set(_installed_bank ${SOLVANE_DEBIAN_PREFIX}/${SOLVANE_FACTORY_BANK_DESTINATION})
endif()
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/presets/PresetCache.cpp TARGET_DIRECTORY SolvaneKV APPEND PROPERTY
  COMPILE_DEFINITIONS SOLVANE_FACTORY_BANK_DIR="${_installed_bank}")

if(WIN32)
  install(FILES ${SOLVANE_WINDOWS_RELEASE_DLL} DESTINATION . COMPONENT windows)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/presets/factory/ DESTINATION presets COMPONENT windows
          FILES_MATCHING PATTERN "*.SolvaneKVPreset")
  # Notepad of older Windows shows a file with Unix line ends on one line.
  configure_file(${SOLVANE_PACKAGING_DIR}/windows/README.txt.in ${SOLVANE_PACKAGING_BUILD_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${SOLVANE_PACKAGING_BUILD_DIR}/README.txt DESTINATION . COMPONENT windows)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME SolvaneKV-${PROJECT_VERSION}-windows-x64)
  set(CPACK_COMPONENTS_ALL windows)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  include(CPack)
  return()
endif()

# Each package's copyright file and changelog (Debian wants both, the
# changelog compressed). gzip -n keeps names and times out of the archive.
find_program(SOLVANE_GZIP gzip REQUIRED)
function(solvane_package_docs component package)
  set(_dir ${SOLVANE_PACKAGING_BUILD_DIR}/${package})
  set(SOLVANE_PACKAGE_NAME ${package})
  configure_file(${SOLVANE_PACKAGING_DIR}/copyright.in ${_dir}/copyright @ONLY)
  foreach(_extra IN LISTS ARGN)
    get_filename_component(_name ${_extra} NAME)
    file(READ ${_extra} _text)
    file(APPEND ${_dir}/copyright "\n${_name}:\n\n${_text}")
  endforeach()
  set(SOLVANE_CHANGELOG_PACKAGE ${package})
  configure_file(${SOLVANE_PACKAGING_DIR}/changelog.in ${_dir}/changelog @ONLY)
  execute_process(COMMAND ${SOLVANE_GZIP} -9n -c ${_dir}/changelog OUTPUT_FILE ${_dir}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${_dir}/copyright ${_dir}/changelog.gz DESTINATION share/doc/${package} COMPONENT ${component})
endfunction()

# A manual page, with the version filled in and compressed as Debian wants.
function(solvane_manual_page component source)
  get_filename_component(_name ${source} NAME)
  configure_file(${source} ${SOLVANE_PACKAGING_BUILD_DIR}/man/${_name} @ONLY)
  execute_process(COMMAND ${SOLVANE_GZIP} -9n -c ${SOLVANE_PACKAGING_BUILD_DIR}/man/${_name}
                  OUTPUT_FILE ${SOLVANE_PACKAGING_BUILD_DIR}/man/${_name}.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${SOLVANE_PACKAGING_BUILD_DIR}/man/${_name}.gz DESTINATION share/man/man1 COMPONENT ${component})
endfunction()

# Plug-in files are loaded, never run: no execute bits.
set(_plugin_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(_artefacts ${CMAKE_BINARY_DIR}/SolvaneKV_artefacts/${CMAKE_BUILD_TYPE})

# solvanekv: the plug-in in the folders Linux hosts scan, the standalone
# program, solvane-host and the factory bank.
install(TARGETS SolvaneKV_VST LIBRARY DESTINATION lib/vst PERMISSIONS ${_plugin_permissions} COMPONENT plugin)
install(TARGETS SolvaneKV_VST3 LIBRARY DESTINATION lib/vst3/SolvaneKV.vst3/Contents/x86_64-linux
        PERMISSIONS ${_plugin_permissions} COMPONENT plugin)
install(TARGETS SolvaneKV_LV2 LIBRARY DESTINATION lib/lv2/SolvaneKV.lv2 PERMISSIONS ${_plugin_permissions} COMPONENT plugin)
# The LV2 descriptions, written after the build by the framework's helper.
install(DIRECTORY ${_artefacts}/LV2/SolvaneKV.lv2/ DESTINATION lib/lv2/SolvaneKV.lv2 COMPONENT plugin
        FILES_MATCHING PATTERN "*.ttl")
install(TARGETS SolvaneKV_Standalone solvane-host RUNTIME DESTINATION bin COMPONENT plugin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/presets/factory/ DESTINATION ${SOLVANE_FACTORY_BANK_DESTINATION} COMPONENT plugin
        FILES_MATCHING PATTERN "*.SolvaneKVPreset")
solvane_manual_page(plugin ${SOLVANE_PACKAGING_DIR}/plugin/SolvaneKV.1)
solvane_manual_page(plugin ${SOLVANE_PACKAGING_DIR}/plugin/solvane-host.1)
file(GLOB _font_licences ${CMAKE_SOURCE_DIR}/src/resources/fonts/*-LICENSE.txt)
solvane_package_docs(plugin solvanekv ${_font_licences})

# solvane-preset-server: the server, its service, the options the service
# reads, its system user and its manual page.
if(TARGET solvane-preset-server)
  set(_server ${SOLVANE_PACKAGING_DIR}/server)
  install(TARGETS solvane-preset-server RUNTIME DESTINATION bin COMPONENT server)
  install(FILES ${_server}/solvane-preset-server.service DESTINATION /lib/systemd/system COMPONENT server)
  install(FILES ${_server}/default DESTINATION /etc/default RENAME solvane-preset-server COMPONENT server)
  install(FILES ${_server}/sysusers.conf DESTINATION lib/sysusers.d RENAME solvane-preset-server.conf COMPONENT server)
  solvane_manual_page(server ${_server}/solvane-preset-server.1)
  solvane_package_docs(server solvane-preset-server)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX ${SOLVANE_DEBIAN_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin server)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME solvanekv)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION "polyphonic software synthesizer (VST2, VST3, LV2, standalone)
SolvaneKV is a polyphonic synthesizer with spline-drawn and classic
oscillators, filters, modulation, effects and reverbs, and an online
preset library.
.
This package holds the VST2 module, the VST3 and LV2 bundles in the
folders Linux hosts scan, the standalone program, the command-line
renderer solvane-host and the factory bank of presets.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME solvane-preset-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# systemd-sysusers makes the service's user on installation; the libraries
# the server links are added by dpkg-shlibdeps.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers | systemd-sysusers")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${_server}/conffiles ${_server}/postinst ${_server}/prerm ${_server}/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "preset library server for the SolvaneKV synthesizer
The server behind the presets page of the SolvaneKV plug-in: accounts,
uploads, downloads and a public web page of the library, stored in SQLite
or PostgreSQL.
.
A systemd service runs it as a system user of its own, with its state in
/var/lib/solvane-preset-server and its options in
/etc/default/solvane-preset-server.")

include(CPack)
