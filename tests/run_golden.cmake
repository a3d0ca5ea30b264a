# Runs TOOL with ARGS (a ;-list) in WORK_DIR and compares its standard output
# byte for byte with EXPECTED, and its exit status with STATUS.
separate_arguments(args NATIVE_COMMAND "${ARGS}")
execute_process(COMMAND ${TOOL} ${args} WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/actual.out "${output}")
    message(FATAL_ERROR "output differs from ${EXPECTED}:\n${output}")
endif()
if(NOT status EQUAL STATUS)
    message(FATAL_ERROR "exit status ${status}, expected ${STATUS}; standard error:\n${errors}")
endif()
if(DEFINED ERRORS AND NOT errors STREQUAL ERRORS)
    message(FATAL_ERROR "standard error:\n${errors}\nexpected:\n${ERRORS}")
endif()
