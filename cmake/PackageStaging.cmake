# Runs inside cpack after the staging install. The package carries no copies of
# the machine's drive tools (postinst makes them from the installed Debian ones,
# so they always match what is on the machine), and every file below /etc is
# listed as a configuration file of the administrator's.
foreach(tool cdrecord cdrdao mkisofs)
  file(REMOVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_TRV_HOME_DIR}/bin/${tool}")
endforeach()
file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/*")
list(SORT etc_files)
set(lines "")
foreach(f ${etc_files})
  string(APPEND lines "/${f}\n")
endforeach()
file(WRITE "${CPACK_TRV_CONFFILES}" "${lines}")
