# SPDX-License-Identifier: MIT
# Fails unless the NEEDED entries of PROGRAM's dynamic section are exactly
# EXPECTED (a list; empty for a static program).
execute_process(COMMAND ${READELF} -d ${PROGRAM}
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
  list(APPEND needed ${library})
endforeach()
if(NOT "${needed}" STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "${PROGRAM} needs [${needed}], expected [${EXPECTED}]")
endif()
