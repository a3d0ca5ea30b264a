# SPDX-License-Identifier: MIT
# DOCUMENT shows the trace file that the example client writes, byte for
# byte, with the source tree's folder written as /work/main (the location
# line names the path as the build gave it).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${SETUP} DESTINATION ${WORK_DIR})
execute_process(COMMAND ${CLIENT} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status
    OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the example client failed: ${status}")
endif()
file(READ ${WORK_DIR}/QVETrace.txt trace)
string(REPLACE "${SOURCE_DIR}/" "/work/main/" trace "${trace}")
string(REGEX REPLACE "\n$" "" trace "${trace}")
string(REPLACE "\n" "\n    " indented "${trace}")
set(expected "\n\n    ${indented}\n\n")
file(READ ${DOCUMENT} document)
string(FIND "${document}" "${expected}" at)
if(at LESS 0)
    message(FATAL_ERROR "${DOCUMENT} does not show the example's trace file as it is:\n${expected}")
endif()
