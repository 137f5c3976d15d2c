# One static library per layer. Sources are collected from the layer's folders,
# so adding a file needs no edit here; nested folders that belong to another
# layer are excluded by the caller.
#
# brackwen_layer(<target> DIRS <dir>... [EXCLUDE <dir>...] [DEPENDS <target>...])
function(brackwen_layer target)
  cmake_parse_arguments(L "" "" "DIRS;EXCLUDE;DEPENDS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS L_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(dir IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${L_DEPENDS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${L_DEPENDS})
  endif()
endfunction()
