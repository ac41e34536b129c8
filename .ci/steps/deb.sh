#!/usr/bin/env bash
# Builds the Debian package with cpack, checks its control data, runs
# lintian on it, unpacks it into a scratch root with dpkg -x and runs every
# command's --version and the nightly run over the sample board from there;
# apt-get then checks, without installing, that it would install on this
# machine.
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
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "deb: $*"; exit 1; }
version=$(dpkg-deb --field "$deb" Version)
[ "$(dpkg-deb --field "$deb" Package)" = bbsstats ] || fail "the package is not named bbsstats"
depends=$(dpkg-deb --field "$deb" Depends)
# The programs carry the C++ run time (BBS_STATIC_CXX_RUNTIME): only the C library is needed.
[[ $depends == *libc6* ]] || fail "Depends lacks the C library: $depends"
[[ $depends != *libstdc++* ]] || fail "Depends names libstdc++, which the programs carry: $depends"
[[ $(dpkg-deb --field "$deb" Maintainer) == *" <"*@*">" ]] || fail "the maintainer has no e-mail address"

# Debian policy, as lintian reads it (.ci/lint-deb.sh).
.ci/lint-deb.sh "$deb" deb

root=$scratch/root
dpkg -x "$deb" "$root"
for name in korvadin qox qsort mervion bbsstats-run; do
  said=$("$root/usr/bin/$name" --version)
  [ "$said" = "$name (bbsstats) $version" ] || fail "$name --version says '$said', not version $version"
  page=$root/usr/share/man/man1/$name.1.gz
  [ -f "$page" ] || fail "no man page for $name"
  zcat "$page" | grep -q "^\.TH .* \"bbsstats $version\" " || fail "$name.1 lacks the version"
done
for helper in bbsstats-files bbsstats-report bbsstats-page; do
  zcat "$root/usr/share/man/man1/bbsstats-run.1.gz" | grep -qx "\\.I /usr/libexec/bbsstats/$helper" ||
    fail "bbsstats-run.1 does not name $helper where the package installs it"
  [ -x "$root/usr/libexec/bbsstats/$helper" ] || fail "no $helper in /usr/libexec/bbsstats"
done
doc=$root/usr/share/doc/bbsstats
for file in README.md.gz copyright changelog.gz examples/bbsstats-run.conf examples/systemd/bbsstats.timer \
  examples/systemd/bbsstats.service examples/etc/bbsstats/bbsstats-run.conf examples/etc/logrotate.d/bbsstats \
  examples/drive_c/bbs/system.log; do
  [ -f "$doc/$file" ] || fail "no $file in /usr/share/doc/bbsstats"
done
[ -x "$doc/examples/dosbox-loop.sh" ] || fail "examples/dosbox-loop.sh lost its run bit"
zcat "$doc/README.md.gz" | cmp -s - README.md || fail "README.md.gz is not the README"
[ "$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] ||
  fail "the changelog's newest entry is not version $version (cmake/debian/changelog)"

# The sample board from the unpacked docs, run by the unpacked script with
# the example config (backups included).
board=$scratch/board
cp -R "$root/usr/share/doc/bbsstats/examples" "$board"
chmod -R u+w "$board"
# First dry, with the unpacked helpers: a report, and the board untouched.
before=$(find "$board" -printf '%p %T@\n' | sort)
"$root/usr/bin/bbsstats-run" --config "$board/bbsstats-run.conf" --dry-run >"$scratch/report" 2>"$scratch/err" ||
  { cat "$scratch/err"; fail "the dry run of the sample board failed"; }
grep -q '^mervion would end with status 0$' "$scratch/report" || { cat "$scratch/report"; fail "no report of a dry run"; }
[ "$(find "$board" -printf '%p %T@\n' | sort)" = "$before" ] || fail "the dry run changed the board"
"$root/usr/bin/bbsstats-run" --config "$board/bbsstats-run.conf" 2>"$scratch/err" ||
  { cat "$scratch/err"; fail "the nightly run of the sample board failed"; }
[ ! -s "$scratch/err" ] || { cat "$scratch/err"; fail "a clean run wrote to standard error"; }
title=$(head -n 1 "$board/drive_c/bbs/MERVION.ASC" | tr -d '\f\r')
[ "$title" = "Top 10 of files downloaded from Harbour Lights BBS" ] || fail "the top list's title is '$title'"
ls "$board"/backups/*/manifest >/dev/null || fail "no backup was made"
echo "deb: $(basename "$deb") unpacked; every command runs; the sample board's dry run and nightly run are clean"

# apt-get would install it here (simulated: nothing on the machine changes).
apt-get install --simulate "$deb" >"$scratch/apt" 2>&1 || { cat "$scratch/apt"; fail "apt-get would not install it"; }
grep -q "^Inst bbsstats " "$scratch/apt" || { cat "$scratch/apt"; fail "apt-get would not install it"; }
echo "deb: apt-get install $(basename "$deb") would install it"
