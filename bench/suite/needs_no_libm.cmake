# Fails when the program it is given names libm among the libraries it needs: nothing in the
# client uses libm, and a program that names it maps it (about 340 KiB resident) at every start.
#   cmake -DOBJDUMP=... -DPROGRAM=... -P needs_no_libm.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
if(headers MATCHES "NEEDED[ \t]+libm\\.")
  message(FATAL_ERROR "${PROGRAM} needs libm")
endif()
