#!/usr/bin/env bash
# Benchmark: each program against the plain tool that does the same I/O on
# the same files, side by side in one hyperfine run, and the peak memory of
# the three programs at two sizes.
#
#   bench/run.sh [tiny|small|full]      (default: small)
#
# Environment: BUILD (build directory, default build-bench), RUNS (timed
# runs per command), SEED (generator seed, default 1), ONLY (a subset of
# korvadin-scan korvadin-rewrite qox-build qsort mervion, blank-separated).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size=${1:-small}
build=${BUILD:-build-bench}
seed=${SEED:-1}

case $size in
  tiny)  gen=(--areas 4 --entries 200 --log-kb 512 --master 5000);          runs=${RUNS:-3} ;;
  small) gen=(--areas 100 --entries 2000 --log-mb 20 --master 100000);      runs=${RUNS:-10} ;;
  full)  gen=(--areas 1000 --entries 2000 --log-mb 200 --master 1000000);   runs=${RUNS:-10} ;;
  *) echo "usage: bench/run.sh [tiny|small|full]" >&2; exit 2 ;;
esac

only=${ONLY:-korvadin-scan korvadin-rewrite qox-build qsort mervion}
want() { [[ " $only " == *" $1 "* ]]; }
targets=(bbsgen)
want korvadin-scan || want korvadin-rewrite && targets+=(korvadin)
want qox-build && targets+=(qox)
want qsort && targets+=(qsort)
want mervion && targets+=(mervion)

tools/install-deps.sh hyperfine time >/dev/null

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

work=$scratch/work-$size
rm -rf "$work"
mkdir -p "$work"/{scan,rewrite/c/FILES/A0001,qox,sort,screens}
results=$work/results.csv
: >"$results"

# Runs hyperfine on a program and its limit; appends "label,program,limit"
# medians (seconds) to the results.
compare() {  # LABEL PROGRAM LIMIT [PREPARE_PROGRAM PREPARE_LIMIT]
  local label=$1 program=$2 limit=$3 csv=$work/$1.csv
  local prep=()
  [ $# -ge 5 ] && prep=(--prepare "$4" --prepare "$5")
  echo "== $label"
  if ! hyperfine --style basic --warmup 1 --runs "$runs" "${prep[@]}" --export-csv "$csv" \
         -n program "$program" -n limit "$limit" >"$work/$label.out" 2>&1; then
    cat "$work/$label.out" >&2
    echo "benchmark $label failed" >&2
    exit 1
  fi
  grep -E '^Benchmark|Time \(mean' "$work/$label.out"
  awk -F, -v label="$label" 'NR==2 {p=$4} NR==3 {l=$4} END {print label "," p "," l}' "$csv" >>"$results"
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
  (cd "$work/scan" && export DOSDRIVE_C=$data/c && compare korvadin-scan "$bin/korvadin" "grep -c -F Download system.log >count.out" \
    "$reset_marker" "true")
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
  (cd "$work/rewrite" && export DOSDRIVE_C=$work/rewrite/c && compare korvadin-rewrite "$bin/korvadin" \
    "cp $area/files.bbs $area/copy.bbs && sync $area/copy.bbs" "$reset_area" "rm -f $area/copy.bbs")
fi

# 3. Builder over all areas, the sort left out (COMSPEC names a program that
#    does nothing), against cat of all the file lists into one file.
if want qox-build; then
  cp "$data/flsearch.ctl" "$data/qox.cfg" "$work/qox/"
  (cd "$work/qox" && DOSDRIVE_C=$data/c COMSPEC=/bin/true "$bin/qox" >/dev/null)
  [ -s "$work/qox/mainlist.qox" ] || { echo "builder wrote no records" >&2; exit 1; }
  (cd "$work/qox" && export DOSDRIVE_C=$data/c COMSPEC=/bin/true && compare qox-build "$bin/qox" \
    "cat $data/c/FILES/*/files.bbs >cat.out")
fi

# 4. qsort on the master list against GNU sort on the same keys (the count
#    descending, then the name column; both stable), each in place. Both
#    must leave the same bytes.
if want qsort; then
  restore="cp $data/mainlist.qox mainlist.qox"
  gnusort="LC_ALL=C sort -s -t ' ' -k1,1nr -k2,2 -o mainlist.qox mainlist.qox"
  (cd "$work/sort" && eval "$restore" && eval "$gnusort" && mv mainlist.qox gnusort.out &&
    eval "$restore" && "$bin/qsort" /-1:3 /l5:12 mainlist.qox >/dev/null)
  cmp -s "$work/sort/mainlist.qox" "$data/mainlist.qox" && { echo "qsort changed nothing" >&2; exit 1; }
  cmp "$work/sort/mainlist.qox" "$work/sort/gnusort.out" || { echo "qsort and sort disagree" >&2; exit 1; }
  (cd "$work/sort" && compare qsort "$bin/qsort /-1:3 /l5:12 mainlist.qox" "$gnusort" "$restore" "$restore")
fi

# 5. Screens of the first 32767 records against head of the same records,
#    flushed to disk as the screens are before they replace the old ones.
if want mervion; then
  ln -s "$data/mainlist.qox" "$work/screens/mainlist.qox"
  (cd "$work/screens" && "$bin/mervion" 32767 Bench_BBS 2>/dev/null </dev/null)
  [ -s "$work/screens/MERVION.ASC" ] && [ -s "$work/screens/MERVION.ANS" ] || { echo "no screens" >&2; exit 1; }
  (cd "$work/screens" && compare mervion "$bin/mervion 32767 Bench_BBS" \
    "head -n 32767 mainlist.qox >head.out && sync head.out")
fi

# --- peak memory ---------------------------------------------------------------
peak() {  # DIR ENV... COMMAND...: maximum resident set in KiB, after one warm run
  local dir=$1; shift
  (cd "$dir" && env "$@" >/dev/null 2>&1 </dev/null) || true
  (cd "$dir" && /usr/bin/time -f %M env "$@" 2>&1 >/dev/null </dev/null | tail -n 1)
}
memory() {  # DATA WORK: peaks of korvadin, qox and mervion ("-" when not measured)
  local d=$1 w=$2 k=- q=- m=-
  mkdir -p "$w"/{scan,qox,screens}
  if want korvadin-scan; then
    ln -sf "$d/system.log" "$w/scan/system.log"; cp "$d/korvadin.ptr" "$w/scan/"
    k=$(peak "$w/scan" DOSDRIVE_C="$d/c" "$bin/korvadin")
  fi
  if want qox-build; then
    cp "$d/flsearch.ctl" "$d/qox.cfg" "$w/qox/"
    q=$(peak "$w/qox" DOSDRIVE_C="$d/c" COMSPEC=/bin/true "$bin/qox")
  fi
  if want mervion; then
    ln -sf "$d/mainlist.qox" "$w/screens/mainlist.qox"
    m=$(peak "$w/screens" "$bin/mervion" 32767 Bench_BBS)
  fi
  echo "$k $q $m"
}
read -r mk_t mq_t mm_t < <(memory "$scratch/tiny" "$work/mem-tiny")
read -r mk_s mq_s mm_s < <(memory "$data" "$work/mem-$size")

# --- report --------------------------------------------------------------------
echo
echo "size $size: $(du -sh "$data/system.log" | cut -f1) log, $(find "$data/c" -name files.bbs | wc -l) file lists" \
     "($(du -ch "$data"/c/FILES/*/files.bbs | tail -n 1 | cut -f1)), $(wc -l <"$data/mainlist.qox") master records"
awk -F, '
  BEGIN {
    goal["korvadin-scan"] = 3; goal["korvadin-rewrite"] = 2; goal["qox-build"] = 3
    goal["qsort"] = 1; goal["mervion"] = 3
    printf "%-18s %12s %12s %8s %6s %s\n", "work", "program ms", "limit ms", "ratio", "goal", ""
  }
  {
    r = $2 / $3
    printf "%-18s %12.2f %12.2f %7.2fx %5sx %s\n", $1, $2 * 1000, $3 * 1000, r, goal[$1], r <= goal[$1] ? "met" : "MISSED"
  }' "$results"
echo
printf "%-10s %14s %14s\n" "peak KiB" "tiny" "$size"
printf "%-10s %14s %14s\n" korvadin "$mk_t" "$mk_s" qox "$mq_t" "$mq_s" mervion "$mm_t" "$mm_s"
