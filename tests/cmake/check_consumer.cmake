# SPDX-License-Identifier: MIT
# Builds tests/consumer in Release, taking QVEDebug in as HOW says
# (add_subdirectory or FetchContent), then runs it and compares its output.
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/ScriptHelpers.cmake)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} -DQVE_HOW=${HOW}
    -DQVE_SOURCE=${SOURCE_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
# Only the library and the tool were built, and no test of the library's
# reached the consumer.
foreach(absent qve_module_tests qve_example)
    file(GLOB_RECURSE found ${WORK_DIR}/build/${absent})
    if(found)
        message(FATAL_ERROR "the consumer built ${absent}")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N WORKING_DIRECTORY ${WORK_DIR}/build OUTPUT_VARIABLE listed)
if(NOT listed MATCHES "Total Tests: 0")
    message(FATAL_ERROR "the library's tests reached the consumer:\n${listed}")
endif()
# The application runs from the build tree and, installed, from its prefix.
run(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/prefix)
file(MAKE_DIRECTORY ${WORK_DIR}/run)
set(column "consumer:                       ")
# QVE_DUMP's row: 16 cells, 12 of them blank, the ASCII column padded.
string(REPEAT "   " 4 blank4)
string(REPEAT "   " 7 blank7)
string(REPEAT " " 12 pad12)
set(row " 61 62 63 64${blank4}-  ${blank7}   abcd${pad12}")
set(expected "${column}consumer 1\nanonymous site\nnested 1\n${row}\n${column} 61 62-63 64   abcd\n")
foreach(app ${WORK_DIR}/build/consumer ${WORK_DIR}/prefix/bin/consumer)
    execute_process(COMMAND ${app} WORKING_DIRECTORY ${WORK_DIR}/run
        OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
        message(FATAL_ERROR "${app} printed:\n${out}(status ${status}), expected:\n${expected}")
    endif()
endforeach()
