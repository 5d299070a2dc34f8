# Manual pages, made at build time by help2man from the program's own --help and --version,
# so that a page never says other than the program it describes. Each page is gzipped as
# Debian wants it (-9n: no file name or time stamp inside, the same bytes at every build) and
# installed to share/man/man<SECTION>. A program joins with one line:
#
#   varnell_add_man_page(<target> SECTION 1 NAME "<what it is, in a few words>")
#
# NAME is the page's one-line description (what `whatis` and `man -k` show). The SEE ALSO
# section of each page names every other page added this way.
#
# How help2man reads a --help text: the lines after "Usage:" (and lines indented under it)
# are the SYNOPSIS, the paragraph after them the DESCRIPTION, an unindented line ending in
# ':' a subsection heading, and lines starting with '-' options. --version must print
# "<program> <version>".
#
# Without help2man (the main job does not install it) no page is made and the build says so;
# the test suite and the package need the pages (scripts/install-deps.sh tests installs it).
find_program(VARNELL_HELP2MAN help2man)
find_program(VARNELL_GZIP gzip REQUIRED)
if(NOT VARNELL_HELP2MAN)
    message(STATUS "help2man not found: the programs' manual pages are not made "
                   "(scripts/install-deps.sh tests installs it)")
endif()

set(VARNELL_MAN_DIR ${CMAKE_BINARY_DIR}/man)

function(varnell_add_man_page target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SECTION;NAME" "")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_SECTION OR NOT arg_NAME)
        message(FATAL_ERROR "usage: varnell_add_man_page(<target> SECTION <n> NAME <text>)")
    endif()
    if(NOT TARGET ${target})
        message(FATAL_ERROR "varnell_add_man_page: no target ${target}")
    endif()
    if(NOT VARNELL_HELP2MAN)
        return()
    endif()
    get_target_property(program ${target} OUTPUT_NAME)
    if(NOT program)
        set(program ${target})
    endif()
    set(page ${VARNELL_MAN_DIR}/${program}.${arg_SECTION})
    set(see_also ${VARNELL_MAN_DIR}/${program}.h2m)
    add_custom_command(
        OUTPUT ${page}.gz
        # No display is needed for --help; a Qt program must not look for one.
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${VARNELL_HELP2MAN} --no-info --section=${arg_SECTION} --name=${arg_NAME}
                --include=${see_also} --output=${page} $<TARGET_FILE:${target}>
        COMMAND ${VARNELL_GZIP} -9nf ${page}
        DEPENDS ${target} ${see_also}
        COMMENT "Manual page ${program}(${arg_SECTION})"
        VERBATIM)
    add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${arg_SECTION})

    set_property(GLOBAL APPEND PROPERTY VARNELL_MAN_PAGE_TARGETS ${target}-man)
    get_property(pages GLOBAL PROPERTY VARNELL_MAN_PAGES)
    if(NOT pages)
        # The SEE ALSO texts are written once every page is known: at the end of the
        # top-level folder.
        cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _varnell_write_man_see_also)
    endif()
    set_property(GLOBAL APPEND PROPERTY VARNELL_MAN_PAGES "${program}:${arg_SECTION}")
endfunction()

# One help2man include file per page: the other pages and where the README is. Written only
# when its text changes, so that an unchanged page is not made again.
function(_varnell_write_man_see_also)
    get_property(pages GLOBAL PROPERTY VARNELL_MAN_PAGES)
    list(SORT pages)
    foreach(entry IN LISTS pages)
        string(REPLACE ":" ";" entry "${entry}")
        list(GET entry 0 program)
        set(others "")
        foreach(other IN LISTS pages)
            string(REPLACE ":" ";" other "${other}")
            list(GET other 0 other_program)
            list(GET other 1 other_section)
            if(NOT other_program STREQUAL program)
                list(APPEND others ".BR ${other_program} (${other_section})")
            endif()
        endforeach()
        list(JOIN others ",\n" text)
        file(CONFIGURE OUTPUT ${VARNELL_MAN_DIR}/${program}.h2m @ONLY CONTENT
"[SEE ALSO]
${text}
.PP
The README, installed beside the licence in
.I share/doc/varnell/
under the installation prefix
.RI ( /usr/share/doc/varnell/README.md
from the Debian package).
")
    endforeach()
endfunction()
