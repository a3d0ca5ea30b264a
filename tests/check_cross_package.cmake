# Windows build: the zip package holds what a client needs, and a consumer
# cross-compiled with the project's toolchain file finds the installed
# package through CMAKE_PREFIX_PATH; under wine the client also runs.
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/ScriptHelpers.cmake)
run(${CPACK} -G ZIP -B ${WORK_DIR}/cpack --config ${BUILD_DIR}/CPackConfig.cmake)
file(GLOB zip ${WORK_DIR}/cpack/*.zip)
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${WORK_DIR}/unzipped)
file(GLOB top ${WORK_DIR}/unzipped/*)
foreach(file bin/QVEDebug.dll bin/qve-setup.exe lib/libQVEDebug.dll.a include/QVEDebug.h
             lib/cmake/QVEDebug/QVEDebugConfig.cmake)
    if(NOT EXISTS ${top}/${file})
        message(FATAL_ERROR "the zip lacks ${file}")
    endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/client -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${top})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/client)
if(EMULATOR)
    file(COPY ${top}/bin/QVEDebug.dll DESTINATION ${WORK_DIR}/client)
    execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/client/app.exe WORKING_DIRECTORY ${WORK_DIR}
        OUTPUT_VARIABLE out RESULT_VARIABLE status)
    # Text mode writes CR LF; wine may hand the console's bytes on either way.
    string(REPLACE "\r" "" out "${out}")
    set(expected "app:                            installed QVEDebug works\n")
    if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
        message(FATAL_ERROR "the client printed:\n${out}(status ${status})")
    endif()
endif()
