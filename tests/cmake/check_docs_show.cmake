# SPDX-License-Identifier: MIT
# DOCUMENT shows COMMAND's output as it is: the command after "    $ ",
# then the golden output file, each line indented by four spaces.
file(READ ${DOCUMENT} document)
file(STRINGS ${GOLDEN} lines)
file(READ ${GOLDEN} golden)
string(REGEX REPLACE "\n$" "" golden "${golden}")
string(REPLACE "\n" "\n    " indented "${golden}")
string(REPLACE "\n    \n" "\n\n" indented "${indented}")
set(expected "    $ ${COMMAND}\n    ${indented}\n")
string(FIND "${document}" "${expected}" at)
if(at LESS 0)
    message(FATAL_ERROR "${DOCUMENT} does not show this output of ${COMMAND}:\n${expected}")
endif()
