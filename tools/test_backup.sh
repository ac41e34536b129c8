#!/bin/sh
# Checks that a backup of bbsstats-run holds every list the run changes
# and that --undo puts each back byte for byte where the run changed it: a
# download logged after a stray Ctrl-Z in system.log, in an area that
# flsearch.ctl does not name, is counted by korvadin, so its list is saved;
# a list that is a symbolic link is put back where the link points, and the
# link stays; the list of the drive's root, for a download logged as
# C:\ROOT.ZIP, is saved and put back too. Usage: test_backup.sh BIN SOURCE
# SCRATCH
set -eu
bin=$1 source=$2 dir=$3
fail() {
	echo "test_backup: $*" >&2
	exit 1
}
rm -rf "$dir"
mkdir -p "$dir"
cp -R "$source/examples/drive_c" "$dir/drive_c"
mkdir "$dir/drive_c/files/private"
list=$dir/drive_c/files/private/FILES.BBS
printf 'SECRET.ZIP   [2] kept off the areas\r\n' >"$list"
cp "$list" "$dir/list.before"
games=$dir/drive_c/files/games/files.bbs
mv "$games" "$dir/games.list"
ln -s ../../../games.list "$games"
cp "$dir/games.list" "$dir/games.before"
printf '\03228-Mar-94 09:00  Download:  C:\\FILES\\PRIVATE\\SECRET.ZIP\r\n' >>"$dir/drive_c/bbs/system.log"
root_list=$dir/drive_c/FILES.BBS
printf 'ROOT.ZIP     [4] the one file at the root\r\n' >"$root_list"
cp "$root_list" "$dir/root.before"
printf '28-Mar-94 09:01  Download:  C:\\ROOT.ZIP\r\n' >>"$dir/drive_c/bbs/system.log"

set -- --drive "C=$dir/drive_c" --dir "$dir/drive_c/bbs" --system-name Test --backup "$dir/backups"
"$bin/bbsstats-run" "$@" </dev/null || fail "the run failed"
[ "$(cat "$list")" = "$(printf 'SECRET.ZIP   [3] kept off the areas\r')" ] || fail "the download after the Ctrl-Z was not counted"
[ "$(cat "$root_list")" = "$(printf 'ROOT.ZIP     [5] the one file at the root\r')" ] || fail "C:\\ROOT.ZIP was not counted"
grep -q " file $(cd "$dir/drive_c" && pwd -P)/FILES.BBS\$" "$dir"/backups/*/manifest || fail "the backup lacks the root's list"
! cmp -s "$dir/games.before" "$dir/games.list" || fail "the run did not raise the list where its link points"
"$bin/bbsstats-run" "$@" --undo --yes </dev/null >"$dir/undo.out" || fail "the undo failed"
cmp "$dir/list.before" "$list" || fail "the undo did not put back $list"
cmp "$dir/root.before" "$root_list" || fail "the undo did not put back the root's list $root_list"
cmp -s "$dir/games.before" "$dir/games.list" || fail "the undo did not put back the list where its link points"
[ -L "$games" ] || fail "the undo replaced the link $games"
echo ok
