# Installation and packaging: `cmake --install` lays out the headers, the shared libraries,
# kxagent, the docs and the examples under the usual GNU directories; a CMake package
# (find_package(korvax CONFIG)) and pkg-config files let a module build against the installed
# library; CPack makes a Debian package of the same files.
include(CMakePackageConfigHelpers)

# Installed programs and libraries find the project's libraries relative to themselves, so an
# installation into any prefix runs without LD_LIBRARY_PATH.
set_target_properties(kxagent PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set_target_properties(korvax_configurator kxrt PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS korvax_configurator kxrt EXPORT korvaxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kxagent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES include/korvax/configurator.h include/korvax/export.h include/korvax/kx_host.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvax)
# The host interface's old place: a header that forwards to <korvax/kx_host.h>, so that modules
# that include "kx_host.h" keep building.
install(FILES include/compat/kx_host.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY runtime/include/kxrt DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# The service's settings: /etc/kxagent/kxagent.ini in the package, where the unit reads it. The
# folder is chosen when installing, not when configuring, so that `cmake --install --prefix P`
# writes nothing outside P (P/etc/kxagent), while an installation into /usr (CPack's, whatever
# prefix the build folder was configured for) puts it in /etc, as GNU and Debian do.
set(KX_SETTINGS_FILE ${CMAKE_CURRENT_SOURCE_DIR}/service/kxagent.ini)
install(CODE "
  string(REGEX REPLACE \"/+$\" \"\" kx_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_SYSCONFDIR}\")
    set(kx_etc \"${CMAKE_INSTALL_SYSCONFDIR}\")
  elseif(kx_prefix STREQUAL \"/usr\" OR kx_prefix STREQUAL \"\")
    set(kx_etc /${CMAKE_INSTALL_SYSCONFDIR})
  else()
    set(kx_etc \"\${kx_prefix}/${CMAKE_INSTALL_SYSCONFDIR}\")
  endif()
  file(INSTALL DESTINATION \"\${kx_etc}/kxagent\" TYPE FILE FILES \"${KX_SETTINGS_FILE}\")
")

# Manual pages, written in man(7) roff with the version filled in, compressed as Debian ships
# them (gzip -n: no name or time stamp, so a rebuild gives the same bytes).
foreach(page kxagent.8 kxsh.1 kxagent.ini.5)
  string(REGEX MATCH "[0-9]$" section ${page})
  configure_file(man/${page}.in ${CMAKE_CURRENT_BINARY_DIR}/man/${page} @ONLY)
  execute_process(COMMAND gzip -9nkf ${CMAKE_CURRENT_BINARY_DIR}/man/${page} COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The package's copyright file and changelog, where Debian keeps them. The changelog's latest
# entry must name the version being built: a package whose changelog lags behind it is refused
# here rather than shipped.
file(STRINGS packaging/changelog KX_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KX_CHANGELOG_TOP MATCHES "^korvax \\(${PROJECT_VERSION}-[0-9]+\\) ")
  message(FATAL_ERROR "packaging/changelog: the latest entry is not for ${PROJECT_VERSION}: "
    "${KX_CHANGELOG_TOP}")
endif()
string(REGEX REPLACE "^korvax \\([^-]*-([0-9]+)\\).*" "\\1" KX_DEBIAN_RELEASE "${KX_CHANGELOG_TOP}")
configure_file(packaging/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian COPYONLY)
execute_process(COMMAND gzip -9nkf ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
  COMMAND_ERROR_IS_FATAL ANY)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(FILES agent/builtin_definitions.json
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME definitions.json)
install(DIRECTORY examples/module DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Hook for the agent's service files: a systemd unit is installed with
#   install(FILES <unit> DESTINATION ${KX_SYSTEMD_UNIT_DIR})
# and is then part of the Debian package as well.
set(KX_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
  "Where systemd units are installed, relative to the prefix")

# CMake package.
set(KX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvax)
install(EXPORT korvaxTargets NAMESPACE korvax:: DESTINATION ${KX_CMAKE_DIR})
configure_package_config_file(cmake/korvaxConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/korvaxConfig.cmake INSTALL_DESTINATION ${KX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/korvaxConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvaxConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/korvaxConfigVersion.cmake DESTINATION ${KX_CMAKE_DIR})

# pkg-config files, relocatable: the prefix is found from the file's own directory.
set(KX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KX_PC_TO_PREFIX /prefix/${KX_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" KX_PC_TO_PREFIX "${KX_PC_TO_PREFIX}")
foreach(pc kxrt korvax-configurator)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${KX_PC_DIR})
endforeach()

# Debian package: korvax_<version>-1_<arch>.deb. The shared-library dependencies (libsodium,
# inih, readline, the C++ runtime and whatever the agent links later) are found by
# dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvax)
set(CPACK_PACKAGE_VENDOR "korvax")
set(CPACK_PACKAGE_CONTACT "korvax maintainers <korvax@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "MIB tables as console commands: configurator library, host runtime and agent")
# Lines of at most 80 characters, as dpkg shows them.
set(CPACK_PACKAGE_DESCRIPTION "The korvax configurator library turns MIB tables into console
commands and saves their rows as replayable scripts. The package holds the
library, the host runtime libkxrt, the kxagent agent (console, SNMP, systemd
service) and its console client kxsh, their headers, CMake and pkg-config
files, documentation and examples.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KX_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The settings file is a conffile: an upgrade or reinstall keeps an operator's edit, remove keeps
# the file, purge deletes it; postrm purge also removes the service's state. The shared
# libraries' cache is refreshed by an ldconfig trigger; our own postinst and postrm keep CPack
# from writing ones that call ldconfig.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles ${CMAKE_CURRENT_SOURCE_DIR}/packaging/triggers
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
