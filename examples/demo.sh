#!/usr/bin/env bash
# Runs the whole chain - korvadin, qox, qsort, mervion - on a scratch copy of
# the sample BBS in examples/drive_c and shows the top list.
#
#   examples/demo.sh [BUILD]      (BUILD defaults to build; `make demo` runs it)
#
# The first run copies examples/drive_c to BUILD/demo/drive_c; examples/ itself
# is never written. Every later run reuses that copy and first appends one new
# caller session with a few downloads to its system.log, so the counts move on
# by exactly those downloads. Remove BUILD/demo to start again from the sample.
#
# The top list is shown as UTF-8 (in colour when standard output is a colour
# terminal), and BUILD/demo/mervion.png is a picture of the colour screen made
# with ansilove, which is installed when missing (not when BBS_DEMO_NO_INSTALL
# is set).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-build}
[ -d "$build" ] || { echo "demo: no build directory $build (run make build)" >&2; exit 1; }
build=$(cd "$build" && pwd)
bin=$build/bin
demo=$build/demo
drive=$demo/drive_c
bbs=$drive/bbs

level=50                  # qox: areas up to this security level
rows=10                   # mervion: rows of the top list
system_name=Harbour_Lights_BBS

for program in korvadin qox qsort mervion; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program is missing (run make build)" >&2
    exit 1
  fi
done

# Files a caller may take in the areas that qox lists at level $level.
downloads=(
  'BBS\NEWFILES.ZIP' 'BBS\BBSLIST.TXT' 'GAMES\STARLANE.ZIP' 'GAMES\TETRIC.ZIP'
  'GAMES\ECHECS.ZIP' 'UTILS\LISTER.ZIP' 'UTILS\CALC87.ZIP' 'COMMS\TERMITE.ZIP'
  'COMMS\ZMODEM.ZIP' 'GRAPHICS\HARBOUR.GIF' 'GRAPHICS\FONTS12.ZIP'
  'TEXTS\HLNEWS13.ZIP' 'UPLOADS\SPACEWAR.ZIP' 'UPLOADS\MIDIPACK.ZIP'
)

# Appends one caller session to system.log: a logon, 2 to 4 downloads and a
# logoff, one line per minute, starting after both the log's last line and
# the present minute. No new line shares its first 15 characters (date and
# minute) with another line, so the resume marker finds the right place.
append_session() {
  local log=$bbs/system.log last start t i n path
  last=$(tail -n 1 "$log" | cut -c1-15)
  start=$(LC_ALL=C date -d "$last" +%s 2>/dev/null || echo 0)
  t=$(( $(date +%s) / 60 * 60 ))
  [ "$t" -gt "$start" ] || t=$((start + 60))
  line() { LC_ALL=C printf '%s  %s\r\n' "$(LC_ALL=C date -d "@$t" '+%d-%b-%y %H:%M')" "$1" >>"$log"; t=$((t + 60)); }
  line "Logon      Demo Caller, Anywhere (node 1, 28800 bps)"
  n=$((2 + RANDOM % 3))
  echo "demo: appending a session with $n downloads to the scratch system.log:"
  for ((i = 0; i < n; i++)); do
    path='C:\FILES\'"${downloads[RANDOM % ${#downloads[@]}]}"
    echo "        $path"
    line "Download:  $path"
  done
  line "Logoff     Demo Caller, $((n + 1)) min online"
}

if [ -f "$bbs/system.log" ]; then
  append_session
else
  rm -rf "$demo"
  mkdir -p "$demo"
  cp -R "$here/drive_c" "$demo/"
  chmod -R u+w "$demo"
  echo "demo: fresh copy of the sample BBS in $drive"
fi

# The BBS drive C: is the scratch copy; COMSPEC runs qox's sort command, and
# qsort is found on PATH.
export DOSDRIVE_C=$drive
export COMSPEC=/bin/sh
export PATH=$bin:$PATH
cd "$bbs"

before=$demo/mainlist.before
if [ -f mainlist.qox ]; then cp mainlist.qox "$before"; else : >"$before"; fi

status=0
korvadin >"$demo/korvadin.out" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$demo/korvadin.out"
  echo "demo: korvadin ended with status $status" >&2
  exit 1
fi
counted=$(awk '/^[0-9]/ && substr($0, 18, 8) == "Download"' "$demo/korvadin.out" | wc -l)
echo "demo: korvadin counted $counted download(s); console text in $demo/korvadin.out"

qox "$level" || status=$?
echo
if [ "$status" -ne 0 ]; then
  echo "demo: qox ended with status $status" >&2
  exit 1
fi
mervion "$rows" "$system_name" || status=$?
if [ "$status" -ne 0 ]; then
  echo "demo: mervion ended with status $status" >&2
  exit 1
fi

# What moved since the previous run: name (columns 5-16) and count (the number
# before the first blank) of each master-list record, before and after.
if [ -s "$before" ]; then
  echo "demo: counts that moved since the previous run:"
  awk '
    { name = substr($0, 5, 12); sub(/ +$/, "", name); count = $1 + 0 }
    FNR == NR { old[name] = count; next }
    count != old[name] { printf "        %-12s %4d -> %d\n", name, old[name], count }
  ' "$before" mainlist.qox
fi

# The screens begin with a form feed and end with 0x01 (the BBS's pause
# code); both are BBS controls, not text, and are left out of the display.
echo
colours=0
if [ -t 1 ] && [ "$(tput colors 2>/dev/null || echo 0)" -ge 8 ]; then colours=1; fi
if [ "$colours" -eq 1 ]; then
  tr -d '\014\001' <MERVION.ANS | iconv -f CP437 -t UTF-8
  printf '\033[0m\n'
else
  tr -d '\014\001' <MERVION.ASC | iconv -f CP437 -t UTF-8
  echo
fi
echo

picture=$demo/mervion.png
rm -f "$picture"
if ! command -v ansilove >/dev/null 2>&1 && [ -z "${BBS_DEMO_NO_INSTALL:-}" ]; then
  "$top/tools/install-deps.sh" ansilove || true
fi
if command -v ansilove >/dev/null 2>&1; then
  tr -d '\014\001' <MERVION.ANS >"$demo/mervion.ans"
  if ansilove -q -R 2 -o "$picture" "$demo/mervion.ans" && [ -s "$picture" ]; then
    echo "demo: picture of the colour screen: $picture"
  else
    echo "demo: no PNG: ansilove failed on $demo/mervion.ans"
  fi
else
  echo "demo: no PNG: ansilove is not installed and could not be installed"
  echo "      (it is a Debian package: apt-get install ansilove)"
fi
echo "demo: screens in $bbs (MERVION.ASC, MERVION.ANS)"
