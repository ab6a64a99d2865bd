# The Debian package (scripts/package.sh runs cpack): the programs (setup,
# velmora-pack, velmora-machine, ctlpipe), the .NET tool stand-in, the man
# pages and /usr/share/doc/velmora-setup (the authoring guide, the sample
# suite, copyright and changelog), below /usr, stripped. Dependencies: what
# dpkg-shlibdeps finds for the programs; what it finds for the wizard module
# that setup carries inside itself (Qt 6, mapped from memory only when the
# wizard runs) is recommended. CPackProjectConfig.cmake runs it at packaging
# time. velmora-pack carries the 7-Zip plug-in as setup does, so nothing
# else is needed to build packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installer engine for .NET component suites, with its package builder")
# One line per line of the field (dpkg wants lines of at most 80 characters).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "setup installs component suites from setup files (a program image with a\n"
    "package of encrypted 7-Zip data files and XML descriptors) onto a machine\n"
    "folder that stands for a Windows machine, as a Qt wizard or quietly.\n"
    "velmora-pack checks and builds setup files; velmora-machine provisions and\n"
    "inspects machines, lists installed programs and removes them; ctlpipe\n"
    "drives a quiet run over its controller channel. A quiet run needs no Qt.")
set(VELMORA_PACKAGE_MAINTAINER "velmora-setup maintainers <maintainers@velmora-setup.example>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The wizard opens the product's web page after an installation through
# xdg-open; downloads verify TLS against the system's certificates; the
# wizard runs on Wayland with Qt's Wayland plug-in (X11 needs nothing more).
# The wizard's Qt libraries join these at packaging time.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, ca-certificates, qt6-wayland")
# Installing builds nothing: scripts/package.sh builds the installed targets
# only, not the tests and benchmarks of "all".
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

# /usr/share/doc/velmora-setup: what a package author needs with the
# installed programs only.
set(VELMORA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora-setup)
set(VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/docs/debian/changelog ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
  COMMAND ${VELMORA_GZIP} -9nkf ${PROJECT_BINARY_DIR}/doc/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(velmora_doc ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/docs/debian/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
              ${PROJECT_SOURCE_DIR}/docs/authoring.md ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${VELMORA_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/components/suite.xml DESTINATION ${VELMORA_DOC_DIR}/examples/components)
install(DIRECTORY ${VELMORA_SAMPLE_CONTENT_DIR}/ DESTINATION ${VELMORA_DOC_DIR}/examples/components/content
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake
     INPUT ${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
