# SPDX-License-Identifier: MIT
# Fails when a file of the module other than Instance.cpp has a dynamic
# initialiser (nm shows it as _GLOBAL__sub_I_<file>): code that runs at load
# and touches pages, such as an array that is zeroed again at load. The
# instance's own is the registration of its storage's empty destructor.
execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the symbols of ${MODULE}")
endif()
string(REGEX MATCHALL "_GLOBAL__sub_I_[^\n]*" initialisers "${symbols}")
list(FILTER initialisers EXCLUDE REGEX "Instance\\.cpp$")
if(initialisers)
    list(JOIN initialisers "\n" initialisers)
    message(FATAL_ERROR "dynamic initialisers in ${MODULE}:\n${initialisers}")
endif()
