# The Debian package (scripts/package.sh runs cpack): the three programs, the
# .NET tool stand-in and the man pages, below /usr. Dependencies: what
# dpkg-shlibdeps finds for the installed programs, and for the wizard module
# that setup carries inside itself (mapped from memory, so no scan of the
# installed files sees its libraries; CPackProjectConfig.cmake adds them at
# packaging time).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installer engine for .NET component suites, with its package builder")
set(CPACK_PACKAGE_DESCRIPTION
    "setup installs component suites from setup files (a program image with a package of encrypted\n"
    "7-Zip data files and XML descriptors) onto a machine folder that stands for a Windows machine,\n"
    "as a Qt wizard or quietly. velmora-pack builds setup files; velmora-machine provisions and\n"
    "inspects machines, lists installed programs and removes them.")
set(VELMORA_PACKAGE_MAINTAINER "velmora-setup maintainers <velmora-setup@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The wizard opens the product's web page after an installation through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake
     INPUT ${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
