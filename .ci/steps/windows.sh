#!/usr/bin/env bash
# The Windows console programs: cross-built with MinGW-w64, the whole test
# suite run through ctest under Wine, the install folder and its zip
# checked, and the chain over the sample board (a clean run, then runs that
# stop) run by both builds, their files and console bytes compared. About
# three minutes on two cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# googletest: its sources in /usr/src/googletest, built for Windows here;
# groff-base renders the man pages as text for the zip.
tools/install-deps.sh g++-mingw-w64-x86-64-posix wine64 wine googletest groff-base
wine64=
for candidate in /usr/lib/wine/wine64 /usr/lib64/wine/wine64 "$(command -v wine64 || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then wine64=$candidate; break; fi
done
[ -n "$wine64" ] || { echo "windows: no wine64 loader found"; exit 1; }
wineserver=$(dirname "$wine64")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

scratch=$(mktemp -d)
# A prefix of its own, no display, no crash debugger (its text would reach
# standard output and its status look like DOS error 5), no Mono or Gecko.
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== windows: a fresh Wine prefix, its server started once"
mkdir -p "$WINEPREFIX"
# Persistent for the whole step: a cold start of the first test can stall
# for minutes otherwise.
"$wineserver" -p
"$wine64" wineboot --init >/dev/null 2>&1
export WINEDLLOVERRIDES="winedbg.exe=d"

echo "== windows: cross build"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBBS_TESTS=ON >/dev/null
cmake --build build-windows -j "$jobs" >/dev/null

echo "== windows: the tests under Wine"
# Wine's process start fails now and then on a busy machine, before the
# program runs (the runner of the tests tries again itself; ctest's start
# of a test cannot): a test that fails is run once more, and named here.
first_run_failed=0
ctest --test-dir build-windows -j "$jobs" --output-on-failure || first_run_failed=1
# What was skipped on Windows, and why (never counted as passed).
awk '/: Skipped$/ { getline reason; sub(/^.*tests\//, "tests/", $1); print "windows: skipped " $1 " " reason }
     /^\[ SKIPPED  \] / { sub(/^\[ SKIPPED  \] /, ""); print "windows: skipped a case: " $0 }' \
  build-windows/Testing/Temporary/LastTest.log | sort -u
if [ "$first_run_failed" -eq 1 ]; then
  failed=$(cut -d: -f2 build-windows/Testing/Temporary/LastTestsFailed.log | tr '\n' ' ')
  echo "windows: run once more: $failed"
  # Prefixed, so that the closing tally of .ci/run counts each test once.
  ctest --test-dir build-windows --rerun-failed --output-on-failure 2>&1 | sed 's/^/windows rerun: /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
  echo "windows: passed when run again under Wine: $failed"
fi

fail() { echo "windows: $*"; exit 1; }

echo "== windows: cmake --install and the zip"
cmake --install build-windows --prefix "$scratch/install" >/dev/null
for file in korvadin.exe qox.exe qsort.exe mervion.exe stats.bat README.md LICENSE \
  examples/drive_c/bbs/system.log man/korvadin.txt man/qox.txt man/qsort.txt man/mervion.txt; do
  [ -f "$scratch/install/$file" ] || fail "the install folder lacks $file"
done
version=$(sed -n 's/^project(bbsstats VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for name in korvadin qox qsort mervion; do
  said=$("$wine64" "$scratch/install/$name.exe" --version)
  [ "$said" = "$name (bbsstats) $version" ] || fail "$name.exe --version says '$said'"
  if x86_64-w64-mingw32-objdump -p "$scratch/install/$name.exe" | grep -qi 'DLL Name: lib'; then
    fail "$name.exe needs the compiler's DLLs"
  fi
done
grep -q $'^NAME\r$' "$scratch/install/man/qox.txt" || fail "man/qox.txt is not text with CR LF lines"
rm -f build-windows/bbsstats-*-win64.zip
(cd build-windows && cpack -G ZIP >/dev/null)
zip=build-windows/bbsstats-$version-win64.zip
[ -f "$zip" ] || fail "no $zip"
listing=$(cmake -E tar tf "$zip")
for file in korvadin.exe qox.exe qsort.exe mervion.exe stats.bat README.md LICENSE man/qox.txt; do
  grep -qx "bbsstats-$version-win64/$file" <<<"$listing" || fail "the zip lacks $file"
done
echo "windows: $(basename "$zip") holds the four programs, the man pages as text and the README"

echo "== windows: the sample board, both builds"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" >/dev/null
winpath() { "$wine64" winepath -w "$1" | tr -d '\r\n'; }
WINEPATH=$(winpath "$root/build-windows/bin")
export WINEPATH
system32='C:\windows\system32'

# The cases over the sample board, and how one is run.
. "$root/.ci/sample-cases.sh"

# Start a step with the Linux build, and with the Windows build under Wine
# (the DOS drive as a Windows path, COMSPEC Wine's cmd.exe).
start_linux() {
  local board=$1 program=$2
  shift 2
  DOSDRIVE_C=$board/drive_c COMSPEC=/bin/sh PATH=$root/build/bin:$PATH "$root/build/bin/$program" "$@"
}
start_windows() {
  local board=$1 program=$2
  shift 2
  DOSDRIVE_C=$(winpath "$board/drive_c") COMSPEC="$system32\\cmd.exe" \
    "$wine64" "$root/build-windows/bin/$program.exe" "$@"
}

# One case, run by each build (sample_case, .ci/sample-cases.sh). The two copies
# must then hold the same bytes, the console texts and statuses included;
# standard error is compared only for runs that do not stop, as a stop
# names host paths there, which differ between the hosts. The fault plan
# in PLATFORM_FAULT, when set, holds for the first runs.
compare() {
  local name=$1 prepare=$2 mend=${3:-} host
  for host in linux windows; do
    sample_case "$scratch/$name-$host" "$prepare" "$mend" "start_$host"
  done
  local statuses exclude=()
  statuses=$(cat "$scratch/$name-linux"/first/*.status | tr '\n' ' ')
  [ "$statuses" = "0 0 0 " ] || exclude=(-x '*.err')
  diff -r "${exclude[@]}" "$scratch/$name-linux" "$scratch/$name-windows" ||
    fail "$name: the Windows build left other bytes than the Linux build"
  echo "windows: $name: the same bytes from both builds (statuses: $statuses)"
}

compare_sample_cases

echo "== windows: dry runs, both builds"
# Every file below a directory with its bytes, mode and modification time.
state_of() { (cd "$1" && find . -printf '%p %y %m %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
# One case: the chain run by each build with the overlay on (its scratch
# folder beside the board), then the report of what it would change, then
# the chain for real. The board must be as before after the dry run; each
# file that the real run changed must be the dry run's copy of it, and
# every other file the real run left as it was (korvadin.run, the progress
# of a stopped korvadin, names its new list by device and inode: the dry
# run's names the copy in the scratch folder, so only its presence is
# compared); and both builds must report the same bytes when no step stops
# (a stop names host paths).
dry_compare() {
  local name=$1 prepare=$2 host board drive overlay report status rel copy
  for host in linux windows; do
    board=$scratch/dry-$name-$host
    mkdir -p "$board/overlay"
    cp -R examples/drive_c "$board/drive_c"
    (cd "$board/drive_c" && eval "$prepare")
    cp -a "$board/drive_c" "$board/before"
    state_of "$board/drive_c" >"$board/state"
    if [ "$host" = linux ]; then
      drive=$board/drive_c overlay=$board/overlay report=("$root/build/libexec/bbsstats/bbsstats-report")
    else
      drive=$(winpath "$board/drive_c") overlay=$(winpath "$board/overlay")
      report=("$wine64" "$root/build-windows/bin/bbsstats-report.exe")
    fi
    PLATFORM_OVERLAY=$overlay sample_chain "$board" dry "start_$host"
    for step in korvadin qox mervion; do
      [ -f "$board/dry/$step.status" ] || continue
      printf 'step %s %s %s %s\n' "$step" "$(cat "$board/dry/$step.status")" \
        "$(wc -c <"$board/dry/$step.out")" "$(wc -c <"$board/dry/$step.err")"
      cat "$board/dry/$step.out" "$board/dry/$step.err"
    done >"$board/dry/input"
    (cd "$board/drive_c/bbs" && DOSDRIVE_C=$drive PLATFORM_OVERLAY=$overlay "${report[@]}" \
      <"$board/dry/input" >"$board/report") || fail "dry $name: the $host report failed"
    state_of "$board/drive_c" | cmp -s - "$board/state" || fail "dry $name: the $host dry run changed the board"
    sample_chain "$board" real "start_$host"
    while IFS= read -r rel; do
      copy=$(find "$board/overlay/upper" -type f -path "*/drive_c/${rel#./}" | head -n 1)
      if [ -n "$copy" ]; then
        [ "${rel##*/}" = korvadin.run ] || cmp -s "$copy" "$board/drive_c/$rel" || fail "dry $name: $host: the real run left another $rel"
      else
        cmp -s "$board/before/$rel" "$board/drive_c/$rel" 2>/dev/null ||
          fail "dry $name: $host: the real run changed $rel, which the dry run left as it was"
      fi
    done < <(cd "$board/drive_c" && find . -type f)
    while IFS= read -r rel; do
      [ -e "$board/drive_c/$rel" ] && continue
      [ -n "$(find "$board/overlay/erased" -type f -path "*/drive_c/${rel#./}")" ] ||
        fail "dry $name: $host: the real run erased $rel, which the dry run left"
    done < <(cd "$board/before" && find . -type f)
  done
  status=$(cat "$scratch/dry-$name-linux"/dry/*.status | tr '\n' ' ')
  if [ "$status" = "0 0 0 " ]; then
    cmp -s "$scratch/dry-$name-linux/report" "$scratch/dry-$name-windows/report" ||
      fail "dry $name: the builds report other bytes"
  fi
  grep -q 'would' "$scratch/dry-$name-linux/report" || fail "dry $name: an empty report"
  echo "windows: dry $name: both builds leave the board as it was, and the real run does what they found (statuses: $status)"
}
dry_compare "clean run" ":"
dry_compare "read-only list" "chmod 444 files/games/files.bbs"

echo "== windows: the installed stats.bat under Wine's cmd.exe"
board=$scratch/batch
mkdir -p "$board" && cp -R examples/drive_c "$board/drive_c"
batch=$(winpath "$scratch/install/stats.bat")
DOSDRIVE_C=$(winpath "$board/drive_c") "$wine64" cmd /c "$batch" >"$scratch/batch.out" 2>&1 </dev/null ||
  { cat "$scratch/batch.out"; fail "stats.bat failed"; }
reference="$scratch/clean run-linux"
for file in files/games/files.bbs bbs/mainlist.qox bbs/MERVION.ASC bbs/MERVION.ANS; do
  cmp -s "$board/drive_c/$file" "$reference/drive_c/$file" || fail "stats.bat left another $file"
done
# A step that stops ends the batch with its status, the later steps not run.
chmod 444 "$board/drive_c/files/games/files.bbs"
eval "(cd '$board/drive_c' && $append_downloads)"
status=0
DOSDRIVE_C=$(winpath "$board/drive_c") "$wine64" cmd /c "$batch" >"$scratch/batch.out" 2>&1 </dev/null || status=$?
[ "$status" -eq 5 ] || { cat "$scratch/batch.out"; fail "stats.bat ended with $status after korvadin's 5"; }
grep -q "attempting to open" "$scratch/batch.out" && fail "stats.bat ran qox after korvadin failed"
echo "windows: stats.bat runs the chain as the Linux build does, and stops with the status of a step that fails"

echo "== windows: stats.bat with a system name beyond ASCII"
# The screens' title with "Caf\x82 du Port", the name in code page 437.
want=$(printf 'Top 10 of files downloaded from Caf\202 du Port')
title() { head -n 1 "$1/drive_c/bbs/MERVION.ASC" | tr -d '\f\r'; }
fresh_board() {
  rm -rf "$board"
  mkdir -p "$board" && cp -R examples/drive_c "$board/drive_c"
}
# Set in the environment (UTF-8 on this side; the program gets Unicode).
fresh_board
LC_ALL=C.UTF-8 SYSTEM_NAME=$'Caf\xc3\xa9_du_Port' DOSDRIVE_C=$(winpath "$board/drive_c") \
  "$wine64" cmd /c "$batch" >"$scratch/batch.out" 2>&1 </dev/null || { cat "$scratch/batch.out"; fail "stats.bat failed"; }
[ "$(title "$board")" = "$want" ] || fail "a name from the environment gave the title '$(title "$board")'"
# Written into stats.bat, the file saved in code page 437 as the docs say;
# once with no console, as the task runs it here, and once in a console
# (script(1) gives Wine one), where chcp takes effect.
sed 's/^if not defined SYSTEM_NAME set "SYSTEM_NAME=Harbour_Lights_BBS"/if not defined SYSTEM_NAME set "SYSTEM_NAME=Caf\x82_du_Port"/' \
  "$scratch/install/stats.bat" >"$scratch/install/stats437.bat"
LC_ALL=C grep -q $'Caf\x82_du_Port' "$scratch/install/stats437.bat" || fail "stats.bat has no SYSTEM_NAME line to edit"
fresh_board
DOSDRIVE_C=$(winpath "$board/drive_c") "$wine64" cmd /c "$(winpath "$scratch/install/stats437.bat")" \
  >"$scratch/batch.out" 2>&1 </dev/null || { cat "$scratch/batch.out"; fail "stats.bat saved in code page 437 failed"; }
[ "$(title "$board")" = "$want" ] || fail "a name in stats.bat saved in code page 437 gave '$(title "$board")'"
if command -v script >/dev/null 2>&1; then
  fresh_board
  in_console="'$wine64' cmd /c '$(winpath "$scratch/install/stats437.bat")' >/dev/null; echo \"status \$?\""
  DOSDRIVE_C=$(winpath "$board/drive_c") script -qec "$in_console" /dev/null </dev/null >"$scratch/console.out" 2>&1
  grep -q "status 0" "$scratch/console.out" || { cat "$scratch/console.out"; fail "stats.bat in a console failed"; }
  [ "$(title "$board")" = "$want" ] || fail "in a console, a name in stats.bat gave '$(title "$board")'"
fi
echo "windows: a name beyond ASCII reaches the screens in code page 437, from the environment or from stats.bat"

echo "== windows: the sample step of docs/windows.md"
# The commands as printed, C:\bbsstats being the install folder, typed at
# cmd's prompt (its standard input).
install_folder=$(winpath "$scratch/install")
install_folder=${install_folder//\\/\\\\}
awk '/^\*\*Try it on the sample first\.\*\*/ { found = 1 } found && /^    / { print substr($0, 5); took = 1; next }
     took { exit }' docs/windows.md | sed "s|C:\\\\bbsstats|$install_folder|g" | sed 's/$/\r/' >"$scratch/sample.txt"
[ -s "$scratch/sample.txt" ] || fail "docs/windows.md has no sample step"
"$wine64" cmd >"$scratch/sample.out" 2>&1 <"$scratch/sample.txt" ||
  { cat "$scratch/sample.out"; fail "the sample step of docs/windows.md failed"; }
grep -aq "Top 10 of files downloaded from Harbour Lights BBS" "$scratch/sample.out" ||
  { cat "$scratch/sample.out"; fail "the sample step did not show the top list"; }
echo "windows: the sample step of docs/windows.md runs the chain and shows the top list"

echo "== windows: the zip's text files end their lines with CR LF"
mkdir "$scratch/unzipped"
(cd "$scratch/unzipped" && cmake -E tar xf "$root/$zip")
texts=0
while IFS= read -r -d '' file; do
  texts=$((texts + 1))
  if LC_ALL=C grep -qv $'\r$' "$file"; then fail "${file#"$scratch/unzipped/"} in the zip has lines without CR LF"; fi
done < <(find "$scratch/unzipped" -type f ! -name '*.exe' -print0)
[ "$texts" -gt 10 ] || fail "the zip holds only $texts text files"
echo "windows: each of the $texts text files of the zip has CR LF line ends"
