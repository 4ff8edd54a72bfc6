# `cpack -G DEB` in the build folder makes vesk_<version>_<arch>.deb from what
# cmake/install.cmake installs, its Depends worked out from the binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR "vesk")
set(CPACK_PACKAGE_CONTACT "${VESK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-player card game for the terminal, with a trial server and a bot")
set(CPACK_PACKAGE_DESCRIPTION
  "vesk is a full-screen terminal client for a two-player card game played\n"
  "through a game server over a WebSocket. The package also holds vesk-server,\n"
  "a trial game server, vesk-bot, which plays one game against a player, and\n"
  "vesk-wire, which shows what the client makes of a server's messages.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY vesk)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VESK_MAINTAINER}")
# The client, the server and the bot are in /usr/games, where Debian keeps games.
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
