#!/usr/bin/env bash
# The ARM builds, for a Raspberry Pi: 64-bit (arm64, aarch64-linux-gnu) and
# 32-bit hard-float (armhf, arm-linux-gnueabihf), cross-built with Debian's
# cross compilers, the whole test suite run through ctest under qemu-user
# with each target's libraries, the chain over the sample board (a clean
# run, then runs that stop) run by each and by the x86-64 build and every
# file, console byte and status compared, and a .deb of each built,
# checked as the amd64 one is (lintian) and run from where it unpacks.
# About ten minutes on two cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# googletest: its sources in /usr/src/googletest, built for each target.
tools/install-deps.sh g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest dpkg-dev lintian
targets=("arm64 aarch64-linux-gnu qemu-aarch64" "armhf arm-linux-gnueabihf qemu-arm")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "arm: $*"; exit 1; }

echo "== arm: the x86-64 build the ARM builds are compared with"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" >/dev/null

for target in "${targets[@]}"; do
  read -r arch triplet qemu <<<"$target"
  echo "== arm: $arch: cross build"
  cmake -S . -B "build-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBBS_TESTS=ON >/dev/null
  cmake --build "build-$arch" -j "$jobs" >/dev/null
  machine=$("$triplet-readelf" -h "build-$arch/bin/korvadin" | sed -n 's/^ *Machine: *//p')
  [ "$machine" = "$([ "$arch" = arm64 ] && echo AArch64 || echo ARM)" ] ||
    fail "build-$arch/bin/korvadin is a program for $machine"

  echo "== arm: $arch: the tests under $qemu"
  # Run through the emulator's launchers in build-$arch/emulated (what a
  # test starts, a shell or qox's sort command starts too); a test that
  # cannot run under qemu says why and is counted as skipped. qemu-user's
  # fork of a test that runs programs from several threads at once can,
  # rarely and under load, leave the child waiting forever on a lock of
  # the emulator's own: a test that fails or hangs (300 s) is run once
  # more, and named here.
  first_run_failed=0
  ctest --test-dir "build-$arch" -j "$jobs" --timeout 300 --output-on-failure || first_run_failed=1
  # (a test's own skip, or a check script's "NAME: skipped: reason").
  awk -v arch="$arch" '/: Skipped$/ { getline reason; getline name; sub(/^\[  SKIPPED \] /, "", name)
                                       sub(/ \([0-9]+ ms\)$/, "", name); print arch ": skipped " name ": " reason }
                       /^[a-z.]+: skipped: / { line = $0; sub(/: skipped: /, ": ", line); print arch ": skipped " line }' \
    "build-$arch/Testing/Temporary/LastTest.log" | sort -u
  if [ "$first_run_failed" -eq 1 ]; then
    failed=$(cut -d: -f2 "build-$arch/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ')
    echo "$arch: run once more: $failed"
    # Prefixed, so that the closing tally of .ci/run counts each test once.
    if ! ctest --test-dir "build-$arch" --rerun-failed --timeout 300 --output-on-failure 2>&1 |
      sed "s/^/$arch rerun: /"; then
      fail "$arch: tests failed under $qemu, also when run again"
    fi
    echo "$arch: passed when run again under qemu: $failed"
  fi
done

# The cases over the sample board, and how one is run.
. "$root/.ci/sample-cases.sh"

echo "== arm: the sample board, the x86-64 build and each ARM build"
# Starts a step with the programs of the build under way ($bin of compare).
start_build() {
  local board=$1 program=$2
  shift 2
  DOSDRIVE_C=$board/drive_c COMSPEC=/bin/sh PATH=$bin:$PATH "$bin/$program" "$@"
}

# One case: for each build in turn, the case run at the same place
# (sample_case, .ci/sample-cases.sh), the board then kept under the
# build's name. Every file the
# builds leave, their console texts, standard error (the host paths are the
# same) and statuses must be the same bytes. The fault plan in
# PLATFORM_FAULT, when set, holds for the first runs.
bins=("x86-64 $root/build/bin")
for target in "${targets[@]}"; do
  read -r arch _ <<<"$target"
  bins+=("$arch $root/build-$arch/emulated/bin")
done
compare() {
  local name=$1 prepare=$2 mend=${3:-} entry build bin board=$scratch/board
  for entry in "${bins[@]}"; do
    read -r build bin <<<"$entry"
    rm -rf "$board"
    sample_case "$board" "$prepare" "$mend" start_build
    mv "$board" "$scratch/$name-$build"
  done
  local statuses
  statuses=$(cat "$scratch/$name-x86-64"/first/*.status | tr '\n' ' ')
  for entry in "${bins[@]:1}"; do
    read -r build _ <<<"$entry"
    diff -r "$scratch/$name-x86-64" "$scratch/$name-$build" ||
      fail "$name: the $build build left other bytes than the x86-64 build"
  done
  echo "arm: $name: the same bytes from the x86-64, arm64 and armhf builds (statuses: $statuses)"
}

compare_sample_cases

version=$(sed -n 's/^project(bbsstats VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for target in "${targets[@]}"; do
  read -r arch triplet qemu <<<"$target"
  echo "== arm: $arch: the Debian package"
  rm -rf "build-$arch/_CPack_Packages" "build-$arch"/bbsstats_*.deb
  (cd "build-$arch" && cpack -G DEB >/dev/null)
  deb=$root/build-$arch/bbsstats_${version}_$arch.deb
  [ -f "$deb" ] || fail "no $deb"
  [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || fail "$deb is not of architecture $arch"
  depends=$(dpkg-deb --field "$deb" Depends)
  # The programs carry the C++ run time, as on amd64: only the C library is needed.
  [[ $depends == *libc6* ]] || fail "$arch: Depends lacks the C library: $depends"
  [[ $depends != *libstdc++* ]] || fail "$arch: Depends names libstdc++, which the programs carry: $depends"
  [[ $depends != *:* && $depends != *-cross* ]] || fail "$arch: Depends names the cross compiler's packages: $depends"
  .ci/lint-deb.sh "$deb" "$arch"
  contents=$(dpkg-deb --contents "$deb")
  for program in bin/korvadin bin/qox bin/qsort bin/mervion bin/bbsstats-run libexec/bbsstats/bbsstats-files \
    libexec/bbsstats/bbsstats-page; do
    grep -q " \./usr/$program$" <<<"$contents" || fail "$arch: the package lacks /usr/$program"
  done

  # Unpacked, its programs run under the emulator through launchers laid
  # out as the package is, beside the package's own bbsstats-run, which
  # runs the sample board's night with the example config.
  unpacked=$scratch/$arch-root
  run=$scratch/$arch-run
  dpkg -x "$deb" "$unpacked"
  mkdir -p "$run/usr/bin" "$run/usr/libexec/bbsstats"
  for program in bin/korvadin bin/qox bin/qsort bin/mervion libexec/bbsstats/bbsstats-files \
    libexec/bbsstats/bbsstats-page; do
    printf '#!/bin/sh\nexec %s -L /usr/%s %s "$@"\n' "$qemu" "$triplet" "$unpacked/usr/$program" >"$run/usr/$program"
    chmod +x "$run/usr/$program"
  done
  cp "$unpacked/usr/bin/bbsstats-run" "$run/usr/bin/"
  for name in korvadin qox qsort mervion bbsstats-run; do
    said=$("$run/usr/bin/$name" --version)
    [ "$said" = "$name (bbsstats) $version" ] || fail "$arch: $name --version says '$said'"
  done
  board=$scratch/$arch-board
  cp -R "$unpacked/usr/share/doc/bbsstats/examples" "$board"
  chmod -R u+w "$board"
  "$run/usr/bin/bbsstats-run" --config "$board/bbsstats-run.conf" 2>"$scratch/err" ||
    { cat "$scratch/err"; fail "$arch: the nightly run of the sample board from the package failed"; }
  [ ! -s "$scratch/err" ] || { cat "$scratch/err"; fail "$arch: a clean run wrote to standard error"; }
  ls "$board"/backups/*/manifest >/dev/null || fail "$arch: no backup was made"
  reference="$scratch/clean run-x86-64/drive_c"
  for file in files/games/files.bbs bbs/KORVADIN.LOG bbs/mainlist.qox bbs/MERVION.ASC bbs/MERVION.ANS; do
    cmp "$board/drive_c/$file" "$reference/$file" || fail "$arch: the package's nightly run left another $file"
  done
  echo "arm: $(basename "$deb"): Depends: $depends; unpacked, its nightly run of the sample board leaves the x86-64 bytes"
done
