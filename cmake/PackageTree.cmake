# cmake -P script behind the main tree's "package" target: configures the package's
# own tree (TRV_PACKAGE=ON, Debian's hardened build flags, the main tree's settings
# that SETTINGS_FILE lists), runs CPack there and puts the .deb into OUT.
#   -DSOURCE=dir -DTREE=dir -DOUT=dir -DGENERATOR=name -DSETTINGS_FILE=file
include(${SETTINGS_FILE})
set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
foreach(kind CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  execute_process(COMMAND dpkg-buildflags --get ${kind} OUTPUT_VARIABLE ${kind}
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags failed: install dpkg-dev (scripts/setup)")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${TREE} -G ${GENERATOR}
          -DTRV_PACKAGE=ON -DTRV_TESTS=OFF -DTRV_BENCH=OFF -DCMAKE_BUILD_TYPE=None
          "-DCMAKE_C_FLAGS=${CFLAGS} ${CPPFLAGS}" "-DCMAKE_CXX_FLAGS=${CXXFLAGS} ${CPPFLAGS}"
          "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}" ${SETTINGS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring ${TREE} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE} --target package RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the package in ${TREE} failed")
endif()
file(GLOB debs ${TREE}/*.deb)
foreach(deb ${debs})
  file(COPY ${deb} DESTINATION ${OUT})
  get_filename_component(name ${deb} NAME)
  message(STATUS "package: ${OUT}/${name}")
endforeach()
