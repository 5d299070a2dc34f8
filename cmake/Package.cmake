# The Debian package (cpack -G DEB, see scripts/package.sh): what `cmake --install` puts
# into its prefix, under /usr. The runtime dependencies are computed by dpkg-shlibdeps from
# the installed programs and the module.
set(CPACK_PACKAGE_NAME varnell)
set(CPACK_PACKAGE_VENDOR "The Varnell developers")
set(CPACK_PACKAGE_CONTACT "The Varnell developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lumetra DMX output plug-in for home-automation dimmers and switches")
set(CPACK_PACKAGE_DESCRIPTION
    "Varnell drives the dimmers and switches of a home-automation server over TCP from the "
    "DMX channels of the Lumetra lighting host and feeds the values the server reports back "
    "into the host's DMX input. The package holds the plug-in module, the stand-in host "
    "varnell-host and the simulated server varnell-sim.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Varnell developers")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# varnell-bridge talks to the OLA daemon; the library alone comes through the computed
# dependencies.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ola")
include(CPack)
