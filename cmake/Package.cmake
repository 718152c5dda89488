# The Debian package: "cmake --build build --target package" makes
# build/trvserver_<version>_<arch>.deb.
#
# The package's server keeps its home in /var/lib/TRVserver (Debian's packages ship
# nothing below /home), and that path is built into the programs; so the package
# comes from a tree of its own, build/package-tree, configured with TRV_PACKAGE=ON
# and Debian's build flags (cmake/PackageTree.cmake). That tree runs CPack on the
# install rules' files, with maintainer scripts that create the server's account,
# lay out its directories and tool copies, and give the set-user-id helpers their
# group.

set(TRV_PACKAGE_CONTACT "TRVserver developers <developers@trvserver.example.org>" CACHE STRING
    "maintainer of the Debian package: name <address>")

if(NOT TRV_PACKAGE)
  # The main tree's settings reach the package's tree through a file, untouched by
  # any shell.
  set(settings "")
  foreach(setting TRV_CONFIG_DIR TRV_INITIAL_ADMIN_PASSWORD TRV_AUTHOR TRV_AUTHOR_HOME TRV_PROJECT_HOME
          TRV_SERVER_USER TRV_SERVER_GROUP TRV_PACKAGE_CONTACT)
    string(APPEND settings "list(APPEND SETTINGS [==[-D${setting}=${${setting}}]==])\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/package-settings.cmake "${settings}")
  # A tree that once ran CPack itself keeps its configuration, which reserves the
  # target's name.
  file(REMOVE ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
  add_custom_target(package
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DTREE=${CMAKE_BINARY_DIR}/package-tree
            -DOUT=${CMAKE_BINARY_DIR} -DGENERATOR=${CMAKE_GENERATOR}
            -DSETTINGS_FILE=${CMAKE_BINARY_DIR}/packaging/package-settings.cmake
            -P ${CMAKE_SOURCE_DIR}/cmake/PackageTree.cmake
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    USES_TERMINAL VERBATIM
    COMMENT "Building the Debian package in ${CMAKE_BINARY_DIR}/package-tree")
  return()
endif()

# What only the package carries: the maintainer scripts' view of the settings, the
# changelog, and lintian's overrides for the set-user-id helpers.
set(debian ${CMAKE_BINARY_DIR}/packaging/debian)
foreach(script postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/${script}.in ${debian}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${debian}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/copyright.in ${debian}/copyright @ONLY)
add_custom_command(OUTPUT ${debian}/changelog.gz
                   COMMAND gzip -9nc ${debian}/changelog > ${debian}/changelog.gz
                   DEPENDS ${debian}/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${debian}/changelog.gz)
string(REGEX REPLACE "^/" "" TRV_HOME_DIR_RELATIVE "${TRV_HOME_DIR}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides.in ${debian}/lintian-overrides @ONLY)
install(FILES ${debian}/changelog.gz ${debian}/copyright DESTINATION share/doc/trvserver)
install(FILES ${debian}/lintian-overrides DESTINATION share/lintian/overrides RENAME trvserver)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trvserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TRV_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network CD and DVD writing server")
set(CPACK_PACKAGE_DESCRIPTION
    "A daemon that lets users on other machines upload files, directories, audio
tracks or images and have them written to CD or DVD on the server's writers,
with a web interface for status and configuration, and the command-line
client TRVclient.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "adduser, genisoimage, wodim, cdrdao, growisofs, dvd+rw-tools, sox, libsox-fmt-mp3, mpg123, vorbis-tools, bsd-mailx | mailx")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Everything below /etc is a configuration file of the administrator's; the list
# is made from the staged files (cmake/PackageStaging.cmake).
set(CPACK_TRV_CONFFILES "${debian}/conffiles")
file(WRITE ${CPACK_TRV_CONFFILES} "")

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${debian}/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${debian}/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/triggers
    ${CPACK_TRV_CONFFILES})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageStaging.cmake)
include(CPack)
