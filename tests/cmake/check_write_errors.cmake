# SPDX-License-Identifier: MIT
# qve-setup output that cannot be written (a full disk, a closed standard
# output) is an error: a message on standard error and exit status 2, as
# coreutils do. In WORK_DIR, the call-site fixture.
set(cases
    "/dev/full|--help|No space left on device"
    "/dev/full|list,--setup,setup.txt,src|No space left on device"
    "closed|list,--setup,setup.txt,src|Bad file descriptor")
foreach(case ${cases})
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 output)
    list(GET case 1 args)
    list(GET case 2 reason)
    string(REPLACE "," ";" args "${args}")
    if(output STREQUAL "closed")
        execute_process(COMMAND sh -c "exec \"$0\" \"$@\" >&-" ${TOOL} ${args}
            WORKING_DIRECTORY ${WORK_DIR} ERROR_VARIABLE errors RESULT_VARIABLE status)
    else()
        execute_process(COMMAND ${TOOL} ${args} WORKING_DIRECTORY ${WORK_DIR}
            OUTPUT_FILE ${output} ERROR_VARIABLE errors RESULT_VARIABLE status)
    endif()
    if(NOT status EQUAL 2 OR NOT errors MATCHES "qve-setup: write error: ${reason}\n$")
        message(FATAL_ERROR "qve-setup ${args} > ${output}: status ${status}, standard error:\n${errors}")
    endif()
endforeach()
