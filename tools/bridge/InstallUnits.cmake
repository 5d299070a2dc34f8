# Run by `cmake --install` (and so by the package build): writes the systemd user unit with
# the installed program's full path, which only the install step knows (its prefix), and
# installs it into lib/systemd/user under the prefix. The variables come from the install
# code in CMakeLists.txt.
foreach(dir BINDIR DOCDIR)
    if(IS_ABSOLUTE "${VARNELL_${dir}}")
        set(full_${dir} "${VARNELL_${dir}}")
    else()
        set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${VARNELL_${dir}}")
    endif()
endforeach()
set(VARNELL_BRIDGE "${full_BINDIR}/varnell-bridge")
set(VARNELL_README "${full_DOCDIR}/README.md")
# One work file per prefix, so that two installs into different prefixes do not meet.
string(MD5 prefix_tag "${CMAKE_INSTALL_PREFIX}")
set(unit "${VARNELL_UNIT_WORK}/unit-${prefix_tag}/varnell-bridge.service")
configure_file("${VARNELL_UNIT_TEMPLATE}" "${unit}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE FILES "${unit}")
