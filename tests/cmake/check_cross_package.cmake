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
             include/QVEDebugForward.h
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
    # Either ABI gets the forwarders: on Windows they are the header alone.
    set(implib libQVEDebug.dll.a)
    if(abi STREQUAL "MSVC")
        set(implib QVEDebug.lib)
    endif()
    set(want "import library: ${implib}\n.*forwarders: (1|TRUE) \n")
    if(NOT status EQUAL 0 OR NOT out MATCHES "${want}")
        message(FATAL_ERROR "a ${abi} consumer of the zip's package got:\n${out}")
    endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/client -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${top})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/client)
# Clients built for the Microsoft ABI, one linked with QVEDebug.lib and one
# with the forwarders, where clang and lld-link are there.
if(CLANG AND LLD_LINK)
    foreach(client app_msvc forward_app_msvc)
        run(${CLANG} --target=x86_64-pc-windows-msvc -ffreestanding -fno-exceptions -fno-rtti -O1
            -Wall -Wextra -Werror -I${top}/include -c ${CLIENT_DIR}/${client}.cpp -o ${WORK_DIR}/${client}.obj)
        run(${LLD_LINK} /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib
            ${WORK_DIR}/${client}.obj ${top}/lib/QVEDebug.lib ${KERNEL32} /out:${WORK_DIR}/client/${client}.exe)
    endforeach()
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
    if(CLANG AND LLD_LINK)
        # WINEDEBUG=+debugstr shows each OutputDebugStringA string.
        set(ENV{WINEDEBUG} "-all,+debugstr")
        execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/client/forward_app_msvc.exe
            WORKING_DIRECTORY ${WORK_DIR} ERROR_VARIABLE err RESULT_VARIABLE status)
        string(REGEX MATCHALL "OutputDebugStringA [^\n]*" strings "${err}")
        if(NOT status EQUAL 0 OR NOT strings STREQUAL "OutputDebugStringA \"installed forwarders work\\n\"")
            message(FATAL_ERROR "forward_app_msvc (status ${status}) gave the debugger:\n${strings}")
        endif()
    endif()
endif()
