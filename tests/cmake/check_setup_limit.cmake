# SPDX-License-Identifier: MIT
# qve-setup check on a setup file of LIMIT + 2 entries: the two past the
# library's limit are warned about, and the summary counts LIMIT entries.
math(EXPR total "${LIMIT} + 2")
set(content "")
foreach(i RANGE 1 ${total})
    string(APPEND content "m${i}x 1\n")
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/big.txt "${content}")
# (Listing and warnings in one stream, in order.)
execute_process(COMMAND ${TOOL} check big.txt WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
string(REGEX MATCH "[^\n]*\n[^\n]*\n[^\n]*\n[^\n]*\n$" tail "${output}")
math(EXPR first "${LIMIT} + 1")
set(expected "big.txt:${LIMIT}: entry \"m${LIMIT}x\" mask 0x00000001
big.txt:${first}: warning: ignored: entry \"m${first}x\" comes after the first ${LIMIT}, which are all the library reads
big.txt:${total}: warning: ignored: entry \"m${total}x\" comes after the first ${LIMIT}, which are all the library reads
big.txt: ${LIMIT} entries, default mask 0x00900000 (built in), 2 warnings
")
if(NOT status EQUAL 1 OR NOT tail STREQUAL expected)
    message(FATAL_ERROR "status ${status}, output ends:\n${tail}expected:\n${expected}")
endif()
