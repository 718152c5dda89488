# trv_install_setuid_root(DESTINATION dir TARGETS program...): installs programs that
# must run as root for the server's group only: owner root, group
# ${TRV_SERVER_GROUP}, set-user-id, no rights for others (mode 4750).
function(trv_install_setuid_root)
  cmake_parse_arguments(ARG "" "DESTINATION" "TARGETS" ${ARGN})
  install(TARGETS ${ARG_TARGETS}
          RUNTIME DESTINATION ${ARG_DESTINATION}
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE SETUID)
  list(JOIN ARG_TARGETS " " tools)
  install(CODE "
  foreach(tool ${tools})
    set(path \"\$ENV{DESTDIR}${ARG_DESTINATION}/\${tool}\")
    execute_process(COMMAND chown root:${TRV_SERVER_GROUP} \"\${path}\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(WARNING \"could not give \${path} to root:${TRV_SERVER_GROUP}\")
    endif()
    # chown clears the set-user-id bit, so it is set again afterwards.
    execute_process(COMMAND chmod 4750 \"\${path}\")
  endforeach()
")
endfunction()
