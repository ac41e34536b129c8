# shellcheck shell=bash
# The cases over the sample board that the Windows and the ARM steps run
# with each of their builds and compare with the native one. Sourced: the
# step defines compare NAME BEFORE [BETWEEN], which runs the chain after
# the command BEFORE and, with BETWEEN, once more after that command,
# through sample_case below.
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

# sample_chain BOARD OUT START: the chain as the nightly run has it (each
# step after the one before succeeded) in BOARD/drive_c/bbs, each step
# started as `START BOARD PROGRAM ARGS...`; each step's standard output,
# standard error and status are kept in BOARD/OUT.
sample_chain() {
  local board=$1 out=$2 start=$3 step program status args
  mkdir -p "$board/$out"
  for step in "korvadin" "qox 50" "mervion 10 Harbour_Lights_BBS"; do
    read -ra args <<<"$step"
    program=${args[0]}
    args=("${args[@]:1}")
    status=0
    (cd "$board/drive_c/bbs" && "$start" "$board" "$program" "${args[@]}") \
      >"$board/$out/$program.out" 2>"$board/$out/$program.err" </dev/null || status=$?
    echo "$status" >"$board/$out/$program.status"
    [ "$status" -eq 0 ] || break
  done
}

# sample_case BOARD PREPARE MEND START: the sample board copied to BOARD,
# made ready by PREPARE (run in the copy's drive_c), the chain run into
# BOARD/first; then, when MEND is not empty, that is run and the chain
# runs again into BOARD/again, without the fault plan of PLATFORM_FAULT.
sample_case() {
  local board=$1 prepare=$2 mend=$3 start=$4
  mkdir -p "$board"
  cp -R examples/drive_c "$board/drive_c"
  (cd "$board/drive_c" && eval "$prepare")
  sample_chain "$board" first "$start"
  if [ -n "$mend" ]; then
    (cd "$board/drive_c" && eval "$mend")
    PLATFORM_FAULT='' sample_chain "$board" again "$start"
  fi
}
