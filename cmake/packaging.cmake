# The manual pages and the Debian package (cpack -G DEB), installing to /usr.
include(GNUInstallDirs)

# Manual pages, with the project's version filled in (build/man/), and
# compressed as Debian installs them.
set(VESK_MAN_PAGES tolvarin.1 vesk-sample.1 vesk-dump.1 tolvarin.cfg.5)
set(VESK_MAN_GZ)
foreach(page ${VESK_MAN_PAGES})
  set(src ${CMAKE_BINARY_DIR}/man/${page})
  set(gz ${src}.gz)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page} ${src} @ONLY)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9n -c ${src} > ${gz}
    DEPENDS ${src} VERBATIM)
  list(APPEND VESK_MAN_GZ ${gz})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(vesk_man ALL DEPENDS ${VESK_MAN_GZ})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tolvarin maintainers <tolvarin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "intruder gate door for RemoteAccess-style BBSes on Linux")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tolvarin asks callers of the security levels listed in its configuration
for a second password, with three tries; an intruder is logged and the
line is dropped. It is built on vesk, a door runtime for Linux BBS doors
(drop files, serial, socket and telnet links, a mirrored local console).

The package holds tolvarin, the sample BBS writer vesk-sample, the record
dump vesk-dump and their manual pages, and for door authors the vesk
library with its headers, CMake package (find_package(vesk)) and
pkg-config file.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The shared libraries the programs use (libc, libcrypt), found by
# dpkg-shlibdeps from the built programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package built, installed on this machine, run and removed again (needs
# root; skipped otherwise). Not in sanitizer builds, whose programs need the
# sanitizers' runtime.
if(NOT VESK_SANITIZE)
  add_test(NAME PackageTest.DebianPackageInstallsRunsAndRemoves
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/deb_package_test.sh
      ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(PackageTest.DebianPackageInstallsRunsAndRemoves PROPERTIES
    SKIP_RETURN_CODE 77 RESOURCE_LOCK vesk_dpkg TIMEOUT 900)
endif()
