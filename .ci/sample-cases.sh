# shellcheck shell=bash
# The cases over the sample board that the Windows and the ARM steps run
# with each of their builds and compare with the native one. Sourced: the
# step defines compare NAME BEFORE [BETWEEN], which runs the chain after
# the command BEFORE and, with BETWEEN, once more after that command.
append_downloads='printf "%s\r\n" "28-Mar-94 09:01  Download:  C:\\FILES\\GAMES\\GOLFPRO.ZIP" \
  "28-Mar-94 09:02  Download:  C:\\FILES\\UPLOADS\\MIDIPACK.ZIP" >>bbs/system.log'

compare_sample_cases() {
  compare "clean run" ":"
  compare "clean run, then a later one" ":" "$append_downloads"
  compare "read-only list, then mended" "chmod 444 files/games/files.bbs" "chmod 644 files/games/files.bbs"
  compare "missing list" "rm files/utils/files.bbs"
  compare "no flsearch.ctl" "rm bbs/flsearch.ctl"
  PLATFORM_FAULT=fsize:3000 compare "full disk, then room again" ":" ":"
}
