# Fails when the functions of the list that the program has are not placed together at the
# start of its code (cmake/text_order.cmake): one stretch from the first of its code on, at
# most a quarter and 64 KiB longer than their sizes added up (alignment, and terminfo's code,
# which goes with them whole). Scattered, they kept nearly the whole 1.6 MiB of code resident.
# Also when fewer than a quarter of the names are in the program: the list has gone stale
# (another compiler names some functions otherwise, clang its coroutines' parts).
#   cmake -DNM=... -DPROGRAM=... -DLIST=... -P code_ordered.cmake
execute_process(COMMAND ${NM} --defined-only --print-size ${PROGRAM}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${PROGRAM} failed")
endif()
file(STRINGS ${LIST} names REGEX "^[^#]")
# One entry per listed name, so that looking a symbol up is a variable's lookup.
foreach(name IN LISTS names)
  set("listed_${name}" 1)
endforeach()

string(REPLACE "\n" ";" lines "${symbols}")
set(found 0)
set(total 0)
set(first -1)
set(end 0)
set(text_start -1)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-f]+) ([0-9a-f]+) [tTwW] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_3}")
  math(EXPR at "0x${CMAKE_MATCH_1}")
  math(EXPR size "0x${CMAKE_MATCH_2}")
  if(text_start EQUAL -1 OR at LESS text_start)
    set(text_start ${at})
  endif()
  if(NOT DEFINED "listed_${name}")
    continue()
  endif()
  math(EXPR found "${found} + 1")
  math(EXPR total "${total} + ${size}")
  if(first EQUAL -1 OR at LESS first)
    set(first ${at})
  endif()
  math(EXPR stop "${at} + ${size}")
  if(stop GREATER end)
    set(end ${stop})
  endif()
endforeach()

list(LENGTH names listed)
math(EXPR quarter "${listed} / 4")
if(found LESS quarter)
  message(FATAL_ERROR "${PROGRAM} has ${found} functions by the ${listed} names of ${LIST}: "
    "regenerate it (scripts/hot_functions.sh)")
endif()
math(EXPR span "${end} - ${text_start}")
math(EXPR bound "${total} + ${total} / 4 + 65536")
message(STATUS "${found} functions by the ${listed} names, ${total} bytes, in the first ${span} bytes of code")
if(span GREATER bound)
  message(FATAL_ERROR "${PROGRAM}: the listed functions (${total} bytes) spread over ${span} "
    "bytes from the start of its code, over ${bound}")
endif()
