# SPDX-License-Identifier: MIT
# qve-setup on a named pipe as the setup file answers at once, as the
# library does: no setup file.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND mkfifo ${WORK_DIR}/pipe.txt RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot make a named pipe")
endif()
set(expected "pipe.txt: no setup file (No such device or address): the library gives every source file the built-in default mask 0x00900000 and sets up no trace file\n")
foreach(args "check;pipe.txt" "explain;--setup;pipe.txt;a.cpp")
    execute_process(COMMAND ${TOOL} ${args} WORKING_DIRECTORY ${WORK_DIR} TIMEOUT 10
        ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 1 OR NOT errors STREQUAL expected)
        message(FATAL_ERROR "qve-setup ${args}: status ${status}, standard error:\n${errors}")
    endif()
endforeach()
