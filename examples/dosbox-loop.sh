#!/usr/bin/env bash
# Runs the board under DOSBox and the statistics chain on the host in turn,
# so that the chain never runs while the BBS writes: the board's nightly
# event ends DOSBox (its batch runs EXIT), this loop then runs the chain
# over drive C: with bbsstats-run (korvadin, qox, mervion, as stats.bat
# does on DOS, but stopping at the first step that fails), and starts DOSBox
# again. A fresh DOSBox reads the directories anew, so the BBS sees the new
# lists and screens without RESCAN.
#
#   examples/dosbox-loop.sh CONF DRIVE [BBS]
#
#   CONF   DOSBox's configuration for the board: it mounts DRIVE as C: and
#          starts the BBS from its [autoexec]
#   DRIVE  the host directory mounted as C: (the chain gets DOSDRIVE_C=DRIVE)
#   BBS    the BBS directory below DRIVE, where system.log is (default: bbs)
#
# Environment: LEVEL (qox, default 50), ROWS and SYSTEM_NAME (mervion,
# default 10 and Harbour_Lights_BBS), RUN_CONFIG (a config file of
# bbsstats-run for the rest of its settings, such as --backup), DOSBOX
# (default: dosbox). bbsstats-run and the programs must be on PATH. The
# programs' console text goes to stats.out in the BBS directory, a line per
# step to bbsstats-run.log beside it; a chain that fails says why on this
# loop's standard error, and the board runs on. To end the loop, create
# LOOP.END in the BBS directory (from DOS: ECHO.>C:\BBS\LOOP.END) and end
# DOSBox: the chain runs a last time and the loop ends. A DOSBox that fails
# (exit status other than 0) ends the loop too, with its status, after a
# last chain run; so do two sessions in a row shorter than SHORTEST_SESSION
# seconds (default 60), as DOSBox ends with status 0 also when it cannot
# open its display.
set -uo pipefail

[ $# -ge 2 ] || { echo "usage: $0 CONF DRIVE [BBS]" >&2; exit 2; }
conf=$1
drive=$(cd "$2" && pwd) || exit 2
bbs=$drive/${3:-bbs}
[ -f "$conf" ] || { echo "dosbox-loop: no configuration $conf" >&2; exit 2; }
[ -d "$bbs" ] || { echo "dosbox-loop: no BBS directory $bbs" >&2; exit 2; }

level=${LEVEL:-50}
rows=${ROWS:-10}
system_name=${SYSTEM_NAME:-Harbour_Lights_BBS}
dosbox=${DOSBOX:-dosbox}
shortest=${SHORTEST_SESSION:-60}
run_config=${RUN_CONFIG:-}

# The first entry of the BBS directory named LOOP.END in any letter case.
end_mark() { find "$bbs" -maxdepth 1 -iname loop.end -print -quit; }

# The chain, through bbsstats-run: its status is that of the step that
# failed, and what failed is on standard error. bbsstats-run puts a dated
# line before each run's text in stats.out; the loop adds the status after.
run_chain() {
  set -- --dir "$bbs" --drive "C=$drive" --level "$level" --rows "$rows" --system-name "$system_name"
  [ -z "$run_config" ] || set -- --config "$run_config" "$@"
  bbsstats-run "$@"
  chain_status=$?
  echo "chain: exit status $chain_status" >>"$bbs/stats.out"
  [ "$chain_status" -eq 0 ] || echo "dosbox-loop: the chain failed with status $chain_status; the board runs on" >&2
}

short=0
while :; do
  started=$(date +%s)
  "$dosbox" -conf "$conf"
  status=$?
  run_chain
  if [ "$status" -ne 0 ]; then
    echo "dosbox-loop: $dosbox ended with status $status; the loop ends" >&2
    exit "$status"
  fi
  if [ $(( $(date +%s) - started )) -lt "$shortest" ]; then short=$((short + 1)); else short=0; fi
  if [ "$short" -ge 2 ]; then
    echo "dosbox-loop: two $dosbox sessions in a row ended within $shortest s; the loop ends" >&2
    exit 1
  fi
  mark=$(end_mark)
  if [ -n "$mark" ]; then
    rm -f "$mark"
    exit 0
  fi
done
