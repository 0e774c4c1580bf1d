# The manual pages and the Debian packages (cpack -G DEB in the build
# directory): tolvarin, the programs with their manual pages and the gate's
# files in /etc/tolvarin and /var, and libvesk-dev, the library for door
# authors. The files in cmake/deb/ are the packages' own.
include(GNUInstallDirs)

# Manual pages, compressed as Debian installs them.
set(VESK_MAN_PAGES tolvarin.1 vesk-sample.1 vesk-dump.1 vesk-watch.1 tolvarin.cfg.5)
set(VESK_MAN_GZ)
foreach(page ${VESK_MAN_PAGES})
  set(src ${CMAKE_BINARY_DIR}/man/${page})
  set(gz ${src}.gz)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page} ${src} COPYONLY)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9n -c ${src} > ${gz}
    DEPENDS ${src} VERBATIM)
  list(APPEND VESK_MAN_GZ ${gz})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT door)
endforeach()
add_custom_target(vesk_man ALL DEPENDS ${VESK_MAN_GZ})

set(VESK_DEB_MAINTAINER "tolvarin maintainers <tolvarin@example.org>")
set(VESK_DEB ${CMAKE_BINARY_DIR}/deb)

# The gate's sample screens, as vesk-sample draws them, beside a
# configuration with no passwords yet (cmake/deb/tolvarin.cfg).
set(VESK_DEB_SCREENS ${VESK_DEB}/gate/tolvarin.ans ${VESK_DEB}/gate/bye.ans)
add_custom_command(OUTPUT ${VESK_DEB_SCREENS}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VESK_DEB}/sample ${VESK_DEB}/gate
  COMMAND vesk-sample ${VESK_DEB}/sample --gate-dir ${VESK_DEB}/gate > ${VESK_DEB}/sample.txt
  DEPENDS vesk-sample VERBATIM)
add_custom_target(vesk_deb_files ALL DEPENDS ${VESK_DEB_SCREENS})

# Each package's copyright and changelog in /usr/share/doc.
foreach(pkg tolvarin libvesk-dev)
  set(VESK_DEB_PACKAGE ${pkg})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/deb/changelog.in ${VESK_DEB}/${pkg}/changelog @ONLY)
  add_custom_command(OUTPUT ${VESK_DEB}/${pkg}/changelog.gz
    COMMAND gzip -9n -c ${VESK_DEB}/${pkg}/changelog > ${VESK_DEB}/${pkg}/changelog.gz
    DEPENDS ${VESK_DEB}/${pkg}/changelog VERBATIM)
  list(APPEND VESK_DEB_CHANGELOGS ${VESK_DEB}/${pkg}/changelog.gz)
endforeach()
add_custom_target(vesk_deb_changelogs ALL DEPENDS ${VESK_DEB_CHANGELOGS})

# What only the packages hold (EXCLUDE_FROM_ALL: `cmake --install` without
# a component leaves /etc, /var and the package documents alone).
install(FILES ${CMAKE_SOURCE_DIR}/cmake/deb/tolvarin.cfg ${VESK_DEB_SCREENS}
  DESTINATION /etc/tolvarin
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
  COMPONENT door EXCLUDE_FROM_ALL)
file(MAKE_DIRECTORY ${VESK_DEB}/empty)
install(DIRECTORY ${VESK_DEB}/empty/ DESTINATION /var/log/tolvarin COMPONENT door EXCLUDE_FROM_ALL)
install(DIRECTORY ${VESK_DEB}/empty/ DESTINATION /var/lib/tolvarin COMPONENT door EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/deb/copyright ${VESK_DEB}/tolvarin/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvarin COMPONENT door EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/deb/tolvarin.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tolvarin
  COMPONENT door EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/deb/copyright ${VESK_DEB}/libvesk-dev/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvesk-dev COMPONENT dev EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/deb/libvesk-dev.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME libvesk-dev
  COMPONENT dev EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL door dev)
set(CPACK_PACKAGE_NAME tolvarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VESK_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DOOR_PACKAGE_NAME tolvarin)
set(CPACK_DEBIAN_DOOR_PACKAGE_SECTION comm)
set(CPACK_COMPONENT_DOOR_DESCRIPTION "intruder gate door for RemoteAccess-style BBSes on Linux
tolvarin asks callers of the security levels listed in its configuration
for a second password, with three tries; an intruder is logged and the
line is dropped. It runs on RemoteAccess and EleBBS systems and, from
their drop files, on other BBS hosts (Synchronet, Mystic, ENiGMA, WWIV).
.
The package holds tolvarin with its configuration in /etc/tolvarin, the
sample BBS writer vesk-sample, the record dump vesk-dump, the sysop's
console client vesk-watch and their manual pages.")
# The shared libraries the programs use, found by dpkg-shlibdeps; adduser
# for the tolvarin group the postinst makes.
set(CPACK_DEBIAN_DOOR_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DOOR_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_DOOR_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/cmake/deb/conffiles
  ${CMAKE_SOURCE_DIR}/cmake/deb/postinst
  ${CMAKE_SOURCE_DIR}/cmake/deb/postrm)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvesk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# door.h includes {fmt}'s core header (Door::print).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS libfmt-dev)
set(CPACK_COMPONENT_DEV_DESCRIPTION "door runtime library for Linux BBS doors (development files)
vesk is the runtime a BBS door needs to own one caller's session: drop
files and BBS records, the caller's link (serial, socket, telnet, stdio),
a mirrored local console with status line and sysop keys, AVATAR, ANSI
and plain output, key input, time limits and logging.
.
The package holds the static library and the door test kit, their
headers, the CMake package (find_package(vesk)) and the pkg-config files
vesk.pc and vesk-testing.pc.")
include(CPack)

# The packages built and checked in a directory of their own, never
# installed on this machine. Not in sanitizer builds, whose programs need
# the sanitizers' runtime.
if(NOT VESK_SANITIZE)
  add_test(NAME PackageTest.DebianPackagesUnpackAndRunInAThrowawayRoot
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/deb_package_test.sh
      ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${CMAKE_SOURCE_DIR})
  set_tests_properties(PackageTest.DebianPackagesUnpackAndRunInAThrowawayRoot PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
