# One place for the flags every target of ours gets.
function(vesk_set_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -pedantic -Wshadow -Wnon-virtual-dtor)
  # Each function and object in a section of its own: the link drops the unused ones one by
  # one, not a whole file's at a time, and can place the client's running code together
  # (cmake/text_order.cmake).
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  if(VESK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(VESK_SANITIZE)
  add_compile_options(-fsanitize=${VESK_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${VESK_SANITIZE})
endif()


# The client's and the floor's link: unused sections dropped and, with VESK_STATIC_RUNTIME, the
# C++ runtime and libgcc from their archives. Sanitizers bring their own runtime, which needs
# the shared C++ library.
function(vesk_link_runtime target)
  if(VESK_SANITIZE)
    return()
  endif()
  if(VESK_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
endfunction()
