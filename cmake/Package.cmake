# The Debian package (cpack -G DEB, see scripts/package.sh): what `cmake --install` puts
# into its prefix, under /usr, with the documents Debian expects of a package in
# /usr/share/doc/varnell: the copyright (machine-readable), the changelog and the manual
# pages (cmake/ManPage.cmake). The runtime dependencies are computed by dpkg-shlibdeps from
# the installed programs and the module (cmake/DebDepends.cmake).
set(VARNELL_MAINTAINER "Varnell developers <varnell@varnell.org>")
set(VARNELL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnell)
set(VARNELL_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)

# copyright in the machine-readable format, made from LICENSE so that the two never differ:
# its copyright line, then its text as the licence's body (a blank line becomes " .").
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: expected the MIT licence with its copyright line")
endif()
set(copyright_holders "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" license_body "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " license_body "${license_body}")
file(CONFIGURE OUTPUT ${VARNELL_DEBIAN_DIR}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Varnell
Upstream-Contact: ${VARNELL_MAINTAINER}

Files: *
Copyright: ${copyright_holders}
License: Expat
 ${license_body}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)

# changelog.gz: gzip -9n, as Debian wants it (no name or time stamp inside).
execute_process(COMMAND ${VARNELL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
    OUTPUT_FILE ${VARNELL_DEBIAN_DIR}/changelog.gz
    RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "cannot compress cmake/debian/changelog")
endif()

install(FILES README.md LICENSE DESTINATION ${VARNELL_DOC_DIR})
install(FILES ${VARNELL_DEBIAN_DIR}/copyright ${VARNELL_DEBIAN_DIR}/changelog.gz
    DESTINATION ${VARNELL_DOC_DIR})

set(CPACK_PACKAGE_NAME varnell)
set(CPACK_PACKAGE_VENDOR "The Varnell developers")
set(CPACK_PACKAGE_CONTACT "${VARNELL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNELL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lumetra DMX output plug-in for home-automation dimmers and switches")
# Lines of at most 80 characters as shown (CPack indents each by one space; an empty line
# becomes " .").
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Varnell drives the dimmers and switches of a home-automation server over TCP\n"
    "from the DMX channels of the Lumetra lighting host, and feeds the values the\n"
    "server reports back into the host's DMX input.\n"
    "\n"
    "The package holds the plug-in module and its programs: varnell-host, a\n"
    "stand-in for the lighting host that registers the module and drives it\n"
    "through a script; varnell-sim, a simulated server to try it with;\n"
    "varnell-bridge, which connects the plug-in to OLA DMX universes so that a\n"
    "real lighting desk drives the server (with a systemd user unit); and\n"
    "varnell-config, which sets the plug-in up from a terminal and imports the\n"
    "group-address export of the KNX project.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Depends come from cmake/DebDepends.cmake, not from CPack's own scan, which would add
# maintainer scripts calling ldconfig (see there).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebDepends.cmake)
# varnell-bridge talks to the OLA daemon; the library alone comes through the computed
# dependencies.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ola")
include(CPack)
