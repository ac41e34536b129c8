#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan and runs each
# for a short fixed time, starting from the seed corpus in fuzz/corpus/.
# New inputs go to a scratch folder; the seeds in the repository stay as they are.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
seconds=${FUZZ_SECONDS:-10}

# clang with its fuzzer and sanitizer runtimes (Debian's clang package).
command -v clang++ >/dev/null 2>&1 || tools/install-deps.sh clang

cmake -S . -B build-fuzz -DBBS_FUZZ=ON -DBBS_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" >/dev/null

# Each of these must have been built; any further target found is run as well.
required="fuzz_numbers fuzz_text_fields fuzz_file_list fuzz_qox_line fuzz_qsort_order"
for name in $required; do
  [ -x "build-fuzz/fuzz/$name" ] || { echo "fuzz target $name was not built"; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$target")
  mkdir -p "$scratch/$name"
  echo "-- $name (${seconds}s)"
  # A target without seeds in the repository starts from nothing.
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$scratch/$name" ${seeds[@]+"${seeds[@]}"} >"$scratch/$name.log" 2>&1 || {
    tail -40 "$scratch/$name.log"
    echo "fuzz target $name failed"
    exit 1
  }
  grep -E "^Done [0-9]+ runs" "$scratch/$name.log" || true
done
