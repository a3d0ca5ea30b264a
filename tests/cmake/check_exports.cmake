# SPDX-License-Identifier: MIT
# Fails unless the module exports exactly qveDbg: the ELF dynamic symbol
# table (nm -D) or the PE export table (objdump -p).
if(PE)
    execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
    # Every export, named or by ordinal only, has a row "+base[ n]" in the
    # address table; the names follow "[Ordinal/Name Pointer] Table".
    string(REGEX MATCHALL "\\+base\\[" addresses "${dump}")
    list(LENGTH addresses exportCount)
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${dump}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
    set(names "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
        list(APPEND names "${name}")
    endforeach()
    list(JOIN names "\n" names)
    if(NOT exportCount EQUAL 1)
        set(names "${exportCount} exports: ${names}")
    endif()
else()
    execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    string(REGEX REPLACE "[0-9a-f]+ [A-Za-z] " "" names "${symbols}")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the exports of ${MODULE}")
endif()
string(STRIP "${names}" names)
if(NOT names STREQUAL "qveDbg")
    message(FATAL_ERROR "exports of ${MODULE}:\n${names}")
endif()
