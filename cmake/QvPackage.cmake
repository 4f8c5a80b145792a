# The Debian package of the suite (cpack -G DEB in a build of the static
# preset): quelvane_<version>_amd64.deb with everything `cmake --install`
# puts in place, under /usr.

# 2026-02-14-0656 -> 2026.02.14.0656: a Debian version without a revision.
string(REPLACE "-" "." QV_DEB_VERSION "${QV_VERSION_STAMP}")
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)-([0-9][0-9])([0-9][0-9])$" _ "${QV_VERSION_STAMP}")
# The changelog's date is the stamp's, so the package is the same on every
# build of one stamp.
execute_process(
  COMMAND env LC_ALL=C date -u -d "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3} ${CMAKE_MATCH_4}:${CMAKE_MATCH_5}:00"
          "+%a, %d %b %Y %H:%M:%S +0000"
  OUTPUT_VARIABLE QV_CHANGELOG_DATE
  OUTPUT_STRIP_TRAILING_WHITESPACE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelvane)
set(CPACK_PACKAGE_VERSION ${QV_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR "quelvane developers")
set(CPACK_PACKAGE_CONTACT "quelvane developers <packages@quelvane.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line programs around an AI coding agent")
set(CPACK_PACKAGE_DESCRIPTION
  "Seven small programs that start an AI coding agent, read what it writes
into its session directory and carry its events: a session gateway
(quelvane-host), a conversation compactor (quelvane-compact), a rootless
container runtime (quelvane-unshare), a headless runner (quelvane-sdk), a
tmux session manager for a remote host (quelvane-tmux), an MCP tool manager
(quelvane-mcp) and a Messages bridge (quelvane-imessage). The agent itself
is not part of the package.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# The programs are static: what they need are the programs they run.
# tmux and ssh for the session manager, curl or wget for image and mcp-cli
# downloads; sqlite3 only for the Messages bridge; tar is Essential.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tmux, openssh-client, curl | wget")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sqlite3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "uidmap")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install into a staging DESTDIR with the real prefix, so the files written
# at install time (the units) name /usr/bin.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "quelvane_${QV_DEB_VERSION}_amd64")
include(CPack)
