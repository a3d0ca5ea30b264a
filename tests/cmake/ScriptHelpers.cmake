# SPDX-License-Identifier: MIT
# What the test scripts share. run(COMMAND...) runs a command and fails the
# test, with its output, unless it succeeds.
function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGV}\n${out}")
    endif()
endfunction()
