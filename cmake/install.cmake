# Installation and the Debian package: the two programs in bin/, their manual
# pages (compressed) in share/man/man1/, the Wireshark dissector in
# share/orvel-test/wireshark/, the copyright and changelog in
# share/doc/orvel/. "cmake --install BUILD --prefix DIR" installs, "cpack -G DEB"
# (in the build directory) makes orvel_VERSION_ARCH.deb.
include(GNUInstallDirs)

set(ORVEL_VERSION 1.1.2)
# Who answers for the package; a site that builds its own packages sets its own.
set(ORVEL_PACKAGE_MAINTAINER "Orvel test tools team <test-tools@orvel.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

# Installing and packaging take the programs as built ("cmake --build" first):
# they must not first build every test and fuzz target of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS orvel-test RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orvel-sim)
  install(TARGETS orvel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Debian wants manual pages and the changelog compressed, without a time stamp in
# the gzip header so that two builds of one tree give the same package.
set(compressed "")
foreach(source doc/orvel-test.1 doc/orvel-sim.1 doc/changelog)
  get_filename_component(name ${source} NAME)
  set(gz ${CMAKE_BINARY_DIR}/doc/${name}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/${source} > ${gz}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed ${gz})
endforeach()
add_custom_target(orvel-docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/doc/orvel-test.1.gz ${CMAKE_BINARY_DIR}/doc/orvel-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz ${CMAKE_SOURCE_DIR}/doc/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES ${CMAKE_BINARY_DIR}/wireshark/orvel.lua
        DESTINATION ${CMAKE_INSTALL_DATADIR}/orvel-test/wireshark)

set(CPACK_PACKAGE_NAME orvel)
set(CPACK_PACKAGE_VERSION ${ORVEL_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Console test tool for the Orvel board, and a simulated board")
# CPack puts the summary on the first line; this is the long description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "orvel-test lists the Orvel boards that announce themselves on the network,
selects one by IP address or serial device, and sends the board's requests
from a small interactive language: clock, version, network, cameras and
sensors, streaming and encoding, recording, storage, temperature, system
information and firmware updates over FTP. Scripts and fleet runs serve
unattended test stations. orvel-sim simulates a board for trying the tool
without hardware.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY orvel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The package carries stripped programs; debugging is done from the build tree.
set(CPACK_STRIP_FILES ON)
# The run-time libraries the programs link: Qt 6 Core and Serial Port, ftplib, libpcap.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libqt6core6 (>= 6.2), libqt6serialport6 (>= 6.2), libftp4, libpcap0.8")
# Only the installed files go in: never a test, bench or fuzz program.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
# With the Python module, a second package: python3-orvel (the module and its
# pytest plugin) beside orvel (everything installed without a component).
if(ORVEL_BUILD_PYTHON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified python)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME orvel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-orvel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "orvel (= ${ORVEL_VERSION}), python3 (>= 3.11), python3 (<< 3.12), libc6, libstdc++6, libgcc-s1, libftp4, libpcap0.8")
  # CPack puts the one summary above every package's description.
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "This package holds the Python module orvel: a Python program or a pytest
suite gets the Orvel board's operations with the same checks as orvel-test,
each method returning the board's answer to its request or raising an
exception that names the failure. Its pytest plugin adds options for the
boards to test, a fixture per board and a simulated board for a session.")
endif()
include(CPack)
