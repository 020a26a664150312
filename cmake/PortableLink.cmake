# The release launcher has to start on any glibc Linux system of the last
# years, Debian 12, Ubuntu 22.04, Fedora 35, RHEL 9 and later, from a bare
# file at a medium's root: it may need nothing of the machine but libc,
# libm, libgcc_s and the dynamic loader, and no glibc symbol version newer
# than GLIBC_2.34. tests/portable checks the binary and runs it on foreign
# systems.
#
# - libgcc is linked in too: loading libgcc_s cost about a tenth of the
#   launcher's start-up. Its unwinder in libgcc_eh.a looks up frame tables
#   through _dl_find_object, which exists only from GLIBC_2.35 on; the
#   launcher defines its own (platform/posix/FindObject.cpp), answered from
#   dl_iterate_phdr as the unwinder did before.
# - --gc-sections: libstdc++.a's string instantiations bring in
#   std::random_device, whose arc4random() exists only from GLIBC_2.36 on.
#   The launcher never uses random_device; dropping the unreferenced
#   sections drops that reference with them (and a fifth of the binary).
#   Should the launcher ever use random_device, the portability test fails.
if(LAUNCHER_SANITIZE)
  return()
endif()

target_link_options(launcher PRIVATE -Wl,--gc-sections -static-libgcc)
target_sources(launcher PRIVATE ${PROJECT_SOURCE_DIR}/platform/posix/FindObject.cpp)
