# Installation with the GNU folder layout, and a Debian package through CPack.
include(GNUInstallDirs)

install(TARGETS hopvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/hopvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/hopvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_PACKAGE_NAME hopvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Hopvane developers")
set(CPACK_PACKAGE_CONTACT "Hopvane developers <hopvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Download manager: one file at a time over HTTP(S), with resume")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The shared libraries (Qt, libcurl, PCRE2, libc) come from dpkg-shlibdeps;
# Qt's display plug-ins are loaded at run time, so no scan can find them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
