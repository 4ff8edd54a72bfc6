# Feeds vesk-wire decode the lines of INPUT and compares what it prints with EXPECTED.
execute_process(COMMAND ${WIRE} decode
  INPUT_FILE ${INPUT}
  OUTPUT_VARIABLE got
  RESULT_VARIABLE status)
file(READ ${EXPECTED} want)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vesk-wire exited with ${status}")
endif()
if(NOT got STREQUAL want)
  message(FATAL_ERROR "vesk-wire printed:\n${got}\nexpected:\n${want}")
endif()
