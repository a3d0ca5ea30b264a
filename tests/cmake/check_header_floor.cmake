# SPDX-License-Identifier: MIT
# The public header compiled as C++98 or as C stops at
# the header's own #error, first and with its message.
include(${CMAKE_CURRENT_LIST_DIR}/ScriptHelpers.cmake)
foreach(case "-x;c++;-std=c++98|QVEDebug.h needs C++11 or later"
             "-x;c;-std=c11|QVEDebug.h is a C++ header: compile the code that includes it as C++11 or later")
    string(REPLACE "|" ";" case "${case}")
    list(POP_BACK case message)
    execute_process(COMMAND ${CXX} ${case} -fsyntax-only ${HEADER}
        OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
    # One diagnostic: the #error, and nothing from deeper in the header.
    string(REGEX MATCHALL "error:" errors "${out}")
    list(LENGTH errors count)
    string(FIND "${out}" "\"${message}\"" at)
    if(status EQUAL 0 OR at LESS 0 OR NOT count EQUAL 1)
        message(FATAL_ERROR "${case}: expected one error, \"${message}\"; got (status ${status}):\n${out}")
    endif()
endforeach()
