# The platform code in layers, one static library each, lowest first. A
# layer may include its own headers and those of the layers it names in
# MAY_INCLUDE, and links exactly those: a file that includes a header of a
# layer it may not include, or of a layer above its own, stops the
# configuration with the file and the line. So the launcher, which links
# only the facade, cannot reach a backend, and no backend another.
#
#   platform_layer(NAME target FILES files... [MAY_INCLUDE layers...]
#                  [LINK libraries...])
#
# FILES are the layer's sources and headers, relative to the project root;
# the headers are listed so that they are checked too. The layers named in
# MAY_INCLUDE come in as PUBLIC dependencies, since a layer's headers may
# show theirs; LINK adds system libraries, privately. platform_facade()
# then makes the one archive that holds them all.

function(_platform_layer_of_header header result)
  get_property(owner GLOBAL PROPERTY "PLATFORM_LAYER_OF_${header}")
  set(${result} "${owner}" PARENT_SCOPE)
endfunction()

# Stops the configuration when one of `files` (relative to the project
# root) includes a platform header outside the layers in `allowed`. The
# files are read again whenever they change.
function(platform_check_includes who files allowed)
  foreach(file IN LISTS files)
    set(path ${PROJECT_SOURCE_DIR}/${file})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"platform/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      _platform_layer_of_header(${header} owner)
      if(NOT owner)
        message(FATAL_ERROR "${file}: includes ${header}, which belongs to no layer below ${who}")
      endif()
      if(NOT owner IN_LIST allowed)
        message(FATAL_ERROR "${file}: includes ${header} of ${owner}, which ${who} may not include "
          "(it may include: ${allowed})")
      endif()
    endforeach()
  endforeach()
endfunction()

function(platform_layer)
  cmake_parse_arguments(LAYER "" "NAME" "FILES;MAY_INCLUDE;LINK" ${ARGN})
  # Known first, so that its own files may include one another.
  foreach(file IN LISTS LAYER_FILES)
    set_property(GLOBAL PROPERTY "PLATFORM_LAYER_OF_${file}" ${LAYER_NAME})
  endforeach()
  set_property(GLOBAL PROPERTY PLATFORM_LAYER_FILES_${LAYER_NAME} ${LAYER_FILES})
  platform_check_includes(${LAYER_NAME} "${LAYER_FILES}" "${LAYER_NAME};${LAYER_MAY_INCLUDE}")
  set(sources)
  foreach(file IN LISTS LAYER_FILES)
    if(file MATCHES "\\.(cpp|c)$")
      list(APPEND sources ${PROJECT_SOURCE_DIR}/${file})
    endif()
  endforeach()
  # Object libraries: the layers are for the compiler and for this check;
  # the facade packs all of them into one archive (platform_facade), so that
  # the launcher's link line names one archive before the system libraries
  # it links in statically.
  if(sources)
    add_library(${LAYER_NAME} OBJECT ${sources})
    target_link_libraries(${LAYER_NAME} PUBLIC launcher_options ${LAYER_MAY_INCLUDE} PRIVATE ${LAYER_LINK})
    target_include_directories(${LAYER_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY PLATFORM_OBJECT_LAYERS ${LAYER_NAME})
  else()
    add_library(${LAYER_NAME} INTERFACE)
    target_link_libraries(${LAYER_NAME} INTERFACE launcher_options ${LAYER_MAY_INCLUDE})
    target_include_directories(${LAYER_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
  set_property(GLOBAL APPEND PROPERTY PLATFORM_SOURCES ${sources})
endfunction()

# The files of one folder of platform/, sources and headers, relative to
# the project root.
function(platform_folder folder result)
  file(GLOB files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/platform/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/platform/${folder}/*.h)
  list(SORT files)
  set(${result} ${files} PARENT_SCOPE)
endfunction()

# The static library `name` of the layers declared so far: every layer's
# objects, with the usage of the layers named in MAY_INCLUDE (the facade's
# own), which reach all the others.
function(platform_facade name)
  cmake_parse_arguments(FACADE "" "" "MAY_INCLUDE" ${ARGN})
  get_property(layers GLOBAL PROPERTY PLATFORM_OBJECT_LAYERS)
  set(objects)
  foreach(layer IN LISTS layers)
    # Those linked directly bring their objects themselves.
    if(NOT layer IN_LIST FACADE_MAY_INCLUDE)
      list(APPEND objects $<TARGET_OBJECTS:${layer}>)
    endif()
  endforeach()
  add_library(${name} STATIC ${objects})
  target_link_libraries(${name} PUBLIC ${FACADE_MAY_INCLUDE})
endfunction()
