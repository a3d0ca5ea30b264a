# SPDX-License-Identifier: MIT
# Fails when one of the module's large rooms, which nothing touches before it
# is used, lies in initialised data rather than zero-filled storage (nm: b or
# B). Initialised pages come from the file, and the kernel maps the pages
# around each one that is touched, so one non-zero member of a room costs
# resident memory at load.
execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the symbols of ${MODULE}")
endif()
foreach(room queueStorage sourceRoom setupRoom planCaches)
    # Mangled, the name follows its length.
    string(REGEX MATCH "\n[0-9a-fA-F]+ ([A-Za-z]) [^\n]*[0-9]${room}[^\n]*" line "\n${symbols}")
    if(NOT line)
        message(FATAL_ERROR "no symbol for ${room} in ${MODULE}")
    endif()
    if(NOT CMAKE_MATCH_1 MATCHES "^[bB]$")
        string(STRIP "${line}" line)
        message(FATAL_ERROR "${room} is not in zero-filled storage:\n${line}")
    endif()
endforeach()
