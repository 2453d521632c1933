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
set(CPACK_PACKAGE_CONTACT "korvax maintainers <korvax@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "MIB tables as console commands: configurator library, host runtime and agent")
set(CPACK_PACKAGE_DESCRIPTION
  "The korvax configurator library turns MIB tables into console commands and saves their rows as replayable scripts. The package holds the library, the host runtime libkxrt, the kxagent program, their headers, CMake and pkg-config files, documentation and examples.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
