# The functions a running client executes, placed together at the start of its code.
#
# The kernel maps a file page that a fault finds in the page cache together with its
# neighbours, 64 KiB around it, so one function run at start-up makes a whole neighbourhood
# resident. Laid out as the compiler emits them, the few hundred functions a client runs were
# spread over nearly all of its 1.6 MiB of code, and nearly all of it stayed resident; placed
# one after the other they fill a few neighbourhoods, and the code that never runs (error
# paths, the proxies, what only tests and other programs call) is never mapped.
#
# The list is of symbol names, one a line (client2/hot_functions.txt, written by
# scripts/hot_functions.sh from callgrind runs of the benchmark's workloads); with
# -ffunction-sections each is the section .text.NAME. Names the compiler or the libraries no
# longer have match nothing, which costs the placement of those functions only, never the
# link. The list goes into GNU ld's own default script for this link, inside its .text
# (valgrind and the profilers read symbols from the one section of that name), before the
# rest; a linker that prints no default script (lld, gold) links as before.
#
#   vesk_order_text(TARGET LIST [WHOLE ARCHIVE...])
# WHOLE: archives built without function sections whose code runs in full at start-up
# (terminfo's); their whole .text goes with the list.
function(vesk_order_text target list)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "WHOLE")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  set(dir ${CMAKE_BINARY_DIR}/text_order)
  file(WRITE ${dir}/probe.cpp "int main() { return 0; }\n")
  # The default script depends on the options that choose its variant (-pie, -z now, -z relro,
  # -z separate-code), so the probe links with the flags every program here is linked with
  # (-z now is the top-level add_link_options').
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  separate_arguments(flags UNIX_COMMAND
    "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}} ${CMAKE_EXE_LINKER_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -Wl,-z,now -Wl,--verbose probe.cpp -o probe
    WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE status)
  set(cold "    *(.text.unlikely .text.*_unlikely .text.unlikely.*)")
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" script "${out}")
  set(script "${CMAKE_MATCH_1}")
  string(FIND "${script}" "${cold}" at)
  if(NOT status EQUAL 0 OR script STREQUAL "")
    message(STATUS "${target}: the linker shows no default script to extend; code not ordered")
    return()
  elseif(at EQUAL -1)
    # A GNU ld whose script has changed: the program links and runs, with more resident.
    message(WARNING "${target}: no \"${cold}\" in the linker's default script; code not ordered")
    return()
  endif()

  # Start-up code and the list first, right after the PLT, which every call into glibc runs.
  set(placed "    *(.text.startup .text.startup.*)\n    *(.text.hot .text.hot.*)\n")
  foreach(archive IN LISTS arg_WHOLE)
    string(APPEND placed "    *${archive}:*(.text)\n")
  endforeach()
  file(STRINGS ${list} names REGEX "^[^#]")
  foreach(name IN LISTS names)
    string(APPEND placed "    *(.text.${name})\n")
  endforeach()
  string(REPLACE "${cold}" "${placed}${cold}" script "${script}")
  set(out_file ${dir}/${target}.ld)
  file(WRITE ${out_file}.new "${script}\n")
  # Rewritten only when it changes, so that a reconfigure relinks nothing for nothing.
  file(COPY_FILE ${out_file}.new ${out_file} ONLY_IF_DIFFERENT)
  target_link_options(${target} PRIVATE LINKER:-T,${out_file})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${out_file})
  # For the test that the program's code came out in that order.
  set_property(TARGET ${target} PROPERTY VESK_TEXT_ORDER ${list})
endfunction()
