#!/usr/bin/env bash
# Builds the Debian package with cpack, checks its control data, unpacks it
# into a scratch root with dpkg -x and runs every command's --version and
# the nightly run over the sample board from there; apt-get then checks,
# without installing, that it would install on this machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)

# dpkg-shlibdeps (dpkg-dev) works out the package's library dependencies.
command -v dpkg-shlibdeps >/dev/null 2>&1 || tools/install-deps.sh dpkg-dev

rm -rf build-deb/_CPack_Packages build-deb/*.deb
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DBBS_TESTS=OFF >/dev/null
cmake --build build-deb -j "$jobs" >/dev/null
(cd build-deb && cpack -G DEB >/dev/null)
debs=(build-deb/bbsstats_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "deb: expected one package, found: ${debs[*]}"
  exit 1
fi
deb=$(cd "$(dirname "${debs[0]}")" && pwd)/$(basename "${debs[0]}")
dpkg-deb --info "$deb"

fail() { echo "deb: $*"; exit 1; }
version=$(dpkg-deb --field "$deb" Version)
[ "$(dpkg-deb --field "$deb" Package)" = bbsstats ] || fail "the package is not named bbsstats"
depends=$(dpkg-deb --field "$deb" Depends)
# The programs carry the C++ run time (BBS_STATIC_CXX_RUNTIME): only the C library is needed.
[[ $depends == *libc6* ]] || fail "Depends lacks the C library: $depends"
[[ $depends != *libstdc++* ]] || fail "Depends names libstdc++, which the programs carry: $depends"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg -x "$deb" "$root"
for name in korvadin qox qsort mervion bbsstats-run; do
  said=$("$root/usr/bin/$name" --version)
  [ "$said" = "$name (bbsstats) $version" ] || fail "$name --version says '$said', not version $version"
  [ -f "$root/usr/share/man/man1/$name.1" ] || fail "no man page for $name"
  grep -q "^\.TH .* \"bbsstats $version\" " "$root/usr/share/man/man1/$name.1" || fail "$name.1 lacks the version"
done
[ -x "$root/usr/libexec/bbsstats/bbsstats-files" ] || fail "no helper in /usr/libexec/bbsstats"
for doc in README.md LICENSE examples/bbsstats-run.conf examples/systemd/bbsstats.timer \
  examples/systemd/bbsstats.service examples/drive_c/bbs/system.log; do
  [ -f "$root/usr/share/doc/bbsstats/$doc" ] || fail "no $doc in /usr/share/doc/bbsstats"
done

# The sample board from the unpacked docs, run by the unpacked script with
# the example config (backups included).
board=$scratch/board
cp -R "$root/usr/share/doc/bbsstats/examples" "$board"
chmod -R u+w "$board"
"$root/usr/bin/bbsstats-run" --config "$board/bbsstats-run.conf" 2>"$scratch/err" ||
  { cat "$scratch/err"; fail "the nightly run of the sample board failed"; }
[ ! -s "$scratch/err" ] || { cat "$scratch/err"; fail "a clean run wrote to standard error"; }
title=$(head -n 1 "$board/drive_c/bbs/MERVION.ASC" | tr -d '\f\r')
[ "$title" = "Top 10 of files downloaded from Harbour Lights BBS" ] || fail "the top list's title is '$title'"
ls "$board"/backups/*/manifest >/dev/null || fail "no backup was made"
echo "deb: $(basename "$deb") unpacked; every command runs; the sample board's nightly run is clean"

# apt-get would install it here (simulated: nothing on the machine changes).
apt-get install --simulate "$deb" >"$scratch/apt" 2>&1 || { cat "$scratch/apt"; fail "apt-get would not install it"; }
grep -q "^Inst bbsstats " "$scratch/apt" || { cat "$scratch/apt"; fail "apt-get would not install it"; }
echo "deb: apt-get install $(basename "$deb") would install it"
