# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before each package of a Linux
# cross build. The DEB package's dependencies come from dpkg-shlibdeps, run
# here on the built programs: it finds the target's libraries in Debian's
# cross packages (libc6-arm64-cross, ...), whose shlibs name them as
# "libc6:arm64" or "libgcc-s1-arm64-cross". The package depends on the
# target's own packages of those libraries, so the names are given back
# without the architecture and the "-cross" end.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_BBS_CROSS_LIBRARIES)
  return()
endif()
set(work ${CPACK_BBS_BINARY_DIR}/cross-shlibdeps)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/debian)
file(WRITE ${work}/debian/control "")
execute_process(
  COMMAND dpkg-shlibdeps -l${CPACK_BBS_CROSS_LIBRARIES} -O ${CPACK_BBS_PACKAGED_PROGRAMS}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE found ERROR_VARIABLE said RESULT_VARIABLE failed)
file(REMOVE_RECURSE ${work})
if(failed OR NOT found MATCHES "shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed on the ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} programs: ${said}")
endif()
string(REGEX REPLACE "^.*shlibs:Depends=([^\n]*).*$" "\\1" depends "${found}")
string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
string(REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" depends "${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
