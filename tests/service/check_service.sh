#!/bin/sh
# The examples an operator installs beside the package, checked with the
# real tools. No container can show the timer firing on a real host or the
# sandbox applied by a running systemd; these checks show what can be
# shown here:
#   unit      systemd-analyze verifies the service and the timer (with
#             bbsstats-run in /usr/bin and in /usr/local/bin), rates the
#             service's sandbox at most 2.5, and the service, the example
#             config and the logrotate example agree on their paths;
#   calls     every system call that a nightly run makes (the programs, the
#             script and its tools, a board whose files belong to another
#             user, the web page and its picture, a run that finds the
#             board held, an undo), traced with
#             strace, is one that the service's SystemCallFilter= allows;
#   logrotate logrotate rotates stats.out and the run log as the example
#             says, and the next run makes them anew.
# Usage: check_service.sh CHECK BIN SOURCE SCRATCH
# Exit status 0 passed, 1 failed, 77 skipped (a tool is missing; under
# CI=true that fails instead).
set -u
check=$1 bin=$2 source=$3 scratch=$4
service=$source/examples/systemd/bbsstats.service
timer=$source/examples/systemd/bbsstats.timer
config=$source/examples/etc/bbsstats/bbsstats-run.conf
rotate=$source/examples/etc/logrotate.d/bbsstats

fail() {
	echo "$check: $*"
	exit 1
}
need() {
	command -v "$1" >/dev/null 2>&1 && return
	if [ "${CI:-}" = true ]; then fail "$1 is not installed ($2)"; fi
	echo "$check: skipped: $1 is not installed (apt-get install $2)"
	exit 77
}
# The value of the first "NAME=" line of the unit.
unit_value() { sed -n "s/^$1=//p" "$service" | head -n 1; }
# The value of "NAME = VALUE" in the example config.
config_value() { sed -n "s/^$1 *= *//p" "$config" | head -n 1; }

rm -rf "$scratch"
mkdir -p "$scratch"

case $check in
unit)
	need systemd-analyze systemd
	# verify wants the command to be there, and the man page of
	# Documentation=: the built ones stand in for the installed ones.
	mkdir -p "$scratch/units" "$scratch/man/man1"
	sed "s|^ExecStart=bbsstats-run |ExecStart=$bin/bbsstats-run |" "$service" >"$scratch/units/bbsstats.service"
	cp "$timer" "$scratch/units/bbsstats.timer"
	cp "$bin/../man/bbsstats-run.1" "$scratch/man/man1/"
	(cd "$scratch/units" && MANPATH=$scratch/man systemd-analyze verify bbsstats.service bbsstats.timer) \
		>"$scratch/verify" 2>&1 || { cat "$scratch/verify"; fail "systemd-analyze verify failed"; }
	[ ! -s "$scratch/verify" ] || { cat "$scratch/verify"; fail "systemd-analyze verify warned"; }

	# ExecStart= names bbsstats-run without a directory: systemd finds it
	# in /usr/bin (the package) and in /usr/local/bin (a source install)
	# alike. Each is tried in a root of its own that holds the system's
	# units, the service and the timer, and the script at that place.
	[ -d /usr/lib/systemd/system ] || fail "no /usr/lib/systemd/system to verify the units against"
	for prefix in usr usr/local; do
		root=$scratch/root-$(printf '%s' "$prefix" | tr / -)
		mkdir -p "$root/$prefix/bin" "$root/etc/systemd/system" "$root/usr/lib/systemd"
		cp -R /usr/lib/systemd/system "$root/usr/lib/systemd/"
		cp "$bin/bbsstats-run" "$root/$prefix/bin/"
		cp "$service" "$timer" "$root/etc/systemd/system/"
		(cd "$scratch" && systemd-analyze verify --root="$root" --man=no bbsstats.service bbsstats.timer) \
			>"$scratch/verify" 2>&1 || { cat "$scratch/verify"; fail "with bbsstats-run in /$prefix/bin: verify failed"; }
	done

	systemd-analyze security --offline=true --threshold=25 --no-pager "$service" >"$scratch/security" 2>&1 ||
		{ cat "$scratch/security"; fail "the service is rated above 2.5"; }
	score=$(sed -n 's/.*Overall exposure level for bbsstats.service: \([0-9.]*\) .*/\1/p' "$scratch/security")
	[ -n "$score" ] || { cat "$scratch/security"; fail "systemd-analyze gave no rating"; }
	echo "unit: systemd-analyze verify is silent, finds bbsstats-run in /usr/bin and /usr/local/bin; security rates the service $score"

	# The paths that the files must share.
	[ "$(unit_value ExecStart)" = "bbsstats-run --config /etc/bbsstats/bbsstats-run.conf" ] ||
		fail "ExecStart= is '$(unit_value ExecStart)', not the installed bbsstats-run with /etc/bbsstats/bbsstats-run.conf"
	[ "/var/lib/$(unit_value StateDirectory)" = "$(config_value backup)" ] ||
		fail "the config backs up into $(config_value backup), not the service's StateDirectory="
	drive=$(config_value drive)
	drive=${drive#?=}
	[ "$(unit_value ReadWritePaths)" = "$drive" ] ||
		fail "ReadWritePaths= is not the config's drive C: $drive"
	for name in output log; do
		grep -q "^$(config_value $name) " "$rotate" || grep -q " $(config_value $name) {" "$rotate" ||
			fail "the logrotate example does not rotate the config's $name $(config_value $name)"
	done
	;;

calls)
	if [ -n "${BBS_UNDER_EMULATOR:-}" ]; then
		echo "calls: skipped: under qemu-user strace sees the emulator's system calls, not the programs'"
		exit 77
	fi
	need strace strace
	need systemd-analyze systemd
	# The set that the unit's SystemCallFilter= lines give, in their order:
	# the first names the allowed calls, a later one adds to them, or with
	# ~ takes from them; each names groups (@...) or calls.
	expand() {
		systemd-analyze syscall-filter --no-pager "$1" |
			sed -n '2,$s/^ *\([@a-z0-9_-]*\).*/\1/p' | grep -v '^$' | while IFS= read -r name; do
			case $name in
			@*) expand "$name" ;;
			*) printf '%s\n' "$name" ;;
			esac
		done
	}
	: >"$scratch/allowed"
	sed -n 's/^SystemCallFilter=//p' "$service" >"$scratch/filters"
	[ -s "$scratch/filters" ] || fail "the service has no SystemCallFilter="
	while IFS= read -r filter; do
		case $filter in
		'~'*) operation=remove filter=${filter#\~} ;;
		*) operation=add ;;
		esac
		for group in $filter; do
			case $group in
			@*) expand "$group" ;;
			*) printf '%s\n' "$group" ;; # a call by its name
			esac
		done | sort -u >"$scratch/group"
		if [ "$operation" = add ]; then
			sort -u "$scratch/allowed" "$scratch/group" >"$scratch/next"
		else
			comm -23 "$scratch/allowed" "$scratch/group" >"$scratch/next"
		fi
		mv "$scratch/next" "$scratch/allowed"
	done <"$scratch/filters"
	[ -s "$scratch/allowed" ] || fail "the filter allows nothing"

	cp -R "$source/examples/drive_c" "$scratch/drive_c"
	set -- --drive "C=$scratch/drive_c" --dir "$scratch/drive_c/bbs" --level 50 --system-name Test \
		--backup "$scratch/backups" --html "$scratch/top.html"
	# The picture too, where ansilove is there to make it.
	if command -v ansilove >/dev/null 2>&1; then set -- "$@" --png "$scratch/top.png"; fi
	# A list of another user, kept so when replaced (as root only).
	if [ "$(id -u)" -eq 0 ]; then chown 4321:4321 "$scratch/drive_c/files/games/files.bbs"; fi
	trace_run() {
		name=$1
		shift
		strace -f -qq -o "$scratch/trace.$name" "$bin/bbsstats-run" "$@" </dev/null >"$scratch/out.$name" 2>&1
	}
	trace_run night "$@" || { cat "$scratch/out.night"; fail "the traced run failed"; }
	# The board held by another process: the run looks for its holder.
	(
		exec 9<"$scratch/drive_c/bbs"
		flock 9
		sleep 3
	) &
	holder=$!
	sleep 1
	status=0
	trace_run held "$@" || status=$?
	kill "$holder" 2>/dev/null
	wait "$holder" 2>/dev/null
	[ "$status" -eq 75 ] || { cat "$scratch/out.held"; fail "the run on a held board ended with $status, not 75"; }
	trace_run undo "$@" --undo --yes || { cat "$scratch/out.undo"; fail "the traced undo failed"; }

	cat "$scratch"/trace.* | sed -e 's/^[0-9]* *//' -e 's/^<\.\.\. \([a-z0-9_]*\) resumed>.*/\1/' -e 's/(.*//' |
		grep -E '^[a-z0-9_]+$' | sort -u >"$scratch/used"
	[ -s "$scratch/used" ] || fail "strace saw no system call"
	comm -23 "$scratch/used" "$scratch/allowed" >"$scratch/refused"
	if [ -s "$scratch/refused" ]; then
		fail "the service's SystemCallFilter= refuses calls that a run makes: $(tr '\n' ' ' <"$scratch/refused")"
	fi
	echo "calls: each of the $(wc -l <"$scratch/used") system calls of a run is allowed by the service's filter"
	;;

logrotate)
	need logrotate logrotate
	cp -R "$source/examples/drive_c" "$scratch/drive_c"
	bbs=$scratch/drive_c/bbs
	set -- --drive "C=$scratch/drive_c" --dir "$bbs" --level 50 --system-name Test
	"$bin/bbsstats-run" "$@" || fail "the first run failed"
	# The example with this board's paths and the user running the test.
	user=$(id -un) group=$(id -gn)
	sed -e "s|/srv/dos/c/bbs|$bbs|g" -e "s|^\\([[:blank:]]*su\\) bbs bbs|\\1 $user $group|" "$rotate" >"$scratch/rotate.conf"
	chmod 644 "$scratch/rotate.conf"
	first=$(cat "$bbs/stats.out")
	logrotate --state "$scratch/state" --force "$scratch/rotate.conf" || fail "logrotate failed"
	if [ -e "$bbs/stats.out" ] || [ -e "$bbs/bbsstats-run.log" ]; then fail "logrotate left the files (nocreate)"; fi
	[ "$(cat "$bbs/stats.out.1")" = "$first" ] || fail "stats.out.1 is not the rotated stats.out"
	"$bin/bbsstats-run" "$@" || fail "the run after the rotation failed"
	if [ ! -s "$bbs/stats.out" ] || [ ! -s "$bbs/bbsstats-run.log" ]; then fail "the run did not make its files anew"; fi
	logrotate --state "$scratch/state" --force "$scratch/rotate.conf" || fail "the second rotation failed"
	[ "$(gzip -dc "$bbs/stats.out.2.gz")" = "$first" ] || fail "the older rotation is not stats.out.2.gz"
	echo "logrotate: the example rotates stats.out and the run log, and the next run makes them anew"
	;;
*) fail "unknown check" ;;
esac
