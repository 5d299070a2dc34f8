# Run by `cmake --install` (and so by the package build): writes the bridge's systemd units
# with the installed program's full path, which only the install step knows (its prefix), and
# installs them under the prefix: the user unit varnell-bridge.service into lib/systemd/user,
# the system template varnell-bridge@.service (the bridge at boot for a named user) into
# lib/systemd/system. The variables come from the install code in CMakeLists.txt.
foreach(dir BINDIR DOCDIR)
    if(IS_ABSOLUTE "${VARNELL_${dir}}")
        set(full_${dir} "${VARNELL_${dir}}")
    else()
        set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${VARNELL_${dir}}")
    endif()
endforeach()
set(VARNELL_BRIDGE "${full_BINDIR}/varnell-bridge")
set(VARNELL_README "${full_DOCDIR}/README.md")
# One work folder per prefix, so that two installs into different prefixes do not meet.
string(MD5 prefix_tag "${CMAKE_INSTALL_PREFIX}")
foreach(kind_unit "user;varnell-bridge.service" "system;varnell-bridge@.service")
    list(GET kind_unit 0 kind)
    list(GET kind_unit 1 name)
    set(unit "${VARNELL_UNIT_WORK}/unit-${prefix_tag}/${name}")
    configure_file("${VARNELL_UNIT_SOURCES}/${name}.in" "${unit}" @ONLY)
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/${kind}" TYPE FILE
        FILES "${unit}")
endforeach()
