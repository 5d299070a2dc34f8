# Run by cpack once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS): the package's
# Depends, computed by dpkg-shlibdeps from every ELF file in it, the programs and the module.
#
# CPack's own scan (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) would do the same, but it also adds a
# postinst and a postrm that call ldconfig for any shared object in a folder of /usr/lib,
# as the plug-in module is. The module is off the linker path (only the component runtime
# loads it, by its full path), so nothing needs ldconfig, and Debian asks for no such calls.
if(CPACK_GENERATOR STREQUAL "DEB")
    find_program(VARNELL_SHLIBDEPS dpkg-shlibdeps)
    if(NOT VARNELL_SHLIBDEPS)
        message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) computes the package's Depends")
    endif()

    set(staged ${CPACK_TEMPORARY_DIRECTORY})
    file(GLOB_RECURSE staged_files LIST_DIRECTORIES false ${staged}/*)
    set(elf_files "")
    foreach(file IN LISTS staged_files)
        if(NOT IS_SYMLINK ${file})
            file(READ ${file} magic LIMIT 4 HEX)
            if(magic STREQUAL "7f454c46")
                list(APPEND elf_files ${file})
            endif()
        endif()
    endforeach()
    if(NOT elf_files)
        message(FATAL_ERROR "no program or module staged in ${staged}")
    endif()

    # dpkg-shlibdeps wants to run in a source package's folder: an empty debian/control,
    # outside the staged tree so that it does not land in the package.
    set(work ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
    file(REMOVE_RECURSE ${work})
    file(WRITE ${work}/debian/control "")
    execute_process(COMMAND ${VARNELL_SHLIBDEPS} -O ${elf_files}
        WORKING_DIRECTORY ${work}
        OUTPUT_VARIABLE shlibdeps_out
        ERROR_VARIABLE shlibdeps_err
        RESULT_VARIABLE shlibdeps_result)
    file(REMOVE_RECURSE ${work})
    if(NOT shlibdeps_result EQUAL 0 OR NOT shlibdeps_out MATCHES "shlibs:Depends=([^\n]+)")
        message(FATAL_ERROR "dpkg-shlibdeps failed: ${shlibdeps_err}")
    endif()
    if(CPACK_DEBIAN_PACKAGE_DEPENDS)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
    else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
    endif()
endif()
