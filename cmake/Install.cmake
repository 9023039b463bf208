# Installation with the GNU folder layout, and a Debian package through CPack.
include(GNUInstallDirs)

install(TARGETS hopvane hopvane-browser-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The window program, which the front end executes; nobody runs it by name.
install(TARGETS hopvane-window RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/hopvane)
install(FILES ${PROJECT_SOURCE_DIR}/data/hopvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/hopvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

install(FILES ${PROJECT_SOURCE_DIR}/data/org.hopvane.Hopvane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The session-bus interface's description, where D-Bus tools look for it.
install(FILES ${PROJECT_SOURCE_DIR}/data/org.hopvane.Hopvane.Downloads.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/hopvane)
# Man pages are shipped compressed, as Debian's packages carry them.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/hopvane.1.gz
                   COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/data/hopvane.1
                           ${PROJECT_BINARY_DIR}/hopvane.1.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/data/hopvane.1 VERBATIM)
add_custom_target(hopvane_manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/hopvane.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/hopvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The page covers the browser host too: "man hopvane-browser-host" finds it.
install(CODE "
  set(man1 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
  message(STATUS \"Installing: \${man1}/hopvane-browser-host.1.gz\")
  file(CREATE_LINK hopvane.1.gz \"\${man1}/hopvane-browser-host.1.gz\" SYMBOLIC)
")

# The browsers' host manifests, written at install time (see the script).
set(HOPVANE_BROWSER_MANIFEST_ROOT "AUTO" CACHE STRING
    "Where the browsers' system folders for host manifests lie: AUTO (/ for the prefixes /usr, /usr/local and /opt/..., the prefix itself for any other), or a root folder")
install(CODE "
  set(hopvane_source_dir \"${PROJECT_SOURCE_DIR}\")
  set(hopvane_binary_dir \"${PROJECT_BINARY_DIR}\")
  set(hopvane_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(hopvane_manifest_root \"${HOPVANE_BROWSER_MANIFEST_ROOT}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallBrowserManifests.cmake\")
")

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
# Files under /etc are the administrator's to edit: dpkg keeps their changes.
configure_file(${PROJECT_SOURCE_DIR}/data/conffiles ${PROJECT_BINARY_DIR}/debian/conffiles COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
include(CPack)
