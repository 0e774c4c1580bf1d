# What `cmake --install build --prefix P` puts under P: the library and its
# public headers, the door test kit, a CMake package (find_package(vesk) gives
# vesk::vesk and vesk::testing) with a version file, pkg-config files
# (vesk.pc, vesk-testing.pc) (component dev), and the programs (component
# door).
include(CMakePackageConfigHelpers)

set(VESK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vesk)

install(TARGETS vesk vesk_testing EXPORT veskTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/vesk ${CMAKE_BINARY_DIR}/include/vesk
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
install(TARGETS tolvarin vesk-sample vesk-dump vesk-watch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT door)
# A stripped install (cmake --install --strip, the package) takes the debug
# information out of the libraries too, as Debian strips a static library:
# the symbols a door links against stay.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(name $<TARGET_FILE_NAME:vesk> $<TARGET_FILE_NAME:vesk_testing>)
      set(lib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/\${name}\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --enable-deterministic-archives
        --remove-section=.comment --remove-section=.note \"\${lib}\" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"cannot strip \${lib}\")
      endif()
    endforeach()
  endif()" COMPONENT dev)

install(EXPORT veskTargets NAMESPACE vesk:: DESTINATION ${VESK_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/veskConfig.cmake.in
  ${CMAKE_BINARY_DIR}/veskConfig.cmake INSTALL_DESTINATION ${VESK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/veskConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/veskConfig.cmake ${CMAKE_BINARY_DIR}/veskConfigVersion.cmake
  DESTINATION ${VESK_CMAKE_DIR} COMPONENT dev)

# The pkg-config file finds the prefix from its own place, so it is right
# wherever the tree is installed (--prefix at install time, a package's
# staging directory).
file(RELATIVE_PATH VESK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VESK_PC_TO_PREFIX "${VESK_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vesk.pc.in ${CMAKE_BINARY_DIR}/vesk.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vesk-testing.pc.in ${CMAKE_BINARY_DIR}/vesk-testing.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vesk.pc ${CMAKE_BINARY_DIR}/vesk-testing.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
