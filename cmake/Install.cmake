# Installation: every file where the configuration's defaults expect it.
#   programs            ${CMAKE_INSTALL_PREFIX}/bin (default /usr/bin)
#   tool copies, dummies ${TRV_HOME_DIR}/bin
#   web directory       ${TRV_CONFIG_DIR}/http
#   spool, log          /var/spool/TRVserver, /var/log/TRVserver, owned by cdwriter

if(EXISTS ${CMAKE_SOURCE_DIR}/http)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/http/ DESTINATION ${TRV_CONFIG_DIR}/http
          PATTERN CMakeLists.txt EXCLUDE)
endif()

install(CODE "set(TRV_HOME_DIR [[${TRV_HOME_DIR}]])
set(TRV_CONFIG_DIR [[${TRV_CONFIG_DIR}]])")
install(CODE [[
  set(root "$ENV{DESTDIR}")
  foreach(dir "${TRV_HOME_DIR}/bin" /var/spool/TRVserver /var/log/TRVserver "${TRV_CONFIG_DIR}")
    file(MAKE_DIRECTORY "${root}${dir}")
  endforeach()
  # The server runs its own copies of cdrecord, cdrdao and mkisofs, kept identical
  # to the installed ones; the reload warns when they drift apart.
  foreach(tool cdrecord cdrdao mkisofs)
    find_program(found_${tool} ${tool} PATHS /usr/bin /bin NO_DEFAULT_PATH)
    if(found_${tool})
      file(REAL_PATH "${found_${tool}}" real)
      file(COPY_FILE "${real}" "${root}${TRV_HOME_DIR}/bin/${tool}")
    endif()
  endforeach()
  if(root STREQUAL "")
    execute_process(COMMAND getent passwd cdwriter RESULT_VARIABLE missing OUTPUT_QUIET)
    if(missing EQUAL 0)
      foreach(dir /var/spool/TRVserver /var/log/TRVserver "${TRV_HOME_DIR}")
        execute_process(COMMAND chown -R cdwriter:cdwriter "${dir}")
        execute_process(COMMAND chmod 0750 "${dir}")
      endforeach()
    else()
      message(WARNING "no cdwriter account: run scripts/setup, then install again")
    endif()
  endif()
]])

# Service integration: the systemd unit, log rotation, and the real-time limit that
# lets the daemon raise mkisofs to the round-robin class without a helper.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/TRVserver.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/TRVserver.logrotate DESTINATION /etc/logrotate.d
        RENAME TRVserver)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/TRVserver.limits DESTINATION /etc/security/limits.d
        RENAME TRVserver.conf)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/trvserver)
