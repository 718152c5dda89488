# The Debian package (cmake --build build --target package): the install rules'
# files, the systemd unit, the logrotate file, and maintainer scripts that create
# the cdwriter account and give the set-user-id helpers their group.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trvserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TRVserver developers <root@localhost>")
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
set(CPACK_TRV_CONFFILES "${CMAKE_BINARY_DIR}/packaging/conffiles")
file(WRITE ${CPACK_TRV_CONFFILES} "")
set(conffiles ${CPACK_TRV_CONFFILES})

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${conffiles})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageStaging.cmake)
set(CPACK_TRV_HOME_DIR ${TRV_HOME_DIR})
include(CPack)
