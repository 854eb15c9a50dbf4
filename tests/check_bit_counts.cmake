# Checks that a library counts bits as the x86-64 baseline can: with neither the popcnt
# instruction, which that processor lacks, nor a call to the compiler library's count, which
# is slow.
#   cmake -DOBJDUMP=objdump -DLIBRARY=liblumivo_data.a -P check_bit_counts.cmake
execute_process(COMMAND "${OBJDUMP}" -dr "${LIBRARY}" OUTPUT_VARIABLE code RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(popcnt|__popcount)[^\n]*" uses "${code}")
if(uses)
  string(REPLACE ";" "\n" uses "${uses}")
  message(FATAL_ERROR "${LIBRARY} counts bits beyond the baseline:\n${uses}")
endif()
message("${LIBRARY}: no popcnt, no call to the library's bit count")
