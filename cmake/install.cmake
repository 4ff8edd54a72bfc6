# What `cmake --install` puts under the prefix besides the programs (installed by their own
# folders, the games in games/ and vesk-wire in bin/) and their manual pages (man/): the
# client renamed and the player's guide. The Debian package adds the copyright file, the
# changelogs and its lintian overrides (debian/). Nothing of tests/, bench/ or fuzz/ is ever
# installed.
include(GNUInstallDirs)

# Debian keeps manual pages and changelogs compressed, and gzip -n leaves out the time stamp
# so that the same sources always give the same package.
function(vesk_gzipped source output)
  configure_file(${source} ${output} @ONLY)
  add_custom_command(OUTPUT ${output}.gz
    COMMAND gzip -9nc ${output} > ${output}.gz
    DEPENDS ${output} ${source}
    VERBATIM)
endfunction()

# The build keeps the name client2; installed among the system's games it is vesk, a name of
# its own. Install rules run in the order they are made, so the client is there by now.
# A stripped install (cmake --install --strip) also drops what Debian's dh_strip drops: the compilers'
# .comment notes and the .note section, which nothing reads at run time.
set(vesk_games "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/games")
set(vesk_bin "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
install(CODE "
  file(RENAME \"${vesk_games}/client2\" \"${vesk_games}/vesk\")
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program \"${vesk_games}/vesk\" \"${vesk_games}/vesk-server\"
        \"${vesk_games}/vesk-bot\" \"${vesk_bin}/vesk-wire\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        --remove-section=.note \"\${program}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
")

# The installed README is the player's: the developer's README speaks of ./play and build/.
install(FILES docs/players-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md)
