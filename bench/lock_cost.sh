#!/usr/bin/env bash
# What one run at a time costs KORVADIN: this build against the build of
# BASE, a revision without the run's lock and without the one flush of the
# BBS directory before the first list is replaced (by default the last
# revision before them), side by side in one hyperfine run each:
#
#   idle   a run with nothing to do: the saved place is the log's last line
#   night  a nightly run of every download of night/system.log, on the disk
#
#   bench/lock_cost.sh [tiny|small]   # BUILD=build-bench RUNS=10 SEED=1 BASE=rev
#
# The base is taken from git (git archive, nothing in the checkout changes)
# and built once per revision under BUILD/lock-base-REV. Without git or
# without that revision the rows are left out, and said so.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size=${1:-small}
build=${BUILD:-build-bench}
seed=${SEED:-1}
base=${BASE:-7e03efe}
# The night of bench/run.sh at that size (bench/sizes.sh).
. bench/sizes.sh
case $size in
  tiny)  runs=${RUNS:-3} ;;
  small) runs=${RUNS:-10} ;;
  *) echo "usage: bench/lock_cost.sh [tiny|small]" >&2; exit 2 ;;
esac
bench_sizes "$size"

tools/install-deps.sh hyperfine >/dev/null
case $build in /*) ;; *) build=$root/$build ;; esac
if ! rev=$(git -C "$root" rev-parse --short "$base^{commit}" 2>/dev/null); then
  echo "lock cost: left out, no git revision $base to compare with"
  exit 0
fi

# --- the two builds ----------------------------------------------------------
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target bbsgen korvadin >/dev/null
base_dir=$build/lock-base-$rev
if [ ! -x "$base_dir/build/bin/korvadin" ]; then
  rm -rf "$base_dir"
  mkdir -p "$base_dir/src"
  git -C "$root" archive "$rev" | tar -x -C "$base_dir/src"
  cmake -S "$base_dir/src" -B "$base_dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBBS_TESTS=OFF >/dev/null
  cmake --build "$base_dir/build" -j "$(nproc 2>/dev/null || echo 2)" --target korvadin >/dev/null
fi
this=$build/bin/korvadin
before=$base_dir/build/bin/korvadin

# --- data --------------------------------------------------------------------
data=$build/bench-data/lock-$size
stamp="seed=$seed ${night[*]}"
if [ ! -f "$data/.stamp" ] || [ "$(cat "$data/.stamp")" != "$stamp" ]; then
  rm -rf "$data"
  "$build/bin/bbsgen" --out "$data" --seed "$seed" "${night[@]}"
  echo "$stamp" >"$data/.stamp"
fi
work=$build/bench-data/lock-work-$size
rm -rf "$work"
mkdir -p "$work"
cp -a "$data/c" "$data/night" "$work/"
reset="(cd $data/c/FILES && cp --parents */files.bbs $work/c/FILES/) && rm -f $work/c/FILES/*/Files.\\\$\\\$\\\$ $work/night/KORVADIN.LOG $work/night/korvadin.run && cp $data/night/korvadin.ptr $work/night/ && sync"
cd "$work/night"
export DOSDRIVE_C=$work/c
# Both builds count every download of the night, and then have nothing to do.
for program in "$this" "$before"; do
  eval "$reset"
  "$program" >/dev/null
  [ "$(grep -c Download system.log)" -eq "$(grep -o 'ENTRY:' KORVADIN.LOG | wc -l)" ] ||
    { echo "lock cost: $program did not count the night" >&2; exit 1; }
done

compare() {  # LABEL [PREPARE]
  local label=$1 prep=()
  [ $# -ge 2 ] && prep=(--prepare "$2")
  hyperfine --style basic --warmup 1 --runs "$runs" "${prep[@]}" --export-csv "$work/$label.csv" \
    -n this "$this" -n base "$before" >"$work/$label.out" 2>&1 || { cat "$work/$label.out" >&2; exit 1; }
  # Medians and standard deviations in ms, and the ratio of the medians.
  awk -F, -v label="$label" 'NR==2 {m=$4; s=$3} NR==3 {bm=$4; bs=$3}
    END {printf "%-6s %10.2f ± %-8.2f %10.2f ± %-8.2f %6.3fx\n", label, m*1000, s*1000, bm*1000, bs*1000, m/bm}' \
    "$work/$label.csv"
}
echo "korvadin, this build against $rev (medians and standard deviations, ms; $runs runs each):"
printf "%-6s %21s %21s %7s\n" work this base ratio
compare idle
compare night "$reset"
