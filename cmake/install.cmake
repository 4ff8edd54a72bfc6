# What `cmake --install` puts under the prefix besides the four programs (installed by their
# own folders) and their manual pages (man/): the README with its picture, a changelog, and
# the package's lintian overrides. Nothing of tests/, bench/ or fuzz/ is ever installed.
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

vesk_gzipped(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog)
add_custom_target(vesk_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where the README's own link finds the picture of the game.
install(FILES docs/game.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# Choices lintian would otherwise report, each with its reason.
install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME vesk)
