# Installation: every file where the configuration's defaults expect it.
#   programs              ${CMAKE_INSTALL_PREFIX}/bin (default /usr/bin)
#   simulated drive tools ${TRV_HOME_DIR}/bin, beside the server's tool copies
#   web directory         ${TRV_CONFIG_DIR}/http
#   manual pages          ${CMAKE_INSTALL_PREFIX}/share/man
#   layout script         ${CMAKE_INSTALL_PREFIX}/lib/trvserver/layout
# An install into the machine itself (no DESTDIR) runs the layout script first,
# before any program lands below the home: the server's account gets its
# directories, and the home that holds set-user-id programs becomes root's.

set(TRV_LAYOUT_SCRIPT ${CMAKE_BINARY_DIR}/packaging/layout)
configure_file(${CMAKE_SOURCE_DIR}/packaging/layout.in ${TRV_LAYOUT_SCRIPT} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                WORLD_EXECUTE)

install(PROGRAMS ${TRV_LAYOUT_SCRIPT} DESTINATION lib/trvserver)

if(EXISTS ${CMAKE_SOURCE_DIR}/http)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/http/ DESTINATION ${TRV_CONFIG_DIR}/http
          PATTERN CMakeLists.txt EXCLUDE)
endif()

# Service integration: the systemd unit, log rotation, and the real-time limit that
# lets the daemon raise mkisofs to the round-robin class without a helper.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/TRVserver.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/TRVserver.logrotate DESTINATION /etc/logrotate.d
        RENAME TRVserver)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/TRVserver.limits DESTINATION /etc/security/limits.d
        RENAME TRVserver.conf)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/trvserver)
