# What `cmake --install` puts under the prefix: the four programs (installed by their own
# folders), a manual page each, and the README with a changelog. Nothing of tests/, bench/ or
# fuzz/ is ever installed.
include(GNUInstallDirs)

set(vesk_man_pages client2 vesk-server vesk-bot vesk-wire)
set(vesk_generated ${CMAKE_BINARY_DIR}/share)

# Debian keeps manual pages and changelogs compressed, and gzip -n leaves out the time stamp
# so that the same sources always give the same package.
function(vesk_gzipped source output)
  configure_file(${source} ${output} @ONLY)
  add_custom_command(OUTPUT ${output}.gz
    COMMAND gzip -9nc ${output} > ${output}.gz
    DEPENDS ${output} ${source}
    VERBATIM)
endfunction()

set(vesk_gz_files)
foreach(page ${vesk_man_pages})
  vesk_gzipped(${PROJECT_SOURCE_DIR}/man/${page}.1 ${vesk_generated}/man/${page}.1)
  list(APPEND vesk_gz_files ${vesk_generated}/man/${page}.1.gz)
  install(FILES ${vesk_generated}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

vesk_gzipped(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${vesk_generated}/doc/changelog)
list(APPEND vesk_gz_files ${vesk_generated}/doc/changelog.gz)
add_custom_target(vesk_docs ALL DEPENDS ${vesk_gz_files})

install(FILES ${vesk_generated}/doc/changelog.gz README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Choices lintian would otherwise report, each with its reason.
install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME vesk)
