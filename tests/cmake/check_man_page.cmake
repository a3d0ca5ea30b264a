# SPDX-License-Identifier: MIT
# The man page and `qve-setup help` name the same commands and options, and
# the man page formats without a warning (when groff is there).
execute_process(COMMAND ${TOOL} help OUTPUT_VARIABLE usage RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "qve-setup help: status ${status}")
endif()
file(READ ${MAN} man)
string(REPLACE "\\-" "-" man "${man}")
string(REGEX REPLACE "\\\\f[BIRP]" "" man "${man}")

# Commands: the word after "qve-setup " on the usage lines and on the man
# page's synopsis lines; options: words that start with - or -- after a
# space, a bracket, a bar or a parenthesis.
function(words_of text commandPattern out)
    # (Brackets would keep CMake from splitting the lists below.)
    string(REPLACE "[" " " text "${text}")
    string(REPLACE "]" " " text "${text}")
    string(REGEX MATCHALL "${commandPattern}" commandLines "${text}")
    set(found "")
    foreach(line ${commandLines})
        string(REGEX REPLACE ".*qve-setup ([a-z]+).*" "command \\1" word "${line}")
        list(APPEND found "${word}")
    endforeach()
    string(REGEX MATCHALL "[ |(]--?[a-z]+" options "${text}")
    foreach(option ${options})
        string(REGEX REPLACE "^[ |(]" "" option "${option}")
        list(APPEND found "option ${option}")
    endforeach()
    list(REMOVE_DUPLICATES found)
    list(SORT found)
    set(${out} "${found}" PARENT_SCOPE)
endfunction()
words_of("${usage}" "(usage: |       )qve-setup [a-z]+" fromUsage)
words_of("${man}" "\\.B qve-setup [a-z]+" fromMan)
if(NOT fromUsage STREQUAL fromMan)
    message(FATAL_ERROR "help names: ${fromUsage}\nman page names: ${fromMan}")
endif()

if(GROFF)
    execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${MAN}
        ERROR_VARIABLE warnings RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "groff: status ${status}\n${warnings}")
    endif()
endif()
