# The Debian package (scripts/package.sh runs cpack): the three programs, the
# .NET tool stand-in and the man pages, below /usr, stripped. Dependencies:
# what dpkg-shlibdeps finds for the programs and for the wizard module that
# setup carries inside itself (mapped from memory, so a scan of the installed
# files would not see its libraries); CPackProjectConfig.cmake runs it over
# all of them at packaging time, giving one merged list.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installer engine for .NET component suites, with its package builder")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "setup installs component suites from setup files (a program image with a package of encrypted "
    "7-Zip data files and XML descriptors) onto a machine folder that stands for a Windows machine, "
    "as a Qt wizard or quietly. velmora-pack builds setup files; velmora-machine provisions and "
    "inspects machines, lists installed programs and removes them.")
set(VELMORA_PACKAGE_MAINTAINER "velmora-setup maintainers <velmora-setup@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The wizard opens the product's web page after an installation through
# xdg-open; downloads verify TLS against the system's certificates; the
# wizard runs on Wayland with Qt's Wayland plug-in (X11 needs nothing more).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, ca-certificates, qt6-wayland")
# Installing builds nothing: scripts/package.sh builds the installed targets
# only, not the tests and benchmarks of "all".
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake
     INPUT ${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
