# SPDX-License-Identifier: MIT
# The debugger forwarder under wine: WINEDEBUG=+debugstr prints every
# OutputDebugStringA string on standard error; the texts arrive whole and in
# order.
set(ENV{WINEDEBUG} "-all,+debugstr")
execute_process(COMMAND ${EMULATOR} ${PROBE} OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
string(REGEX MATCHALL "OutputDebugStringA [^\n]*" strings "${err}")
list(JOIN strings "\n" strings)
set(expected "OutputDebugStringA \"** CRITICAL! ** net: link down\\n\"
OutputDebugStringA \"net:                             connected\\n\"
OutputDebugStringA \"third\\n\"")
if(NOT status EQUAL 0 OR NOT strings STREQUAL expected)
    message(FATAL_ERROR "the debugger got (status ${status}):\n${strings}\nnot:\n${expected}")
endif()
