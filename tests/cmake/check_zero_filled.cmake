# SPDX-License-Identifier: MIT
# Fails when one of the module's large rooms, which nothing touches before it
# is used, lies in initialised data rather than zero-filled storage (nm: b or
# B). Initialised pages come from the file, and the kernel maps the pages
# around each one that is touched, so one non-zero member of a room costs
# resident memory at load. Where the docs are given, their figure of the
# plan caches' size is checked too.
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

# The docs give the plan caches' size as the module has it.
if(DOCS)
    execute_process(COMMAND ${NM} -S ${MODULE} OUTPUT_VARIABLE sized)
    string(REGEX MATCH "\n[0-9a-fA-F]+ ([0-9a-fA-F]+) [bB] [^\n]*[0-9]planCaches" line "\n${sized}")
    if(line)
        math(EXPR kib "0x${CMAKE_MATCH_1} / 1024")
        file(READ ${DOCS}/threads-and-processes.md threads)
        file(READ ${DOCS}/formatting.md formatting)
        if(NOT threads MATCHES "plan caches \\(${kib} KiB in 64 caches\\)"
           OR NOT formatting MATCHES "The caches take ${kib} KiB")
            message(FATAL_ERROR "the plan caches are ${kib} KiB; the docs say otherwise")
        endif()
    endif()
endif()
