# SPDX-License-Identifier: MIT
# Installs the build tree into a temporary prefix (MODE install), or makes
# the Debian packages, checks them with lintian when it is there, and unpacks
# them into a temporary root (MODE deb); then
# builds a separate client against it twice, with find_package and with
# pkg-config, and runs it.
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/ScriptHelpers.cmake)
if(MODE STREQUAL "deb")
    run(${CPACK} -G DEB -B ${WORK_DIR}/cpack --config ${BUILD_DIR}/CPackConfig.cmake)
    file(GLOB debs ${WORK_DIR}/cpack/*.deb)
    set(names ${debs})
    list(TRANSFORM names REPLACE ".*/([^_]*)_.*" "\\1")
    if(NOT names STREQUAL "libqvedebug-dev;libqvedebug1;qvedebug-tools")
        message(FATAL_ERROR "cpack made: ${debs}")
    endif()
    if(LINTIAN)
        execute_process(COMMAND ${LINTIAN} ${debs} OUTPUT_VARIABLE out RESULT_VARIABLE status)
        if(NOT status EQUAL 0 OR NOT out STREQUAL "")
            message(FATAL_ERROR "lintian (status ${status}):\n${out}")
        endif()
    endif()
    # The same packages on every machine: the spdlog forwarder only where
    # it was asked for, and then with its dependency declared.
    file(GLOB dev ${WORK_DIR}/cpack/libqvedebug-dev_*.deb)
    execute_process(COMMAND dpkg-deb -c ${dev} OUTPUT_VARIABLE devFiles)
    execute_process(COMMAND dpkg-deb -f ${dev} Depends OUTPUT_VARIABLE devDepends)
    if(SPDLOG_FORWARDER AND (NOT devFiles MATCHES "Spdlog" OR NOT devDepends MATCHES "libspdlog-dev"))
        message(FATAL_ERROR "libqvedebug-dev with the spdlog forwarder: Depends: ${devDepends}\n${devFiles}")
    elseif(NOT SPDLOG_FORWARDER AND (devFiles MATCHES "Spdlog" OR devDepends MATCHES "spdlog"))
        message(FATAL_ERROR "libqvedebug-dev without the spdlog forwarder: Depends: ${devDepends}\n${devFiles}")
    endif()
    foreach(debFile ${debs})
        run(dpkg -x ${debFile} ${WORK_DIR}/root)
        # The library and its development files co-install across
        # architectures; the tools serve any.
        execute_process(COMMAND dpkg-deb -f ${debFile} Multi-Arch OUTPUT_VARIABLE multiArch)
        set(expected same)
        if(debFile MATCHES "qvedebug-tools_")
            set(expected foreign)
        endif()
        if(NOT multiArch STREQUAL "${expected}\n")
            message(FATAL_ERROR "${debFile}: Multi-Arch: ${multiArch}, expected ${expected}")
        endif()
    endforeach()
    # The shared object is stripped, and the runtime package says what it
    # provides and what it needs.
    execute_process(COMMAND readelf -S ${WORK_DIR}/root/usr/${LIBDIR}/libQVEDebug.so.${VERSION}
        OUTPUT_VARIABLE sections)
    file(GLOB runtime ${WORK_DIR}/cpack/libqvedebug1_*.deb)
    execute_process(COMMAND dpkg-deb -f ${runtime} Depends OUTPUT_VARIABLE depends)
    execute_process(COMMAND dpkg-deb --ctrl-tarfile ${runtime}
        COMMAND tar -xO ./shlibs ./triggers OUTPUT_VARIABLE control)
    if(sections MATCHES "\\.debug_info|\\.symtab" OR NOT depends MATCHES "libc6 \\(>= [0-9.]+\\)"
       OR NOT control STREQUAL "libQVEDebug 1 libqvedebug1 (>= ${VERSION}-1)\nactivate-noawait ldconfig\n")
        message(FATAL_ERROR "runtime package:\n${sections}\nDepends: ${depends}\ncontrol:\n${control}")
    endif()
    # The forwarders' archives are stripped of their debugging information
    # and so of the build's paths.
    execute_process(COMMAND readelf -S ${WORK_DIR}/root/usr/${LIBDIR}/libQVEDebugForward.a
        OUTPUT_VARIABLE sections)
    if(sections MATCHES "\\.debug_info")
        message(FATAL_ERROR "libQVEDebugForward.a in the package keeps its debugging information")
    endif()
    set(prefix ${WORK_DIR}/root/usr)
    # Each package has its Debian documents.
    foreach(package libqvedebug1 libqvedebug-dev qvedebug-tools)
        foreach(file doc/${package}/copyright doc/${package}/changelog.Debian.gz
                     lintian/overrides/${package})
            if(NOT EXISTS ${prefix}/share/${file})
                message(FATAL_ERROR "the packages lack share/${file}")
            endif()
        endforeach()
    endforeach()
else()
    set(prefix ${WORK_DIR}/prefix)
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
    # A plain install has none of the Debian packages' own files.
    file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
    list(FILTER installed INCLUDE REGEX "lintian|changelog\\.Debian|/copyright$")
    if(installed)
        message(FATAL_ERROR "a plain install has the Debian packages' files: ${installed}")
    endif()
endif()

# Versioned as packagers need: the soname and the links to it.
set(lib ${prefix}/${LIBDIR})
if(NOT IS_SYMLINK ${lib}/libQVEDebug.so OR NOT IS_SYMLINK ${lib}/libQVEDebug.so.1
   OR NOT EXISTS ${lib}/libQVEDebug.so.${VERSION} OR IS_SYMLINK ${lib}/libQVEDebug.so.${VERSION})
    file(GLOB present ${lib}/*)
    message(FATAL_ERROR "expected libQVEDebug.so -> .so.1 -> .so.${VERSION}, found: ${present}")
endif()
execute_process(COMMAND readelf -d ${lib}/libQVEDebug.so.${VERSION} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "Library soname: \\[libQVEDebug\\.so\\.1\\]")
    message(FATAL_ERROR "soname is not libQVEDebug.so.1:\n${dynamic}")
endif()
foreach(file bin/qve-setup include/QVEDebug.h ${LIBDIR}/cmake/QVEDebug/QVEDebugConfig.cmake
             ${LIBDIR}/pkgconfig/QVEDebug.pc share/man/man1/qve-setup.1.gz
             share/bash-completion/completions/qve-setup share/zsh/site-functions/_qve-setup)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "${file} is not installed")
    endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/client -G Ninja
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/client)

set(expected "app:                            installed QVEDebug works\n")
file(MAKE_DIRECTORY ${WORK_DIR}/run)
execute_process(COMMAND ${WORK_DIR}/client/app WORKING_DIRECTORY ${WORK_DIR}/run
    OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "find_package client printed:\n${out}(status ${status})")
endif()
execute_process(COMMAND ${WORK_DIR}/client/forward_app WORKING_DIRECTORY ${WORK_DIR}/run
    OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "installed forwarders work\n")
    message(FATAL_ERROR "the forwarders' client printed:\n${out}(status ${status})")
endif()
file(READ ${WORK_DIR}/client/qve-setup-version.txt version)
if(NOT version STREQUAL "qve-setup ${VERSION}\n")
    message(FATAL_ERROR "QVEDebug::qve-setup --version printed: ${version}")
endif()
# The spdlog forwarder as a component: found where it was built, else a
# failure that says why.
file(WRITE ${WORK_DIR}/spdlog-client/CMakeLists.txt "cmake_minimum_required(VERSION 3.21)
project(SpdlogClient LANGUAGES CXX)
find_package(QVEDebug CONFIG REQUIRED COMPONENTS ForwardSpdlog)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/spdlog-client -B ${WORK_DIR}/spdlog-client/build
    -G Ninja -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(SPDLOG_FORWARDER AND NOT status EQUAL 0)
    message(FATAL_ERROR "find_package(QVEDebug COMPONENTS ForwardSpdlog) failed:\n${out}")
elseif(NOT SPDLOG_FORWARDER AND (status EQUAL 0 OR NOT out MATCHES "built without the spdlog forwarder"))
    message(FATAL_ERROR "find_package(QVEDebug COMPONENTS ForwardSpdlog) without it:\n${out}")
endif()

# The pkg-config clients, where pkg-config is (the rest has run by now).
find_program(pkgConfig pkg-config)
if(NOT pkgConfig)
    message("skipped: the pkg-config clients, as pkg-config is not installed (Debian: pkg-config)")
    return()
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
if(MODE STREQUAL "deb")
    # Installed under /usr, the file names the system's folders plainly, and
    # pkg-config leaves them out.
    execute_process(COMMAND pkg-config --cflags --libs QVEDebug OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND pkg-config --variable=libdir QVEDebug OUTPUT_VARIABLE libdir
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT flags STREQUAL "-lQVEDebug" OR NOT libdir STREQUAL "/usr/${LIBDIR}")
        message(FATAL_ERROR "pkg-config from the package: ${flags}, libdir ${libdir}")
    endif()
    # The client below is built against the unpacked root.
    set(ENV{PKG_CONFIG_SYSROOT_DIR} ${WORK_DIR}/root)
    set(ENV{PKG_CONFIG_ALLOW_SYSTEM_CFLAGS} 1)
    set(ENV{PKG_CONFIG_ALLOW_SYSTEM_LIBS} 1)
endif()
execute_process(COMMAND pkg-config --cflags --libs QVEDebug OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find QVEDebug")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++20 ${CLIENT_DIR}/app.cpp ${flags} -Wl,-rpath,${prefix}/${LIBDIR}
    -o ${WORK_DIR}/app-pc)
execute_process(COMMAND ${WORK_DIR}/app-pc WORKING_DIRECTORY ${WORK_DIR}/run
    OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "pkg-config client printed:\n${out}(status ${status})")
endif()
# The forwarders through their own file, which asks for QVEDebug's.
execute_process(COMMAND pkg-config --cflags --libs QVEDebugForward OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT flags MATCHES "-lQVEDebugForward.*-lQVEDebug")
    message(FATAL_ERROR "pkg-config QVEDebugForward: ${flags} (status ${status})")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++20 ${CLIENT_DIR}/forward_app.cpp ${flags} -Wl,-rpath,${prefix}/${LIBDIR}
    -o ${WORK_DIR}/forward-app-pc)
execute_process(COMMAND ${WORK_DIR}/forward-app-pc WORKING_DIRECTORY ${WORK_DIR}/run
    OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "installed forwarders work\n")
    message(FATAL_ERROR "pkg-config forwarders' client printed:\n${out}(status ${status})")
endif()
