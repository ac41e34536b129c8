#!/usr/bin/env bash
# One night of korvadin on the ARM builds under qemu-user, against the
# x86-64 build: the same generated night (bench/run.sh's: 1,000 downloads
# over 100 areas of 2,000 entries at the small size), on the working disk
# and on a tmpfs, the three builds side by side in one hyperfine run each.
# Each build must leave the same bytes. What the figures do and do not tell
# about a Raspberry Pi: bench/README.md, "ARM under qemu".
#
#   bench/arm-night.sh [tiny|small]      (default: small)
#
# Environment: RUNS (timed runs per build, default 5), SEED (default 1),
# TMPFS (as for bench/run.sh; "none" leaves the tmpfs rows out). The
# builds go to build-bench, build-bench-arm64 and build-bench-armhf, all
# RelWithDebInfo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size=${1:-small}
seed=${SEED:-1}
runs=${RUNS:-5}
# The night of bench/run.sh at that size (bench/sizes.sh).
. bench/sizes.sh
case $size in
  tiny | small) bench_sizes "$size" ;;
  *) echo "usage: bench/arm-night.sh [tiny|small]" >&2; exit 2 ;;
esac

tools/install-deps.sh hyperfine g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-bench -j "$jobs" --target bbsgen korvadin >/dev/null
builds=("x86-64 $root/build-bench/bin/korvadin")
for target in "arm64 aarch64-linux-gnu qemu-aarch64" "armhf arm-linux-gnueabihf qemu-arm"; do
  read -r arch triplet qemu <<<"$target"
  cmake -S . -B "build-bench-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBBS_TESTS=OFF >/dev/null
  cmake --build "build-bench-$arch" -j "$jobs" --target korvadin >/dev/null
  builds+=("$arch $(command -v "$qemu") -L /usr/$triplet $root/build-bench-$arch/bin/korvadin")
done

data=$root/build-bench/bench-data/night-$size
stamp="seed=$seed ${night[*]}"
if [ ! -f "$data/.stamp" ] || [ "$(cat "$data/.stamp")" != "$stamp" ]; then
  rm -rf "$data"
  build-bench/bin/bbsgen --out "$data" --seed "$seed" "${night[@]}"
  echo "$stamp" >"$data/.stamp"
fi

tmpfs=
if [ "${TMPFS:-/dev/shm}" != none ] && [ -d "${TMPFS:-/dev/shm}" ] && [ "$(stat -f -c %T "${TMPFS:-/dev/shm}")" = tmpfs ]; then
  tmpfs=$(mktemp -d "${TMPFS:-/dev/shm}/bbs-arm-night.XXXXXX")
fi
work=$root/build-bench/arm-night
trap 'rm -rf "$work" ${tmpfs:+"$tmpfs"}' EXIT
rm -rf "$work"
mkdir -p "$work"

# The night's installation copied to DIR, and the command that puts back
# its lists, marker and activity log (everything flushed after).
place() {  # DIR
  mkdir -p "$1"
  cp -a "$data/c" "$data/night" "$1/"
}
reset_of() {  # DIR
  echo "cd $data/c/FILES && cp --parents */files.bbs $1/c/FILES/ && rm -f $1/c/FILES/*/Files.\\\$\\\$\\\$" \
       "$1/night/KORVADIN.LOG $1/night/korvadin.run && cp $data/night/korvadin.ptr $1/night/ && sync"
}

results=$work/results.txt
: >"$results"
for fs in disk tmpfs; do
  where=$work
  [ $fs = tmpfs ] && { [ -n "$tmpfs" ] || continue; where=$tmpfs; }
  # Each build once, checked: every download handled, the same bytes as
  # the x86-64 build.
  for entry in "${builds[@]}"; do
    read -r name command <<<"$entry"
    dir=$where/$name
    place "$dir"
    (eval "$(reset_of "$dir")" && cd "$dir/night" && DOSDRIVE_C=$dir/c $command >/dev/null)
    entries=$(grep -o 'ENTRY:' "$dir/night/KORVADIN.LOG" | wc -l)
    downloads=$(grep -c Download "$dir/night/system.log")
    [ "$entries" -eq "$downloads" ] || { echo "$name handled $entries of $downloads downloads" >&2; exit 1; }
    if [ "$name" != x86-64 ]; then
      diff -r "$where/x86-64" "$dir" >/dev/null || { echo "$name left other bytes than x86-64 on the $fs" >&2; exit 1; }
    fi
  done
  args=()
  for entry in "${builds[@]}"; do
    read -r name command <<<"$entry"
    dir=$where/$name
    args+=(--prepare "$(reset_of "$dir")" -n "$name" "cd $dir/night && DOSDRIVE_C=$dir/c $command")
  done
  echo "== night on the $fs: $downloads downloads"
  hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$work/$fs.csv" "${args[@]}" >"$work/$fs.out" 2>&1 ||
    { cat "$work/$fs.out" >&2; exit 1; }
  # command,mean,stddev,median,user,system,min,max: the median wall time,
  # the mean user and system times, the ratio to the x86-64 median.
  awk -F, -v fs="$fs" 'NR == 2 { base = $4 } NR > 1 {
    printf "%-6s %-8s %10.1f %10.1f %10.1f %7.2fx\n", fs, $1, $4 * 1000, $5 * 1000, $6 * 1000, $4 / base }' \
    "$work/$fs.csv" >>"$results"
done
echo
printf '%-6s %-8s %10s %10s %10s %8s\n' fs build "median ms" "user ms" "sys ms" ratio
cat "$results"
