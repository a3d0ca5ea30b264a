# SPDX-License-Identifier: MIT
# Windows build: the zip package holds what a client needs, and a consumer
# cross-compiled with the project's toolchain file finds the installed
# package through CMAKE_PREFIX_PATH; under wine the client also runs.
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/ScriptHelpers.cmake)
run(${CPACK} -G ZIP -B ${WORK_DIR}/cpack --config ${BUILD_DIR}/CPackConfig.cmake)
file(GLOB zip ${WORK_DIR}/cpack/*.zip)
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${WORK_DIR}/unzipped)
file(GLOB top ${WORK_DIR}/unzipped/*)
foreach(file README.md docs/output.md LICENSE CHANGELOG.md AUTHORS bin/QVEDebug.dll bin/QVEDebug.dll.debug
             bin/qve-setup.exe bin/qve-setup.exe.debug lib/QVEDebug.lib lib/libQVEDebug.dll.a include/QVEDebug.h
             lib/cmake/QVEDebug/QVEDebugConfig.cmake)
    if(NOT EXISTS ${top}/${file})
        message(FATAL_ERROR "the zip lacks ${file}")
    endif()
endforeach()

# The DLL is stripped and links to its debug information; the MSVC import
# library imports what the DLL exports, from QVEDebug.dll.
set(dll ${top}/bin/QVEDebug.dll)
execute_process(COMMAND ${OBJDUMP} -h ${dll} OUTPUT_VARIABLE sections)
execute_process(COMMAND ${OBJDUMP} -h ${dll}.debug OUTPUT_VARIABLE debugSections)
if(sections MATCHES "\\.debug_info" OR NOT sections MATCHES "\\.gnu_debuglink"
   OR NOT debugSections MATCHES "\\.debug_info")
    message(FATAL_ERROR "QVEDebug.dll:\n${sections}\nQVEDebug.dll.debug:\n${debugSections}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${dll} OUTPUT_VARIABLE exports)
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" exports "${exports}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_]*\n" exported "${exports}")
list(TRANSFORM exported REPLACE "^.* ([A-Za-z0-9_]+)\n$" "__imp_\\1")
execute_process(COMMAND ${NM} ${top}/lib/QVEDebug.lib OUTPUT_VARIABLE symbols)
string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" imported "${symbols}")
list(REMOVE_DUPLICATES imported)
execute_process(COMMAND ${OBJDUMP} -s -j .idata$7 ${top}/lib/QVEDebug.lib OUTPUT_VARIABLE names)
if(NOT exported STREQUAL "__imp_qveDbg" OR NOT imported STREQUAL exported OR NOT names MATCHES "QVEDebug.dll")
    message(FATAL_ERROR "the DLL exports ${exported}; QVEDebug.lib imports ${imported} from:\n${names}")
endif()
# Its members and symbols are named without the build's folders, so that two
# builds of one source give the same library.
get_filename_component(buildName ${BUILD_DIR} NAME)
if(symbols MATCHES "Components|_${buildName}_")
    message(FATAL_ERROR "QVEDebug.lib names the build's folders:\n${symbols}")
endif()

# The zip's CMake package hands QVEDebug.lib to a consumer for the Microsoft
# ABI, and libQVEDebug.dll.a to a GNU one. (Only the package is read: no
# compiler is needed for that.)
foreach(abi GNU MSVC)
    set(probe ${WORK_DIR}/probe-${abi})
    file(WRITE ${probe}/CMakeLists.txt "cmake_minimum_required(VERSION 3.21)
project(probe NONE)
if(\"${abi}\" STREQUAL \"MSVC\")
    set(CMAKE_CXX_SIMULATE_ID MSVC)
endif()
find_package(QVEDebug CONFIG REQUIRED)
get_target_property(configurations QVEDebug::QVEDebug IMPORTED_CONFIGURATIONS)
list(GET configurations 0 configuration)
get_target_property(implib QVEDebug::QVEDebug IMPORTED_IMPLIB_\${configuration})
get_filename_component(implib \"\${implib}\" NAME)
message(STATUS \"import library: \${implib}\")
find_package(QVEDebug CONFIG QUIET COMPONENTS Forward)
message(STATUS \"forwarders: \${QVEDebug_FOUND} \${QVEDebug_NOT_FOUND_MESSAGE}\")
")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${probe} -B ${probe}/build -DCMAKE_PREFIX_PATH=${top}
        OUTPUT_VARIABLE out RESULT_VARIABLE status)
    # The forwarders' archive is mingw's: an MSVC-ABI consumer is told so.
    set(want "import library: libQVEDebug.dll.a\n.*forwarders: (1|TRUE) \n")
    if(abi STREQUAL "MSVC")
        set(want "import library: QVEDebug.lib\n.*forwarders: (0|FALSE) QVEDebug::Forward in this package is built with mingw-w64")
    endif()
    if(NOT status EQUAL 0 OR NOT out MATCHES "${want}")
        message(FATAL_ERROR "a ${abi} consumer of the zip's package got:\n${out}")
    endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/client -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${top})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/client)
# A client built for the Microsoft ABI and linked with QVEDebug.lib, where
# clang and lld-link are there.
if(CLANG AND LLD_LINK)
    run(${CLANG} --target=x86_64-pc-windows-msvc -ffreestanding -fno-exceptions -fno-rtti -O1
        -I${top}/include -c ${CLIENT_DIR}/app_msvc.cpp -o ${WORK_DIR}/app_msvc.obj)
    run(${LLD_LINK} /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib
        ${WORK_DIR}/app_msvc.obj ${top}/lib/QVEDebug.lib /out:${WORK_DIR}/client/app_msvc.exe)
    set(clients app app_msvc)
else()
    message(STATUS "clang or lld-link not found: no client linked with QVEDebug.lib")
    set(clients app)
endif()
if(EMULATOR)
    file(COPY ${top}/bin/QVEDebug.dll DESTINATION ${WORK_DIR}/client)
    foreach(client ${clients})
        execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/client/${client}.exe WORKING_DIRECTORY ${WORK_DIR}
            OUTPUT_VARIABLE out RESULT_VARIABLE status)
        # Text mode writes CR LF; wine may hand the console's bytes on either way.
        string(REPLACE "\r" "" out "${out}")
        string(SUBSTRING "${client}:                             " 0 32 column)
        if(NOT status EQUAL 0 OR NOT out STREQUAL "${column}installed QVEDebug works\n")
            message(FATAL_ERROR "${client} printed:\n${out}(status ${status})")
        endif()
    endforeach()
endif()
