# SPDX-License-Identifier: MIT
# cpack: on Linux three Debian packages (libqvedebug1, libqvedebug-dev,
# qvedebug-tools); on Windows a zip of the DLL, its import libraries and
# debug information, the header, the CMake package, qve-setup and the
# documents. Run `cpack` in the build folder.
set(CPACK_PACKAGE_NAME qvedebug)
set(CPACK_PACKAGE_VENDOR "The QVEDebug authors")
# A placeholder address (RFC 2606), until the project has a list of its own.
set(CPACK_PACKAGE_CONTACT "The QVEDebug authors <qvedebug@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_VERBATIM_VARIABLES ON)
include(GNUInstallDirs)
set(documents README.md LICENSE CHANGELOG.md AUTHORS)
list(TRANSFORM documents PREPEND ${PROJECT_SOURCE_DIR}/)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
    install(FILES ${documents} DESTINATION . COMPONENT development)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION . COMPONENT development)
    install(FILES ${CMAKE_BINARY_DIR}/Components/QVEDebug/QVEDebug.lib
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    # QVEDebug.dll and qve-setup.exe stripped; their DWARF goes to a
    # .debug file beside each, found by gdb through the binary's debug link.
    install(CODE "
        set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        foreach(file QVEDebug.dll qve-setup.exe)
            if(EXISTS \${bin}/\${file})
                execute_process(COMMAND ${CMAKE_OBJCOPY} --only-keep-debug \${file} \${file}.debug
                                WORKING_DIRECTORY \${bin} COMMAND_ERROR_IS_FATAL ANY)
                execute_process(COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=\${file}.debug \${file}
                                WORKING_DIRECTORY \${bin} COMMAND_ERROR_IS_FATAL ANY)
            endif()
        endforeach()"
        COMPONENT runtime)
    include(CPack)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/qvedebug")
# Dependencies as dpkg-shlibdeps computes them, a shlibs file and the
# ldconfig trigger for the shared object, the binaries stripped. (CPack's
# -dbgsym packages are not made: in CMake 3.25 their md5sums name the build
# folder's paths, which lintian rejects.)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
# Multi-Arch: same for the library and its development files (their files
# lie under the architecture's own folder, or are the same on every one),
# foreign for the tools; written after the build, see the script.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/MultiArch.cmake)
set(debianVersion ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(about "Every module of a package traces through one exported pointer: messages
filtered per source file and per level, assertion reports and hex dumps, to
standard output and to a trace file that is complete after every message, or
to a callback. QVESetup.txt gives each module its mask.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqvedebug1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "shared debug-trace service for the modules of a package
${about}

This package has the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqvedebug-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libqvedebug1 (= ${debianVersion})")
if(QVE_FORWARD_SPDLOG)
    # Its CMake package and header need spdlog's.
    string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libspdlog-dev")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "shared debug-trace service (development files)
${about}

This package has the header, the CMake package and the pkg-config file.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qvedebug-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tells why a module using QVEDebug traces nothing
${about}

This package has qve-setup, which lists a tree's call sites with the mask
each gets, checks a setup file and explains one source file's mask.")

# Each package's documents: the copyright file, and the upstream and the
# package's changelogs compressed as Debian wants them.
if(NOT QVE_GZIP)
    message(FATAL_ERROR "QVEDebug: the Debian packages need gzip")
endif()
set(docs ${CMAKE_BINARY_DIR}/debian-docs)
file(MAKE_DIRECTORY ${docs})
# The templates' first line, their licence line, has no place in Debian's
# formats.
foreach(pair "copyright.in|copyright" "changelog.in|changelog.Debian")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 template)
    list(GET pair 1 name)
    set(template ${PROJECT_SOURCE_DIR}/cmake/debian/${template})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
    file(READ ${template} text)
    string(REGEX REPLACE "^# SPDX-License-Identifier: [^\n]*\n" "" text "${text}")
    string(CONFIGURE "${text}" text @ONLY)
    file(WRITE ${docs}/${name} "${text}")
endforeach()
# The upstream changelog is "changelog" in a package.
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${docs}/changelog COPYONLY)
qve_gzip(compressed qve-debian-docs ${docs}/changelog.Debian ${docs}/changelog)
# lintian's overrides, each with its reason.
set(overrides "# Not uploaded to Debian: no bug to close.
@package@: initial-upload-closes-no-bugs *\n")
set(runtimeOverrides "# CPack's Debian generator adds ldconfig calls to every package with a shared
# object under /usr/lib; the ldconfig trigger beside them is what Debian asks
# for, and the calls are redundant and harmless.
@package@: maintscript-calls-ldconfig [postinst]
@package@: maintscript-calls-ldconfig [postrm]\n")
foreach(component runtime development tools)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    string(CONFIGURE "${overrides}${${component}Overrides}" text @ONLY)
    file(WRITE ${docs}/${package}.lintian-overrides "${text}")
    # Into the packages only (cpack installs each component by name), not
    # into a plain install.
    install(FILES ${docs}/copyright ${compressed}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
        EXCLUDE_FROM_ALL)
    install(FILES ${docs}/${package}.lintian-overrides RENAME ${package}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component}
        EXCLUDE_FROM_ALL)
endforeach()
include(CPack)
