# Runs the table checker on one table and checks its outcome:
#   cmake -DCHECKER=... [-DEMULATOR=...] -DTABLE=... -DCOPY=... -DEXIT=0|1
#         -DEXPECT=regex;regex... [-DREJECT=regex;...] -P run_table_check.cmake
# Every EXPECT must match the checker's output, no REJECT may; the copy to embed must
# exist exactly when the check passes.
file(REMOVE "${COPY}")
execute_process(COMMAND ${EMULATOR} "${CHECKER}" "${TABLE}" "${COPY}"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(output "${out}${err}")
message("${output}")
if(NOT "${result}" STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit status ${result}, expected ${EXIT}")
endif()
foreach(expect IN LISTS EXPECT)
  if(NOT output MATCHES "${expect}")
    message(FATAL_ERROR "missing from the output: ${expect}")
  endif()
endforeach()
foreach(reject IN LISTS REJECT)
  if(output MATCHES "${reject}")
    message(FATAL_ERROR "unexpected in the output: ${reject}")
  endif()
endforeach()
if(EXIT EQUAL 0)
  file(READ "${TABLE}" table HEX)
  file(READ "${COPY}" copy HEX)
  if(NOT table STREQUAL copy)
    message(FATAL_ERROR "the copy to embed differs from the table")
  endif()
elseif(EXISTS "${COPY}")
  message(FATAL_ERROR "a refused table was written to ${COPY}")
endif()
