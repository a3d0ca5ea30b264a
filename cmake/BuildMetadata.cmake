# SPDX-License-Identifier: MIT
# Build metadata for the .zrtq-md section, fixed when the build is configured.
set(QVE_BUILD_NUMBER 0 CACHE STRING "Build number recorded in the module's metadata")
set(QVE_BUILT_BY "" CACHE STRING "account@machine recorded in the metadata (default: this build's)")
set(QVE_METADATA_SIZE 512)

execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse HEAD
    OUTPUT_VARIABLE QVE_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE commitStatus ERROR_QUIET)
if(NOT commitStatus EQUAL 0 OR NOT QVE_COMMIT MATCHES "^[0-9a-f]+$")
    string(REPEAT "0" 40 QVE_COMMIT)
    # Said once, where git or the checkout is missing (a source tarball).
    message(STATUS "QVEDebug: no git commit found (git not installed, or not a checkout): "
                   "the build metadata's commit is ${QVE_COMMIT}")
endif()

# UTC; CMake takes the time from SOURCE_DATE_EPOCH when it is set. Its %f
# (microseconds) exists from CMake 3.23 on; an older one would write "%f"
# itself, so there the fraction is written as zeros.
if(CMAKE_VERSION VERSION_LESS 3.23)
    string(TIMESTAMP QVE_BUILT_ON "%Y-%m-%dT%H:%M:%S.000000Z" UTC)
else()
    string(TIMESTAMP QVE_BUILT_ON "%Y-%m-%dT%H:%M:%S.%fZ" UTC)
endif()

if(QVE_BUILT_BY STREQUAL "")
    set(account "$ENV{USER}")
    if(account STREQUAL "")
        execute_process(COMMAND id -un OUTPUT_VARIABLE account
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    cmake_host_system_information(RESULT machine QUERY HOSTNAME)
    set(QVE_BUILT_BY_VALUE "${account}@${machine}")
else()
    set(QVE_BUILT_BY_VALUE "${QVE_BUILT_BY}")
endif()

set(QVE_METADATA_TEXT "ZRTQ_METADATA:\ncommit\t${QVE_COMMIT}\nversion\t${PROJECT_VERSION}\nbuildno\t${QVE_BUILD_NUMBER}\nbuilton\t${QVE_BUILT_ON}\nbuiltby\t${QVE_BUILT_BY_VALUE}\n")
string(LENGTH "${QVE_METADATA_TEXT}" length)
if(length GREATER_EQUAL QVE_METADATA_SIZE)
    message(FATAL_ERROR "build metadata does not fit ${QVE_METADATA_SIZE} bytes")
endif()

math(EXPR QVE_METADATA_PADDING "${QVE_METADATA_SIZE} - ${length}")

# As a string literal inside an assembler string inside a C++ string.
string(REPLACE "\\" "\\\\" QVE_METADATA_LITERAL "${QVE_METADATA_TEXT}")
string(REPLACE "\"" "\\\"" QVE_METADATA_LITERAL "${QVE_METADATA_LITERAL}")
string(REPLACE "\n" "\\n" QVE_METADATA_LITERAL "${QVE_METADATA_LITERAL}")
string(REPLACE "\t" "\\t" QVE_METADATA_LITERAL "${QVE_METADATA_LITERAL}")
string(REPLACE "\\" "\\\\" QVE_METADATA_LITERAL "${QVE_METADATA_LITERAL}")
string(REPLACE "\"" "\\\"" QVE_METADATA_LITERAL "${QVE_METADATA_LITERAL}")
file(WRITE ${PROJECT_BINARY_DIR}/metadata.txt "${QVE_METADATA_TEXT}")
