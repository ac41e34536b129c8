#!/usr/bin/env bash
# `make demo` as the README gives it, into a fresh build directory: it
# builds the four programs that the demo runs and no test program, runs
# the chain on the sample board and shows the top list.
set -euo pipefail
cd "$(dirname "$0")/../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "demo: $*"; exit 1; }

BBS_DEMO_NO_INSTALL=1 make demo BUILD="$scratch/build" >"$scratch/out" 2>&1 || { cat "$scratch/out"; fail "make demo failed"; }
for program in korvadin qox qsort mervion; do
  [ -x "$scratch/build/bin/$program" ] || fail "make demo did not build $program"
done
built=$(find "$scratch/build" -name '*_tests' -type f | sed "s|$scratch/build/||")
[ -z "$built" ] || fail "make demo built test programs: $built"
[ -f "$scratch/build/demo/drive_c/bbs/MERVION.ASC" ] || { cat "$scratch/out"; fail "the demo wrote no screen"; }
grep -q "Harbour Lights BBS" "$scratch/out" || { cat "$scratch/out"; fail "the demo showed no top list"; }
echo "demo: make demo built the four programs and no test, and showed the sample's top list"
