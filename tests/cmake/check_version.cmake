# SPDX-License-Identifier: MIT
# The project's version is the header's version macros and the newest
# release in CHANGELOG.md.
file(READ ${HEADER} header)
foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "#define QVEDEBUG_VERSION_${part} ([0-9]+)" found "${header}")
    list(APPEND macros "${CMAKE_MATCH_1}")
endforeach()
string(REPLACE ";" "." macros "${macros}")
file(STRINGS ${CHANGELOG} releases REGEX "^## [0-9]")
list(GET releases 0 newest)
string(REGEX MATCH "^## ([0-9.]+) - [0-9]+-[0-9]+-[0-9]+$" found "${newest}")
if(NOT macros STREQUAL VERSION OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "project ${VERSION}, header ${macros}, CHANGELOG.md's newest: \"${newest}\"")
endif()
