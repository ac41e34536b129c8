#!/usr/bin/env bash
# Benchmark: each program against the plain tool that does the same I/O on
# the same files, or against the design floor of its work, side by side in
# one hyperfine run; the system calls of a nightly counter run; the peak
# memory of the three programs at two sizes.
#
#   bench/run.sh [tiny|small|full]      (default: small)
#
# Environment: BUILD (build directory, default build-bench), RUNS (timed
# runs per command), SEED (generator seed, default 1), ONLY (a subset of
# korvadin-scan korvadin-rewrite korvadin-night qox-build qox-files qsort
# mervion, blank-separated), TMPFS (a tmpfs directory for the nightly runs;
# default /dev/shm, or one mounted here when root; "none" leaves them out).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size=${1:-small}
build=${BUILD:-build-bench}
seed=${SEED:-1}

# gen: the installation of the scan, rewrite, QOX, qsort and MERVION rows;
# night: the nightly counter run (1,000 downloads over 100 areas of 2,000
# entries from "small" on).
case $size in
  tiny)  gen=(--areas 4 --entries 200 --log-kb 512 --master 5000)
         night=(--areas 4 --entries 200 --downloads 40 --log-kb 1 --master 1);      runs=${RUNS:-3} ;;
  small) gen=(--areas 100 --entries 2000 --log-mb 20 --master 100000)
         night=(--areas 100 --entries 2000 --downloads 1000 --log-kb 1 --master 1); runs=${RUNS:-10} ;;
  full)  gen=(--areas 1000 --entries 2000 --log-mb 200 --master 1000000)
         night=(--areas 100 --entries 2000 --downloads 1000 --log-kb 1 --master 1); runs=${RUNS:-10} ;;
  *) echo "usage: bench/run.sh [tiny|small|full]" >&2; exit 2 ;;
esac
# The areas that QOX reads with the listed files beside the lists.
listed=(--areas "${gen[1]}" --entries "${gen[3]}" --log-kb 1 --master 1 --files empty)

only=${ONLY:-korvadin-scan korvadin-rewrite korvadin-night qox-build qox-files qsort mervion}
want() { [[ " $only " == *" $1 "* ]]; }
targets=(bbsgen)
want korvadin-scan || want korvadin-rewrite || want korvadin-night && targets+=(korvadin)
want korvadin-night && targets+=(design-floor)
want qox-build || want qox-files && targets+=(qox)
want qsort && targets+=(qsort)
want mervion && targets+=(mervion)

tools/install-deps.sh hyperfine time strace >/dev/null

# --- build -------------------------------------------------------------------
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >/dev/null
case $build in /*) ;; *) build=$root/$build ;; esac
bin=$build/bin

# --- data --------------------------------------------------------------------
# Generated once per size and seed; the stamp holds the parameters.
generate() {  # DIR ARGS...
  local dir=$1; shift
  local stamp="seed=$seed $*"
  if [ ! -f "$dir/.stamp" ] || [ "$(cat "$dir/.stamp")" != "$stamp" ]; then
    rm -rf "$dir"
    "$bin/bbsgen" --out "$dir" --seed "$seed" "$@"
    echo "$stamp" >"$dir/.stamp"
  fi
}
scratch=$build/bench-data
data=$scratch/$size
generate "$data" "${gen[@]}"
generate "$scratch/tiny" --areas 4 --entries 200 --log-kb 512 --master 5000
if want korvadin-night; then
  generate "$scratch/night-$size" "${night[@]}"
  generate "$scratch/night-$size-listed" "${night[@]}" --files empty
fi
want qox-files && generate "$scratch/listed-$size" "${listed[@]}"

work=$scratch/work-$size
rm -rf "$work"
mkdir -p "$work"/{scan,rewrite/c/FILES/A0001,qox,qox-files,sort,screens}
results=$work/results.csv
: >"$results"

# Runs hyperfine on a program and what it is measured against; appends
# "label,program,against,goal" (medians in seconds) to the results. One
# PREPARE runs before each timed run of either; two, one for each.
compare() {  # LABEL GOAL PROGRAM AGAINST [PREPARE [PREPARE_AGAINST]]
  local label=$1 goal=$2 program=$3 against=$4 csv=$work/$1.csv
  local prep=()
  [ $# -ge 5 ] && prep=(--prepare "$5")
  [ $# -ge 6 ] && prep+=(--prepare "$6")
  echo "== $label"
  if ! hyperfine --style basic --warmup 1 --runs "$runs" "${prep[@]}" --export-csv "$csv" \
         -n program "$program" -n against "$against" >"$work/$label.out" 2>&1; then
    cat "$work/$label.out" >&2
    echo "benchmark $label failed" >&2
    exit 1
  fi
  grep -E '^Benchmark|Time \(mean' "$work/$label.out"
  awk -F, -v label="$label" -v goal="$goal" 'NR==2 {p=$4} NR==3 {l=$4} END {print label "," p "," l "," goal}' \
    "$csv" >>"$results"
}

# 1. Counter scan of the whole log with no new download (the resume marker
#    names the last line) against counting the download lines with grep.
#    The marker file has no saved place before each run (as after a new
#    log), so the run reads the whole log to find the marker.
if want korvadin-scan; then
  ln -s "$data/system.log" "$work/scan/system.log"
  reset_marker="cp $data/korvadin.ptr $work/scan/"
  eval "$reset_marker"
  (cd "$work/scan" && DOSDRIVE_C=$data/c "$bin/korvadin" >/dev/null)
  [ "$(head -n 1 "$work/scan/korvadin.ptr")" = "$(head -n 1 "$data/korvadin.ptr")" ] || { echo "counter scan moved the marker" >&2; exit 1; }
  [ ! -s "$work/scan/KORVADIN.LOG" ] || { echo "counter scan handled a download" >&2; exit 1; }
  (cd "$work/scan" && export DOSDRIVE_C=$data/c && compare korvadin-scan 1.5 "$bin/korvadin" \
    "grep -c -F Download system.log >count.out" "$reset_marker" "true")
fi

# 2. Counter rewrite of one file list for one download against copying the
#    list with cp and flushing the copy.
if want korvadin-rewrite; then
  list=$data/c/FILES/A0001/files.bbs
  area=$work/rewrite/c/FILES/A0001
  cp "$data/single/system.log" "$work/rewrite/"
  reset_area="rm -f $area/* $work/rewrite/korvadin.ptr $work/rewrite/KORVADIN.LOG && cp $list $area/files.bbs"
  (cd "$work/rewrite" && eval "$reset_area" && DOSDRIVE_C=$work/rewrite/c "$bin/korvadin" >/dev/null)
  [ "$(cat "$area"/* | cmp - "$list" 2>&1 | wc -l)" -eq 1 ] || { echo "counter rewrite left the list unchanged" >&2; exit 1; }
  grep -q -E 'OLD COUNT:|Adding Counter' "$work/rewrite/KORVADIN.LOG" || { echo "counter rewrite raised nothing" >&2; exit 1; }
  (cd "$work/rewrite" && export DOSDRIVE_C=$work/rewrite/c && compare korvadin-rewrite 2 "$bin/korvadin" \
    "cp $area/files.bbs $area/copy.bbs && sync $area/copy.bbs" "$reset_area" "rm -f $area/copy.bbs")
fi

# 3. A nightly counter run (night/system.log: every download after the
#    marker) against the in-process design floor of the same downloads
#    (bench/README.md), on the working disk and on a tmpfs; and the same run
#    over areas that hold their listed files against the run over areas
#    that hold their lists alone. Before each timed run the lists, the
#    marker and the activity log are put back and everything is flushed.
tmpfs=
tmpfs_mounted=
find_tmpfs() {
  local t=${TMPFS:-/dev/shm}
  [ "$t" = none ] && return 0
  if [ -d "$t" ] && [ -w "$t" ] && [ "$(stat -f -c %T "$t")" = tmpfs ]; then
    tmpfs=$(mktemp -d "$t/bbs-bench.XXXXXX")
  elif [ "$(id -u)" -eq 0 ] && mkdir -p "$work/tmpfs" && mount -t tmpfs -o size=4g tmpfs "$work/tmpfs"; then
    tmpfs=$work/tmpfs
    tmpfs_mounted=$tmpfs
  fi
}
cleanup() {
  if [ -n "$tmpfs_mounted" ]; then umount "$tmpfs_mounted" || true
  elif [ -n "$tmpfs" ]; then rm -rf "$tmpfs"; fi
}
trap cleanup EXIT

night_place() {  # NAME DATA WHERE: a working copy of a night's installation
  local dir=$3/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -a "$2/c" "$2/night" "$dir/"
  echo "$dir"
}
# Puts back the lists, the marker and the activity log of a working copy.
night_reset() {  # DATA DIR
  echo "cd $1/c/FILES && cp --parents */files.bbs $2/c/FILES/ && rm -f $2/c/FILES/*/Files.\\\$\\\$\\\$ $2/night/KORVADIN.LOG $2/night/korvadin.run && cp $1/night/korvadin.ptr $2/night/ && sync"
}
night_check() {  # DIR: the run handled every download of the night
  local downloads entries
  downloads=$(grep -c Download "$1/night/system.log")
  entries=$(grep -o 'ENTRY:' "$1/night/KORVADIN.LOG" | wc -l)
  [ "$downloads" -eq "$entries" ] || { echo "nightly run handled $entries of $downloads downloads" >&2; exit 1; }
}
calls_per_download=-
if want korvadin-night; then
  find_tmpfs
  nights=$scratch/night-$size
  for fs in disk tmpfs; do
    where=$work
    [ $fs = tmpfs ] && { [ -n "$tmpfs" ] || continue; where=$tmpfs; }
    empty=$(night_place "night-empty" "$nights" "$where")
    full=$(night_place "night-listed" "$nights-listed" "$where")
    reset_empty=$(night_reset "$nights" "$empty")
    reset_full=$(night_reset "$nights-listed" "$full")
    (eval "$reset_empty" && cd "$empty/night" && DOSDRIVE_C=$empty/c "$bin/korvadin" >/dev/null) && night_check "$empty"
    (eval "$reset_full" && cd "$full/night" && DOSDRIVE_C=$full/c "$bin/korvadin" >/dev/null) && night_check "$full"
    if [ $fs = disk ]; then
      # System calls of one run, counted by strace, per download.
      eval "$reset_empty"
      (cd "$empty/night" && DOSDRIVE_C=$empty/c strace -c -f -o "$work/night.strace" "$bin/korvadin" >/dev/null)
      calls=$(awk '$NF == "total" {print $4}' "$work/night.strace")
      downloads=$(grep -c Download "$empty/night/system.log")
      calls_per_download=$(awk -v c="$calls" -v d="$downloads" 'BEGIN {printf "%.1f", c / d}')
    fi
    (cd "$empty/night" && export DOSDRIVE_C=$empty/c &&
      compare "night-$fs" "$([ $fs = disk ] && echo 1.3 || echo 2)" "$bin/korvadin" "$bin/design-floor" "$reset_empty")
    # Both commands run in their own installation's night directory; the
    # floor's own two runs show what the file system adds for the files.
    compare "night-listed-$fs" 1.2 \
      "cd $full/night && DOSDRIVE_C=$full/c $bin/korvadin" "cd $empty/night && DOSDRIVE_C=$empty/c $bin/korvadin" \
      "$reset_full && $reset_empty"
    compare "floor-listed-$fs" - \
      "cd $full/night && DOSDRIVE_C=$full/c $bin/design-floor" "cd $empty/night && DOSDRIVE_C=$empty/c $bin/design-floor" \
      "$reset_full && $reset_empty"
  done
fi

# 4. Builder over all areas, the sort left out (COMSPEC names a program that
#    does nothing), against cat of all the file lists into one file; the
#    same over areas that hold their listed files beside the lists.
build_against_cat() {  # LABEL DATA DIR
  cp "$2/flsearch.ctl" "$2/qox.cfg" "$3/"
  (cd "$3" && DOSDRIVE_C=$2/c COMSPEC=/bin/true "$bin/qox" >/dev/null)
  [ -s "$3/mainlist.qox" ] || { echo "builder wrote no records" >&2; exit 1; }
  (cd "$3" && export DOSDRIVE_C=$2/c COMSPEC=/bin/true && compare "$1" 2 "$bin/qox" "cat $2/c/FILES/*/files.bbs >cat.out")
}
want qox-build && build_against_cat qox-build "$data" "$work/qox"
want qox-files && build_against_cat qox-files "$scratch/listed-$size" "$work/qox-files"
if want qox-files; then
  (cd "$work/qox-files" && DOSDRIVE_C=$scratch/listed-$size/c COMSPEC=/bin/true \
    strace -c -o "$work/qox.strace" "$bin/qox" >/dev/null)
fi

# 5. qsort on the master list against GNU sort on the same keys (the count
#    descending, then the name column; both stable), each in place. Both
#    must leave the same bytes.
if want qsort; then
  restore="cp $data/mainlist.qox mainlist.qox"
  gnusort="LC_ALL=C sort -s -t ' ' -k1,1nr -k2,2 -o mainlist.qox mainlist.qox"
  (cd "$work/sort" && eval "$restore" && eval "$gnusort" && mv mainlist.qox gnusort.out &&
    eval "$restore" && "$bin/qsort" /-1:3 /l5:12 mainlist.qox >/dev/null)
  cmp -s "$work/sort/mainlist.qox" "$data/mainlist.qox" && { echo "qsort changed nothing" >&2; exit 1; }
  cmp "$work/sort/mainlist.qox" "$work/sort/gnusort.out" || { echo "qsort and sort disagree" >&2; exit 1; }
  (cd "$work/sort" && compare qsort 1 "$bin/qsort /-1:3 /l5:12 mainlist.qox" "$gnusort" "$restore")
fi

# 6. Screens of the first 32767 records against head of the same records,
#    flushed to disk as the screens are before they replace the old ones.
if want mervion; then
  ln -s "$data/mainlist.qox" "$work/screens/mainlist.qox"
  (cd "$work/screens" && "$bin/mervion" 32767 Bench_BBS 2>/dev/null </dev/null)
  [ -s "$work/screens/MERVION.ASC" ] && [ -s "$work/screens/MERVION.ANS" ] || { echo "no screens" >&2; exit 1; }
  (cd "$work/screens" && compare mervion 2 "$bin/mervion 32767 Bench_BBS" \
    "head -n 32767 mainlist.qox >head.out && sync head.out")
fi

# --- peak memory ---------------------------------------------------------------
# PREPARE runs in DIR before each of the two runs.
peak() {  # DIR PREPARE ENV... COMMAND...: maximum resident set in KiB, after one warm run
  local dir=$1 prepare=$2; shift 2
  (cd "$dir" && eval "$prepare" && env "$@" >/dev/null 2>&1 </dev/null) || true
  (cd "$dir" && eval "$prepare" && /usr/bin/time -f %M env "$@" 2>&1 >/dev/null </dev/null | tail -n 1)
}
memory() {  # DATA WORK: peaks of korvadin, qox and mervion ("-" when not measured)
  local d=$1 w=$2 k=- q=- m=-
  mkdir -p "$w"/{scan,qox,screens}
  if want korvadin-scan; then
    # The one-line marker put back before each run, as for the scan row:
    # the warm run saves its place, and from there a run reads nothing.
    ln -sf "$d/system.log" "$w/scan/system.log"
    k=$(peak "$w/scan" "cp $d/korvadin.ptr ." DOSDRIVE_C="$d/c" "$bin/korvadin")
  fi
  if want qox-build; then
    cp "$d/flsearch.ctl" "$d/qox.cfg" "$w/qox/"
    q=$(peak "$w/qox" : DOSDRIVE_C="$d/c" COMSPEC=/bin/true "$bin/qox")
  fi
  if want mervion; then
    ln -sf "$d/mainlist.qox" "$w/screens/mainlist.qox"
    m=$(peak "$w/screens" : "$bin/mervion" 32767 Bench_BBS)
  fi
  echo "$k $q $m"
}
read -r mk_t mq_t mm_t < <(memory "$scratch/tiny" "$work/mem-tiny")
read -r mk_s mq_s mm_s < <(memory "$data" "$work/mem-$size")
mn=-
if want korvadin-night; then
  eval "$(night_reset "$scratch/night-$size-listed" "$work/night-listed")"
  mn=$(cd "$work/night-listed/night" && /usr/bin/time -f %M env DOSDRIVE_C="$work/night-listed/c" "$bin/korvadin" \
    2>&1 >/dev/null </dev/null | tail -n 1)
fi

# --- report --------------------------------------------------------------------
echo
echo "size $size: $(du -sh "$data/system.log" | cut -f1) log, $(find "$data/c" -name files.bbs | wc -l) file lists" \
     "($(du -ch "$data"/c/FILES/*/files.bbs | tail -n 1 | cut -f1)), $(wc -l <"$data/mainlist.qox") master records;" \
     "disk: $(findmnt -no FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work"), tmpfs: ${tmpfs:-none}"
awk -F, '
  BEGIN { printf "%-18s %12s %12s %8s %6s %s\n", "work", "program ms", "against ms", "ratio", "goal", "" }
  {
    r = $2 / $3
    verdict = $4 == "-" ? "" : r <= $4 ? "met" : "MISSED"
    printf "%-18s %12.2f %12.2f %7.2fx %5sx %s\n", $1, $2 * 1000, $3 * 1000, r, $4, verdict
  }' "$results"
if [ "$calls_per_download" != - ]; then
  awk -v n="$calls_per_download" 'BEGIN { printf "%-18s %12s %25s %6s %s\n", "calls/download", n, "", "20", n <= 20 ? "met" : "MISSED" }'
fi
if [ -f "$work/qox.strace" ]; then
  echo "qox over the areas with their files (strace -c):"
  awk '$NF ~ /^(getdents64|newfstatat|readlink|getcwd|openat|total)$/ {print "  " $NF ": " $4}' "$work/qox.strace"
fi
echo
printf "%-10s %14s %14s %14s\n" "peak KiB" "tiny" "$size" "night, listed"
printf "%-10s %14s %14s %14s\n" korvadin "$mk_t" "$mk_s" "$mn" qox "$mq_t" "$mq_s" - mervion "$mm_t" "$mm_s" -
