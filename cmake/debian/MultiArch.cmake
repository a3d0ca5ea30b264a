# SPDX-License-Identifier: MIT
# Run by cpack after it made the Debian packages: CMake's DEB generator
# (3.25) writes no Multi-Arch field, so each package is unpacked, given the
# field in its control file and packed again. The files, their times and
# their checksums stay as cpack made them.
find_program(dpkgDeb dpkg-deb REQUIRED)
foreach(deb ${CPACK_PACKAGE_FILES})
    get_filename_component(name ${deb} NAME)
    string(REGEX REPLACE "_.*" "" package "${name}")
    if(package STREQUAL "qvedebug-tools")
        set(multiArch foreign)
    else()
        set(multiArch same)
    endif()
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND ${dpkgDeb} -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${tree}/DEBIAN/control control)
    if(NOT control MATCHES "(^|\n)Multi-Arch:")
        string(STRIP "${control}" control)
        file(WRITE ${tree}/DEBIAN/control "${control}\nMulti-Arch: ${multiArch}\n")
    endif()
    execute_process(COMMAND ${dpkgDeb} --root-owner-group -Zxz -b ${tree} ${deb}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
