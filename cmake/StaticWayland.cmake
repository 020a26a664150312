# libwayland-client linked into the launcher as an archive. Debian ships
# only the shared library, and a launcher that needs it would not start
# where none is installed, Wayland session or not.
# scripts/static-libwayland.sh builds the archive from Debian's source
# package of the installed libwayland-dev, whose headers the platform
# library is compiled against, into a cache outside the source tree; the
# scripts that build the launcher run it first. Its one dependency, libffi,
# comes from Debian's own position-independent archive.
#
# Listed after the platform library and before the shared libraries that it
# brings along, the archives answer every symbol, so --as-needed drops the
# shared ones.
if(LAUNCHER_SANITIZE OR LAUNCHER_FUZZ)
  return()
endif()

find_cached_archive(LAUNCHER_WAYLAND_ARCHIVE static-libwayland.sh libwayland-client.a)
find_library(LAUNCHER_FFI_ARCHIVE NAMES libffi_pic.a libffi.a NO_CACHE)

if(LAUNCHER_WAYLAND_ARCHIVE AND LAUNCHER_FFI_ARCHIVE)
  message(STATUS "Launcher links libwayland-client statically: ${LAUNCHER_WAYLAND_ARCHIVE} ${LAUNCHER_FFI_ARCHIVE}")
  target_link_libraries(launcher PRIVATE ${LAUNCHER_WAYLAND_ARCHIVE} ${LAUNCHER_FFI_ARCHIVE})
else()
  message(WARNING
    "No static libwayland-client in '${LAUNCHER_WAYLAND_ARCHIVE_PREFIX}/lib' (or no libffi archive). The launcher "
    "is linked against the shared libwayland-client instead and will not start where it is missing. "
    "Build the archive with: bash scripts/static-libwayland.sh")
endif()
