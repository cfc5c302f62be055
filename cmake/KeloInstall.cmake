# Install rules. Both programs go into one folder of their own (kelo starts the updater
# from beside itself and both read updater.ini there); kelo is reached through a link in
# the binary folder. The polkit action lets pkexec start the updater with its window.
include(GNUInstallDirs)

set(KELO_INSTALL_PROGRAM_DIR "${CMAKE_INSTALL_LIBEXECDIR}/kelo")
set(KELO_UPDATER_INSTALL_PATH "${CMAKE_INSTALL_FULL_LIBEXECDIR}/kelo/updater")

install(TARGETS kelo updater RUNTIME DESTINATION "${KELO_INSTALL_PROGRAM_DIR}")
# kelo loads its sync module from beside itself.
install(TARGETS kelo_sync_module LIBRARY DESTINATION "${KELO_INSTALL_PROGRAM_DIR}")

file(RELATIVE_PATH kelo_link_target "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_LIBEXECDIR}/kelo/kelo")
install(CODE "
    set(link \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/kelo\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"${kelo_link_target}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ${kelo_link_target}\")
")

install(FILES "${PROJECT_SOURCE_DIR}/app/ui/resources/kelo.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/app/ui/resources/images/kelo.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
# The icon as drawn for the program at each size, for desktops that read no SVG.
get_directory_property(kelo_icon_sizes DIRECTORY app/ui DEFINITION kelo_app_icon_sizes)
foreach(size IN LISTS kelo_icon_sizes)
    install(FILES "${PROJECT_BINARY_DIR}/app/ui/pictures/kelo_${size}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            RENAME kelo.png)
endforeach()
# What software centres show about the program.
install(FILES "${PROJECT_SOURCE_DIR}/app/ui/resources/org.kelo.kelo.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

configure_file("${PROJECT_SOURCE_DIR}/updater/org.kelo.updater.policy.in"
               "${PROJECT_BINARY_DIR}/org.kelo.updater.policy" @ONLY)
# polkitd reads actions from one system folder only, whatever the prefix.
set(KELO_POLKIT_ACTION_DIR "/usr/share/polkit-1/actions"
    CACHE PATH "Folder of the polkit actions that polkitd reads")
install(FILES "${PROJECT_BINARY_DIR}/org.kelo.updater.policy"
        DESTINATION "${KELO_POLKIT_ACTION_DIR}")
