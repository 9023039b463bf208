# Run at install time (by cmake --install and by CPack), when the prefix of
# this very install is known: the manifests name the installed host by its
# absolute path. Expects hopvane_source_dir, hopvane_binary_dir,
# hopvane_bindir and hopvane_manifest_root from the install code before it.
#
# Browsers read host manifests from fixed system folders only, whatever the
# prefix. They are written there for a system prefix (/usr, /usr/local,
# /opt/...); an install into any other prefix (a private or test install,
# often without the right to write /etc) gets them beneath the prefix
# instead, and its user registers it with --install-browser-integration.
set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" prefix "${prefix}")
if(hopvane_manifest_root STREQUAL "AUTO")
  if(prefix MATCHES "^/usr(/local)?$" OR prefix MATCHES "^/opt(/|$)")
    set(root "")
  else()
    set(root "${prefix}")
  endif()
else()
  string(REGEX REPLACE "/+$" "" root "${hopvane_manifest_root}")
endif()

if(IS_ABSOLUTE "${hopvane_bindir}")
  set(host_path "${hopvane_bindir}/hopvane-browser-host")
else()
  set(host_path "${prefix}/${hopvane_bindir}/hopvane-browser-host")
endif()
# The path as a JSON string's contents.
string(REPLACE "\\" "\\\\" HOPVANE_HOST_PATH_JSON "${host_path}")
string(REPLACE "\"" "\\\"" HOPVANE_HOST_PATH_JSON "${HOPVANE_HOST_PATH_JSON}")

# A folder of this install's own: installs into other prefixes may run at
# the same time from the same build tree.
string(RANDOM LENGTH 16 staging)
set(staged "${hopvane_binary_dir}/browser-manifests/${staging}")
configure_file("${hopvane_source_dir}/data/browser/hopvane-firefox.json.in" "${staged}/firefox/hopvane.json" @ONLY)
configure_file("${hopvane_source_dir}/data/browser/hopvane-chromium.json.in" "${staged}/chromium/hopvane.json" @ONLY)

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL DESTINATION "${root}/usr/lib/mozilla/native-messaging-hosts" TYPE FILE PERMISSIONS ${readable}
     FILES "${staged}/firefox/hopvane.json")
foreach(folder "${root}/etc/chromium/native-messaging-hosts" "${root}/etc/opt/chrome/native-messaging-hosts")
  file(INSTALL DESTINATION "${folder}" TYPE FILE PERMISSIONS ${readable} FILES "${staged}/chromium/hopvane.json")
endforeach()
file(REMOVE_RECURSE "${staged}")
if(NOT root STREQUAL "")
  message(STATUS "Browser host manifests were put under ${root}, where no browser reads them; "
                 "run '${prefix}/${hopvane_bindir}/hopvane --install-browser-integration' to register this copy")
endif()
