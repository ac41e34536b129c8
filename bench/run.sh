#!/usr/bin/env bash
# Benchmark: each program against the plain tool that does the same I/O on
# the same files, or against the design floor of its work, side by side in
# one hyperfine run; the system calls of a nightly counter run; how often a
# night over areas of many files lists each directory; the peak memory of
# the three programs.
#
#   bench/run.sh [tiny|small|full]      (default: small)
#
# Environment: BUILD (build directory, default build-bench), RUNS (timed
# runs per command), SEED (generator seed, default 1), ONLY (a subset of
# korvadin-scan korvadin-rewrite korvadin-night korvadin-wide qox-build
# qox-files qsort mervion, blank-separated), TMPFS (a tmpfs directory for
# the nightly runs and QOX's areas; default /dev/shm, or one mounted here
# when root; "none" leaves them out), CPUS (the processors the timed runs
# are pinned to, as taskset -c takes them; default: not pinned).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size=${1:-small}
build=${BUILD:-build-bench}
seed=${SEED:-1}

# The boards of the size (bench/sizes.sh).
. bench/sizes.sh
bench_sizes "$size" || { echo "usage: bench/run.sh [tiny|small|full]" >&2; exit 2; }
case $size in
  tiny) runs=${RUNS:-3} ;;
  *) runs=${RUNS:-10} ;;
esac
# Logs of lines of 20 and of 255 bytes but for the downloads (57 bytes on
# average in the log of gen).
short_log=(--areas 4 --entries 200 "${log[@]}" --master 1 --line-bytes 20)
long_log=(--areas 4 --entries 200 "${log[@]}" --master 1 --line-bytes 255)
# The areas that QOX reads with the listed files beside the lists.
listed=(--areas "${gen[1]}" --entries "${gen[3]}" --log-kb 1 --master 1 --files empty)

only=${ONLY:-korvadin-scan korvadin-rewrite korvadin-night korvadin-wide qox-build qox-files qsort mervion}
want() { [[ " $only " == *" $1 "* ]]; }
targets=(bbsgen)
want korvadin-scan || want korvadin-rewrite || want korvadin-night || want korvadin-wide && targets+=(korvadin)
want korvadin-night && targets+=(design-floor)
want qox-build || want qox-files && targets+=(qox)
want qox-files && targets+=(listing-floor)
want qsort && targets+=(qsort)
want mervion && targets+=(mervion)

tools/install-deps.sh hyperfine time strace >/dev/null
cpus=${CPUS:-}
cores=$(nproc 2>/dev/null || echo 1)
pinned=$([ -n "$cpus" ] && echo "pinned to processors $cpus" || echo "not pinned")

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
if want korvadin-scan; then
  generate "$scratch/log20-$size" "${short_log[@]}"
  generate "$scratch/log255-$size" "${long_log[@]}"
fi
if want korvadin-wide; then
  generate "$scratch/wide-$size" "${wide[@]}"
  generate "$scratch/wide-$size-listed" "${wide[@]}" --files empty
fi

work=$scratch/work-$size
rm -rf "$work"
mkdir -p "$work"/{scan,scan20,scan255,rewrite/c/FILES/A0001,qox,qox-files,qox-files-tmpfs,sort,screens}
results=$work/results.csv
: >"$results"

# Runs hyperfine on a program and what it is measured against; appends
# "label,program,against,goal,load" (medians in seconds; the load average
# of the last minute when the row started) to the results. One PREPARE
# runs before each timed run of either; two, one for each.
compare() {  # LABEL GOAL PROGRAM AGAINST [PREPARE [PREPARE_AGAINST]]
  local label=$1 goal=$2 program=$3 against=$4 csv=$work/$1.csv load
  local prep=() pin=()
  [ $# -ge 5 ] && prep=(--prepare "$5")
  [ $# -ge 6 ] && prep+=(--prepare "$6")
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  load=$(cut -d ' ' -f 1 /proc/loadavg)
  echo "== $label (load average $load)"
  if ! "${pin[@]}" hyperfine --style basic --warmup 1 --runs "$runs" "${prep[@]}" --export-csv "$csv" \
         -n program "$program" -n against "$against" >"$work/$label.out" 2>&1; then
    cat "$work/$label.out" >&2
    echo "benchmark $label failed" >&2
    exit 1
  fi
  grep -E '^Benchmark|Time \(mean' "$work/$label.out"
  awk -F, -v label="$label" -v goal="$goal" -v load="$load" \
    'NR==2 {p=$4} NR==3 {l=$4} END {print label "," p "," l "," goal "," load}' "$csv" >>"$results"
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
  # The same over logs of short and of long lines.
  for bytes in 20 255; do
    logdir=$scratch/log$bytes-$size
    ln -sf "$logdir/system.log" "$work/scan$bytes/system.log"
    (cd "$work/scan$bytes" && export DOSDRIVE_C=$logdir/c && compare "korvadin-scan-$bytes" 1.5 "$bin/korvadin" \
      "grep -c -F Download system.log >count.out" "cp $logdir/korvadin.ptr $work/scan$bytes/" "true")
  done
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
want korvadin-night || want qox-files && find_tmpfs
calls_per_download=-
if want korvadin-night; then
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

# 3b. A night over few areas of many files (a million names at full size),
#    on the disk, in the generated installation itself: its lists are put
#    back from a copy before each run. Counted: how often each directory
#    is listed (opendir's opens), the questions about single names, and
#    the run against the same night over areas that hold their lists alone.
wide_listings=-
if want korvadin-wide; then
  wide_empty=$scratch/wide-$size wide_full=$scratch/wide-$size-listed
  for d in "$wide_empty" "$wide_full"; do
    [ -d "$d/lists" ] || (cd "$d/c/FILES" && mkdir -p "$d/lists" && cp --parents */files.bbs "$d/lists/")
  done
  wide_reset() {  # DIR
    echo "cd $1/lists && cp --parents */files.bbs $1/c/FILES/ && rm -f $1/c/FILES/*/Files.\\\$\\\$\\\$ $1/night/KORVADIN.LOG $1/night/korvadin.run && cp $1/night/korvadin.ptr.0 $1/night/korvadin.ptr && sync"
  }
  for d in "$wide_empty" "$wide_full"; do
    [ -f "$d/night/korvadin.ptr.0" ] || cp "$d/night/korvadin.ptr" "$d/night/korvadin.ptr.0"
  done
  eval "$(wide_reset "$wide_full")"
  (cd "$wide_full/night" && DOSDRIVE_C=$wide_full/c strace -f -e trace=openat,getdents64,newfstatat \
    -o "$work/wide.strace" "$bin/korvadin" >/dev/null) && night_check "$wide_full"
  # opendir opens with O_NONBLOCK; the directory flushes and the questions do not.
  wide_listings=$(awk '/O_NONBLOCK\|O_CLOEXEC\|O_DIRECTORY/ && match($0, /"[^"]*"/) { n[substr($0, RSTART, RLENGTH)]++ } END {
      for (d in n) { dirs++; if (n[d] > 1) twice++; if (n[d] > most) most = n[d] }
      printf "%d directories listed, %d of them more than once (at most %d times)", dirs, twice + 0, most }' "$work/wide.strace")
  wide_questions=$(grep -c 'newfstatat(' "$work/wide.strace" || true)
  wide_getdents=$(grep -c 'getdents64(' "$work/wide.strace" || true)
  eval "$(wide_reset "$wide_empty")"
  (cd "$wide_empty/night" && DOSDRIVE_C=$wide_empty/c "$bin/korvadin" >/dev/null) && night_check "$wide_empty"
  compare night-wide-disk 1.2 \
    "cd $wide_full/night && DOSDRIVE_C=$wide_full/c $bin/korvadin" "cd $wide_empty/night && DOSDRIVE_C=$wide_empty/c $bin/korvadin" \
    "$(wide_reset "$wide_full") && $(wide_reset "$wide_empty")"
fi

# 4. Builder over all areas, the sort left out (COMSPEC names a program that
#    does nothing), against cat of all the file lists into one file. Over
#    areas that hold their listed files beside the lists: the listing floor
#    (listing-floor, bench/README.md) against cat, and the builder against
#    the listing floor, on the disk and on a tmpfs (its areas generated
#    there, so the lists are the oldest entries there too); and the two
#    other ways of finding the lists (the questions, reading ahead on three
#    threads) against the listing floor.
build_setup() {  # DATA DIR
  cp "$1/flsearch.ctl" "$1/qox.cfg" "$2/"
  (cd "$2" && DOSDRIVE_C=$1/c COMSPEC=/bin/true "$bin/qox" >/dev/null)
  [ -s "$2/mainlist.qox" ] || { echo "builder wrote no records" >&2; exit 1; }
}
if want qox-build; then
  build_setup "$data" "$work/qox"
  (cd "$work/qox" && export DOSDRIVE_C=$data/c COMSPEC=/bin/true &&
    compare qox-build 2 "$bin/qox" "cat $data/c/FILES/*/files.bbs >cat.out")
fi
if want qox-files; then
  for fs in disk tmpfs; do
    areas=$scratch/listed-$size dir=$work/qox-files
    if [ $fs = tmpfs ]; then
      [ -n "$tmpfs" ] || continue
      areas=$tmpfs/listed dir=$work/qox-files-tmpfs
      "$bin/bbsgen" --out "$areas" --seed "$seed" "${listed[@]}"
    fi
    build_setup "$areas" "$dir"
    floor="$bin/listing-floor $areas/c/FILES/* >floor.out"
    (cd "$dir" && "$bin/listing-floor" "$areas"/c/FILES/* | cmp -s - <(cat "$areas"/c/FILES/*/files.bbs)) ||
      { echo "the listing floor did not copy the lists" >&2; exit 1; }
    suffix=$([ $fs = tmpfs ] && echo -tmpfs || true)
    (cd "$dir" && export DOSDRIVE_C=$areas/c COMSPEC=/bin/true &&
      compare "listing-floor$suffix" - "$floor" "cat $areas/c/FILES/*/files.bbs >cat.out" &&
      compare "qox-files$suffix" 1 "$bin/qox" "$floor" &&
      compare "floor-questions$suffix" - "$bin/listing-floor --probe $areas/c/FILES/* >floor.out" "$floor" &&
      compare "floor-ahead$suffix" - "$bin/listing-floor --ahead 3 $areas/c/FILES/* >floor.out" "$floor")
    (cd "$dir" && DOSDRIVE_C=$areas/c COMSPEC=/bin/true \
      strace -c -o "$work/qox$suffix.strace" "$bin/qox" >/dev/null)
    if [ $fs = tmpfs ]; then rm -rf "$areas"; fi
  done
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
mn=- mw=- mf=-
if want korvadin-night; then
  eval "$(night_reset "$scratch/night-$size-listed" "$work/night-listed")"
  mn=$(cd "$work/night-listed/night" && /usr/bin/time -f %M env DOSDRIVE_C="$work/night-listed/c" "$bin/korvadin" \
    2>&1 >/dev/null </dev/null | tail -n 1)
fi
if want korvadin-wide; then
  eval "$(wide_reset "$wide_full")"
  mw=$(cd "$wide_full/night" && /usr/bin/time -f %M env DOSDRIVE_C="$wide_full/c" "$bin/korvadin" \
    2>&1 >/dev/null </dev/null | tail -n 1)
  eval "$(wide_reset "$wide_full")"
fi
if want qox-files; then
  mf=$(peak "$work/qox-files" : DOSDRIVE_C="$scratch/listed-$size/c" COMSPEC=/bin/true "$bin/qox")
fi

# --- report --------------------------------------------------------------------
echo
echo "size $size: $(du -sh "$data/system.log" | cut -f1) log, $(find "$data/c" -name files.bbs | wc -l) file lists" \
     "($(du -ch "$data"/c/FILES/*/files.bbs | tail -n 1 | cut -f1)), $(wc -l <"$data/mainlist.qox") master records;" \
     "disk: $(findmnt -no FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work"), tmpfs: ${tmpfs:-none}"
echo "$cores processors, timed runs $pinned; medians of $runs runs; load: the load average when the row started," \
     "$(cut -d ' ' -f 1 /proc/loadavg) at the end"
awk -F, '
  BEGIN { printf "%-22s %12s %12s %8s %6s %-6s %s\n", "work", "program ms", "against ms", "ratio", "goal", "", "load" }
  {
    r = $2 / $3
    verdict = $4 == "-" ? "" : r <= $4 ? "met" : "MISSED"
    printf "%-22s %12.2f %12.2f %7.2fx %5sx %-6s %s\n", $1, $2 * 1000, $3 * 1000, r, $4, verdict, $5
  }' "$results"
if [ "$calls_per_download" != - ]; then
  awk -v n="$calls_per_download" 'BEGIN { printf "%-22s %12s %25s %6s %s\n", "calls/download", n, "", "20", n <= 20 ? "met" : "MISSED" }'
fi
for suffix in "" -tmpfs; do
  [ -f "$work/qox$suffix.strace" ] || continue
  echo "qox over the areas with their files${suffix:+ on the tmpfs} (strace -c):"
  awk '$NF ~ /^(getdents64|newfstatat|readlink|getcwd|openat|total)$/ {print "  " $NF ": " $4}' "$work/qox$suffix.strace"
done
if [ "$wide_listings" != - ]; then
  echo "korvadin over the wide night ($(find "$wide_full/c/FILES" -mindepth 1 -maxdepth 1 -type d | wc -l) areas of" \
       "$(find "$wide_full/c/FILES/A0001" -mindepth 1 | wc -l) entries, $(grep -c Download "$wide_full/night/system.log") downloads):" \
       "$wide_listings; $wide_getdents getdents64, $wide_questions newfstatat"
fi
echo
printf "%-10s %14s %14s %14s %14s\n" "peak KiB" "tiny" "$size" "night, listed" "many files"
printf "%-10s %14s %14s %14s %14s\n" korvadin "$mk_t" "$mk_s" "$mn" "$mw" qox "$mq_t" "$mq_s" - "$mf" \
  mervion "$mm_t" "$mm_s" - -
