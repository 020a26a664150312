# libplist linked into the launcher as an archive. Debian has no static
# libplist, and the name of its shared one changes between releases
# (libplist-2.0.so.3 in Debian 12, .so.4 in 13), so a launcher that needs
# it does not start on the next release. scripts/static-libplist.sh builds
# the archive from Debian's source package of the installed libplist-dev,
# whose headers the platform library is compiled against, into a cache
# outside the source tree; the scripts that build the launcher run it first.
#
# Listed after the platform library and before the shared libplist that the
# platform library brings along, the archive answers every libplist symbol,
# so --as-needed drops the shared one.
if(LAUNCHER_SANITIZE OR LAUNCHER_FUZZ)
  return()
endif()

find_cached_archive(LAUNCHER_PLIST_ARCHIVE static-libplist.sh libplist-2.0.a)

if(LAUNCHER_PLIST_ARCHIVE)
  message(STATUS "Launcher links libplist statically: ${LAUNCHER_PLIST_ARCHIVE}")
  # The archive's one call into libm, fmin(), is in a function the launcher
  # never calls, which --gc-sections drops. But the linker chooses the
  # shared libraries to load before it drops anything, so libm.so.6 would be
  # loaded at every start for nothing, about a twentieth of the start-up.
  # glibc's own archive answers the reference instead: its fmin needs
  # nothing else, and goes with the function that called it.
  find_library(LAUNCHER_LIBM_ARCHIVE NAMES libm.a NO_CACHE)
  if(NOT LAUNCHER_LIBM_ARCHIVE)
    set(LAUNCHER_LIBM_ARCHIVE m)
  endif()
  target_link_libraries(launcher PRIVATE ${LAUNCHER_PLIST_ARCHIVE} ${LAUNCHER_LIBM_ARCHIVE})
else()
  message(WARNING
    "No static libplist in '${LAUNCHER_PLIST_ARCHIVE_PREFIX}/lib'. The launcher is linked against the "
    "shared libplist instead and will start only where the very same libplist is installed. "
    "Build the archive with: bash scripts/static-libplist.sh")
endif()
