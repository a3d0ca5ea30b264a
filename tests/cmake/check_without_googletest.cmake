# SPDX-License-Identifier: MIT
# A top-level configure on a machine without GoogleTest (hidden from
# find_package) builds the library, the tool and the example, says that the
# tests are off and why (a run of the tests fails saying so), and the example
# runs; asking for the tests there
# fails the configure. BUILD_SHARED_LIBS=OFF still gives the shared library.
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/ScriptHelpers.cmake)
set(hide -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
# (Asked for a static library too, which it says it does not build.)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
                        -DCMAKE_CXX_COMPILER=${CXX} ${hide} -DBUILD_SHARED_LIBS=OFF
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "QVEDebug: the tests are off: GoogleTest was not found"
   OR NOT out MATCHES "QVEDebug: built as a shared library whatever BUILD_SHARED_LIBS says")
    message(FATAL_ERROR "configure without GoogleTest (status ${status}):\n${out}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --target run-example qve-setup)
file(GLOB shared ${WORK_DIR}/build/Components/QVEDebug/libQVEDebug.so.*)
if(NOT shared)
    message(FATAL_ERROR "no shared library was built")
endif()
if(EXISTS ${WORK_DIR}/build/tests)
    message(FATAL_ERROR "tests were configured without GoogleTest")
endif()
# A run of the tests there fails, saying why, rather than finding none.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --output-on-failure WORKING_DIRECTORY ${WORK_DIR}/build
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT out MATCHES "GoogleTest was not found \\(Debian: googletest")
    message(FATAL_ERROR "ctest without GoogleTest (status ${status}):\n${out}")
endif()
file(READ ${WORK_DIR}/build/examples/example-run/QVETrace.txt trace)
if(trace STREQUAL "")
    message(FATAL_ERROR "the example wrote no trace file")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/asked -G Ninja
                        -DCMAKE_CXX_COMPILER=${CXX} ${hide} -DQVE_BUILD_TESTS=ON
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(status EQUAL 0)
    message(FATAL_ERROR "QVE_BUILD_TESTS=ON without GoogleTest configured:\n${out}")
endif()
