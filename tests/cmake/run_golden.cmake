# SPDX-License-Identifier: MIT
# Runs TOOL with ARGS (a ;-list) in WORK_DIR and compares its standard output
# byte for byte with EXPECTED, its standard error with ERRORS when given, else
# with the file beside EXPECTED named .err instead of .out (none: empty), and
# its exit status with STATUS. With MERGED, both streams go into one, in the
# order a terminal shows them, compared with EXPECTED.
separate_arguments(args NATIVE_COMMAND "${ARGS}")
if(MERGED)
    execute_process(COMMAND ${TOOL} ${args} WORKING_DIRECTORY ${WORK_DIR}
        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    set(ERRORS "")
    set(errors "")
else()
    execute_process(COMMAND ${TOOL} ${args} WORKING_DIRECTORY ${WORK_DIR}
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/actual.out "${output}")
    message(FATAL_ERROR "output differs from ${EXPECTED}:\n${output}")
endif()
if(NOT status EQUAL STATUS)
    message(FATAL_ERROR "exit status ${status}, expected ${STATUS}; standard error:\n${errors}")
endif()
if(NOT DEFINED ERRORS)
    string(REGEX REPLACE "\\.out$" ".err" errorsFile "${EXPECTED}")
    set(ERRORS "")
    if(EXISTS ${errorsFile} AND NOT errorsFile STREQUAL EXPECTED)
        file(READ ${errorsFile} ERRORS)
    endif()
endif()
if(NOT errors STREQUAL ERRORS)
    message(FATAL_ERROR "standard error:\n${errors}\nexpected:\n${ERRORS}")
endif()
