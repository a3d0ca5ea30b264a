# SPDX-License-Identifier: MIT
# Test names say what a case means and nothing of its bytes, so that they
# stay the same from build to build (for a CI history, or --gtest_filter).
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIR} OUTPUT_VARIABLE listed
    RESULT_VARIABLE status)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*(GetParam|#|byte object)[^\n]*" unstable "${listed}")
if(NOT status EQUAL 0 OR unstable)
    list(JOIN unstable "\n" unstable)
    message(FATAL_ERROR "test names that carry bytes (status ${status}):\n${unstable}")
endif()
