# The Wayland protocols the launcher speaks beyond the core one, as C code
# that wayland-scanner makes at build time from our XML files. The library
# holds the interface tables; the generated headers come with it.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER_FROM_PKGCONFIG wayland-scanner wayland_scanner)
find_program(WAYLAND_SCANNER NAMES wayland-scanner HINTS ${WAYLAND_SCANNER_FROM_PKGCONFIG} REQUIRED)
enable_language(C)

set(WAYLAND_PROTOCOLS_DIR ${PROJECT_BINARY_DIR}/wayland-protocols)
set(WAYLAND_PROTOCOL_SOURCES)
foreach(protocol wlr-foreign-toplevel-management-unstable-v1)
  set(xml ${PROJECT_SOURCE_DIR}/platform/wayland/protocol/${protocol}.xml)
  set(header ${WAYLAND_PROTOCOLS_DIR}/${protocol}-client-protocol.h)
  set(code ${WAYLAND_PROTOCOLS_DIR}/${protocol}-protocol.c)
  add_custom_command(OUTPUT ${header} ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WAYLAND_PROTOCOLS_DIR}
    COMMAND ${WAYLAND_SCANNER} -s client-header ${xml} ${header}
    COMMAND ${WAYLAND_SCANNER} -s private-code ${xml} ${code}
    DEPENDS ${xml}
    COMMENT "Generating the client code of ${protocol}"
    VERBATIM)
  list(APPEND WAYLAND_PROTOCOL_SOURCES ${header} ${code})
endforeach()

add_library(wayland_protocols STATIC ${WAYLAND_PROTOCOL_SOURCES})
target_include_directories(wayland_protocols PUBLIC ${WAYLAND_PROTOCOLS_DIR})
target_link_libraries(wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)
set_target_properties(wayland_protocols PROPERTIES POSITION_INDEPENDENT_CODE ON)
