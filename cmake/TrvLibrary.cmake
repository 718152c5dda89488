# trv_library(NAME [DEPENDS lib...] [EXCLUDE file...]): one static library of every
# .cpp in the calling folder. A folder without sources yet gives an interface
# library, so that the targets linking it still build.
#
# A library's users include its headers as "NAME/Header.h" and see no other folder:
# its include directory holds the one entry NAME, a link to the folder (see
# trv_public_headers). What else a target may include comes with what it links;
# layers.txt says what that may be.
function(trv_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    trv_public_headers(${name} PUBLIC ${name} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    trv_public_headers(${name} INTERFACE ${name} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# trv_public_headers(TARGET PUBLIC|INTERFACE PREFIX DIR): TARGET and what links it
# include the headers of DIR as "PREFIX/Header.h", through a directory of the build
# tree that holds nothing but the link PREFIX -> DIR.
function(trv_public_headers target scope prefix dir)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${dir} ${root}/${prefix} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()
