# SPDX-License-Identifier: MIT
# qve_gzip(OUT_VARIABLE FILE...): each FILE compressed at build time as
# Debian ships documents (gzip -9n: no name or time in the header, so the
# result is reproducible), by a target NAME; OUT_VARIABLE gets the .gz paths,
# in the current binary folder. Without gzip, OUT_VARIABLE gets the files as
# they are.
find_program(QVE_GZIP gzip)
function(qve_gzip out name)
    if(NOT QVE_GZIP)
        set(${out} ${ARGN} PARENT_SCOPE)
        return()
    endif()
    set(compressed)
    foreach(file ${ARGN})
        get_filename_component(base ${file} NAME)
        set(gz ${CMAKE_CURRENT_BINARY_DIR}/${base}.gz)
        add_custom_command(OUTPUT ${gz} COMMAND ${QVE_GZIP} -9nc ${file} > ${gz} DEPENDS ${file}
            VERBATIM)
        list(APPEND compressed ${gz})
    endforeach()
    add_custom_target(${name} ALL DEPENDS ${compressed})
    set(${out} ${compressed} PARENT_SCOPE)
endfunction()
