# Fails when the functions of the list that the program has are not placed together
# (cmake/text_order.cmake). What counts is what the kernel maps: the 64 KiB blocks of the code
# that hold a listed function, at most those their sizes fill with a quarter more (alignment,
# and terminfo's code, which goes with them whole), one for the start and two for strays (a
# function another compiler puts in a section of another name). Scattered, they touched 23 of
# the 27 blocks of the 1.6 MiB of code and kept nearly all of it resident.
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
set(blocks 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-f]+) ([0-9a-f]+) [tTwW] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_3}")
  math(EXPR at "0x${CMAKE_MATCH_1}")
  math(EXPR size "0x${CMAKE_MATCH_2}")
  if(NOT DEFINED "listed_${name}")
    continue()
  endif()
  math(EXPR found "${found} + 1")
  math(EXPR total "${total} + ${size}")
  math(EXPR block "${at} >> 16")
  set(last ${block})
  if(size GREATER 0)
    math(EXPR last "(${at} + ${size} - 1) >> 16")
  endif()
  foreach(b RANGE ${block} ${last})
    if(NOT DEFINED "block_${b}")
      set("block_${b}" 1)
      math(EXPR blocks "${blocks} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH names listed)
math(EXPR quarter "${listed} / 4")
if(found LESS quarter)
  message(FATAL_ERROR "${PROGRAM} has ${found} functions by the ${listed} names of ${LIST}: "
    "regenerate it (scripts/hot_functions.sh)")
endif()
math(EXPR bound "(${total} + ${total} / 4 + 65535) / 65536 + 3")
message(STATUS "${found} functions by the ${listed} names, ${total} bytes, in ${blocks} blocks of 64 KiB")
if(blocks GREATER bound)
  message(FATAL_ERROR "${PROGRAM}: the listed functions (${total} bytes) lie in ${blocks} "
    "blocks of 64 KiB, over ${bound}")
endif()
