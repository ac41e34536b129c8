#!/bin/sh
# Checks that a backup of bbsstats-run holds every list the run changes: a
# download logged after a stray Ctrl-Z in system.log, in an area that
# flsearch.ctl does not name, is counted by korvadin, so its list is saved
# and --undo puts it back byte for byte. Usage: test_backup.sh BIN SOURCE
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
printf '\03228-Mar-94 09:00  Download:  C:\\FILES\\PRIVATE\\SECRET.ZIP\r\n' >>"$dir/drive_c/bbs/system.log"

set -- --drive "C=$dir/drive_c" --dir "$dir/drive_c/bbs" --system-name Test --backup "$dir/backups"
"$bin/bbsstats-run" "$@" </dev/null || fail "the run failed"
[ "$(cat "$list")" = "$(printf 'SECRET.ZIP   [3] kept off the areas\r')" ] || fail "the download after the Ctrl-Z was not counted"
"$bin/bbsstats-run" "$@" --undo --yes </dev/null >"$dir/undo.out" || fail "the undo failed"
cmp "$dir/list.before" "$list" || fail "the undo did not put back $list"
echo ok
