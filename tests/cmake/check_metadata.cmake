# SPDX-License-Identifier: MIT
# Extracts the .zrtq-md section from MODULE with OBJCOPY and compares it, byte
# for byte, with the configured metadata text followed by zeros to SIZE bytes.
set(section ${WORK_DIR}/zrtq-md.bin)
execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.zrtq-md ${MODULE} ${section}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${MODULE}")
endif()
file(READ ${section} actual HEX)
file(READ ${EXPECTED} text HEX)
string(LENGTH "${text}" textDigits)
math(EXPR zeroDigits "2 * ${SIZE} - ${textDigits}")
string(REPEAT "0" ${zeroDigits} zeros)
if(NOT actual STREQUAL "${text}${zeros}")
    message(FATAL_ERROR "section .zrtq-md of ${MODULE} differs:\n${actual}\nexpected:\n${text}${zeros}")
endif()
file(STRINGS ${EXPECTED} lines)
list(GET lines 0 header)
list(GET lines 1 commit)
list(GET lines 2 version)
list(GET lines 3 buildno)
list(GET lines 4 builton)
list(GET lines 5 builtby)
if(NOT header STREQUAL "ZRTQ_METADATA:"
   OR NOT commit MATCHES "^commit\t[0-9a-f]+$"
   OR NOT version MATCHES "^version\t[0-9]+\\.[0-9]+\\.[0-9]+$"
   OR NOT buildno MATCHES "^buildno\t[0-9]+$"
   OR NOT builton MATCHES "^builton\t[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]+Z$"
   OR NOT builtby MATCHES "^builtby\t.+@.+$")
    message(FATAL_ERROR "metadata lines are malformed:\n${lines}")
endif()
string(LENGTH "${commit}" commitLength)
if(NOT commitLength EQUAL 47)
    message(FATAL_ERROR "commit is not 40 hexadecimal digits: ${commit}")
endif()
