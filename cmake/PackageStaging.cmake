# Runs inside cpack after the staging install: every file below /etc is listed as a
# configuration file of the administrator's. (The staging install runs no layout,
# so the package carries no copies of the machine's drive tools: postinst makes
# them from the installed Debian ones.)
file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/*")
list(SORT etc_files)
set(lines "")
foreach(f ${etc_files})
  string(APPEND lines "/${f}\n")
endforeach()
file(WRITE "${CPACK_TRV_CONFFILES}" "${lines}")
