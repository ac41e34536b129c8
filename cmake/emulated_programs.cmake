# Where the tests start the built programs from: BBS_PROGRAM_DIR.
#
# On the host built for, that is bin/ itself. A Linux cross build whose
# programs run under an emulator (CMAKE_CROSSCOMPILING_EMULATOR, qemu-user
# from the ARM toolchain files) gets a tree of launchers instead,
# emulated/bin beside bin/ and laid out as bin/ is (the helper of
# bbsstats-run in emulated/libexec/bbsstats): each is a shell script that
# runs its program through the emulator, keeping its process id (exec). A
# test, a shell, bbsstats-run or qox's sort command then starts any program
# of the build by its path or on PATH, as on the target itself, without a
# binfmt_misc registration on the machine that builds.
if(CMAKE_CROSSCOMPILING AND NOT WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(BBS_EMULATED_PROGRAMS ON)
  set(BBS_PROGRAM_DIR ${CMAKE_BINARY_DIR}/emulated/bin)
else()
  set(BBS_EMULATED_PROGRAMS OFF)
  set(BBS_PROGRAM_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endif()

# Writes the launcher of each executable target named that exists, at the
# place in BBS_PROGRAM_DIR that the target has in bin/.
function(bbs_write_launchers)
  if(NOT BBS_EMULATED_PROGRAMS)
    return()
  endif()
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    file(RELATIVE_PATH place ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${dir})
    file(GENERATE OUTPUT ${BBS_PROGRAM_DIR}/${place}/$<TARGET_FILE_NAME:${target}>
      CONTENT "#!/bin/sh\n# ${target} of the ${CMAKE_SYSTEM_PROCESSOR} build, run by the emulator.\nexec ${emulator} '$<TARGET_FILE:${target}>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endfunction()
