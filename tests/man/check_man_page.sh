#!/bin/sh
# Checks one built man page as man -l shows it: groff with all warnings
# finds nothing to say, lexgrog reads its NAME line, and man itself renders
# it without a warning. Exit 77 (skipped) when the tools are not there.
set -u
page=$1
for tool in groff lexgrog man; do
	command -v "$tool" >/dev/null 2>&1 || {
		echo "$tool is not installed (apt-get install groff-base man-db)"
		exit 77
	}
done
status=0
# As a UTF-8 terminal shows it, and as plain ASCII (man in the C locale).
for device in utf8 ascii; do
	warnings=$(groff -ww -z -man -T"$device" "$page" 2>&1) || status=1
	[ -z "$warnings" ] || { printf 'groff -ww -T%s:\n%s\n' "$device" "$warnings"; status=1; }
done
lexgrog "$page" || status=1
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || status=1
[ -z "$warnings" ] || { printf 'man --warnings:\n%s\n' "$warnings"; status=1; }
exit "$status"
