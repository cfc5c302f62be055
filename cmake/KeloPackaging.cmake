# The Debian package (`cpack -G DEB` in a build folder, or `./scripts/package.sh`): what
# the install rules install, with the dependencies dpkg-shlibdeps finds for kelo, the
# updater and the sync module.
#
# The install rules write absolute paths at configure time (the link to kelo, the polkit
# action naming the updater), so the package installs under the build's own
# CMAKE_INSTALL_PREFIX; the package preset sets it to /usr.
set(KELO_PACKAGE_MAINTAINER "Kelo developers <dev@kelo.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kelo")
set(CPACK_PACKAGE_VENDOR "Kelo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KELO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal task list for the desktop, with reminders")
# The long description, in lines as `apt show` prints them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Kelo lives in the notification area with one window: the tasks of the day,"
    "coloured by due state and tinted with their tags, a reminder within a minute"
    "of each due time, bulk entry, undo, sync with a CalDAV server and a command"
    "line.")
# Installed through DESTDIR so that the absolute paths land in the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs load by name rather than link: the SQLite driver of Qt SQL and the
# platform plugins (X11; Wayland where the desktop is one).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins")
# The updater installs a new version through pkexec.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
