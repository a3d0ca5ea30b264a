# SPDX-License-Identifier: MIT
# Every source, build and script file carries the licence's SPDX line in its
# first lines.
# Build folders are left out before the walk: they may hold a wine prefix.
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/* ${SOURCE_DIR}/.ci)
set(files)
foreach(top ${tops})
    if(top MATCHES "^(build.*|\\.git)$")
        continue()
    endif()
    if(IS_DIRECTORY ${SOURCE_DIR}/${top})
        file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/*)
    else()
        set(found ${top})
    endif()
    list(FILTER found INCLUDE REGEX
        "(\\.(cpp|h|in|cmake|sh|py|bash|1|map|list)|CMakeLists\\.txt|/run|/_qve-setup)$")
    list(APPEND files ${found})
endforeach()
foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/${file} head LIMIT_COUNT 2)
    if(NOT head MATCHES "SPDX-License-Identifier: MIT")
        list(APPEND missing ${file})
    endif()
endforeach()
if(missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "no SPDX-License-Identifier line in:\n  ${missing}")
endif()
