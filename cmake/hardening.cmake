# The distribution's hardening flags: what dpkg-buildflags gives with every
# hardening feature on (the stack protector, _FORTIFY_SOURCE, format checks,
# RELRO and BIND_NOW; PIE is the compiler's own default there), for every
# build but the Debug, sanitized and fuzzing ones, so that the plain build
# is built as the package is. A host without dpkg-buildflags gets the same
# features by name. The build type still chooses the optimisation level and
# the debug information, so -O and -g are left out of what dpkg-buildflags
# gives.
option(BBS_HARDENING "Build with the distribution's hardening flags" ON)
set(BBS_HARDENED OFF)
if(BBS_HARDENING AND NOT WIN32 AND NOT BBS_SANITIZE AND NOT BBS_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(BBS_HARDENED ON)
  find_program(BBS_DPKG_BUILDFLAGS dpkg-buildflags)
  mark_as_advanced(BBS_DPKG_BUILDFLAGS)
  if(BBS_DPKG_BUILDFLAGS)
    # A cross build asks for its target's flags (cmake/linux-cross.cmake).
    set(host_arch)
    if(BBS_DEBIAN_ARCH)
      set(host_arch DEB_HOST_ARCH=${BBS_DEBIAN_ARCH})
    endif()
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${host_arch}
                ${BBS_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (-DBBS_HARDENING=OFF builds without it)")
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*)$")
      set(bbs_${kind} ${flags})
    endforeach()
  else()
    set(bbs_CPPFLAGS -D_FORTIFY_SOURCE=2)
    set(bbs_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
    set(bbs_LDFLAGS -Wl,-z,relro -Wl,-z,now)
  endif()
  add_compile_options(${bbs_CPPFLAGS} ${bbs_CXXFLAGS})
  add_link_options(${bbs_LDFLAGS})
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  string(REPLACE ";" " " shown "${bbs_CPPFLAGS};${bbs_CXXFLAGS};${bbs_LDFLAGS}")
  message(STATUS "Hardening: ${shown}")
endif()
