# libdbus-1 linked into the launcher as an archive. Debian ships only the
# shared library. scripts/static-libdbus.sh builds the client library from
# Debian's source package of the installed libdbus-1-dev, whose headers the
# platform library is compiled against, into a cache outside the source
# tree; the scripts that build the launcher run it first. It needs nothing
# but libc.
#
# Listed after the platform library, the archive answers every symbol, so
# --as-needed drops the shared library that the platform library asks for.
if(LAUNCHER_SANITIZE OR LAUNCHER_FUZZ)
  return()
endif()

find_cached_archive(LAUNCHER_DBUS_ARCHIVE static-libdbus.sh libdbus-1.a)

if(LAUNCHER_DBUS_ARCHIVE)
  message(STATUS "Launcher links libdbus-1 statically: ${LAUNCHER_DBUS_ARCHIVE}")
  target_link_libraries(launcher PRIVATE ${LAUNCHER_DBUS_ARCHIVE})
else()
  message(WARNING
    "No static libdbus-1 in '${LAUNCHER_DBUS_ARCHIVE_PREFIX}/lib'. The launcher is linked against the shared "
    "libdbus-1 instead and will not start where it is missing. Build the archive with: bash scripts/static-libdbus.sh")
endif()
