# SPDX-License-Identifier: MIT
# qve_install_pc_file(TEMPLATE NAME): the pkg-config file NAME made from
# TEMPLATE (@...@ variables, and @QVE_PC_PREFIX@ for its prefix), installed
# with the development files. The prefix is fixed when the file is
# installed, where it is known: under /usr or /usr/local plainly, so that
# pkg-config recognises the system's folders and leaves them out; anywhere
# else relocatable, found from where the .pc file lies.
function(qve_install_pc_file template name)
    include(GNUInstallDirs)
    file(RELATIVE_PATH toPrefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" toPrefix "${toPrefix}")
    set(QVE_PC_PREFIX "%PREFIX%")
    set(configured ${CMAKE_CURRENT_BINARY_DIR}/${name}.in)
    configure_file(${template} ${configured} @ONLY)
    install(CODE "
        set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
        if(NOT prefix MATCHES \"^/usr(/local)?/?$\")
            set(prefix \"\\\${pcfiledir}/${toPrefix}\")
        endif()
        string(REGEX REPLACE \"(.)/$\" \"\\\\1\" prefix \"\${prefix}\")
        file(READ \"${configured}\" text)
        string(REPLACE \"%PREFIX%\" \"\${prefix}\" text \"\${text}\")
        file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/pc/${name}\" \"\${text}\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
             TYPE FILE FILES \"${CMAKE_CURRENT_BINARY_DIR}/pc/${name}\")"
        COMPONENT development)
endfunction()
