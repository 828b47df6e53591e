# Installation and the Debian package: the two programs in bin/, their manual
# pages in share/man/man1/. "cmake --install BUILD --prefix DIR" installs,
# "cpack -G DEB" (in the build directory) makes orvel_VERSION_ARCH.deb.
include(GNUInstallDirs)

# Installing and packaging take the programs as built ("cmake --build" first):
# they must not first build every test and fuzz target of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS orvel-test RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orvel-sim)
  install(TARGETS orvel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/doc/orvel-test.1 ${CMAKE_SOURCE_DIR}/doc/orvel-sim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME orvel)
set(CPACK_PACKAGE_VERSION 1.1.2)
set(CPACK_PACKAGE_CONTACT "Orvel test tools <orvel-test@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Console test tool for the Orvel board, and a simulated board")
set(CPACK_PACKAGE_INSTALL_DIRECTORY orvel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The run-time libraries the programs link: Qt 6 Core and Serial Port, ftplib.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libqt6core6 (>= 6.2), libqt6serialport6 (>= 6.2), libftp4")
# Only the installed files go in: never a test, bench or fuzz program.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
