#!/bin/sh
# Checks that the built programs carry the hardening that the build's flags
# give (cmake/hardening.cmake), as the Debian package's lintian check does:
# position-independent, RELRO, BIND_NOW, the stack protector, and among
# them calls of the fortified functions of _FORTIFY_SOURCE.
# Usage: check_hardening.sh FILE...   (exit 77: no readelf, skipped)
command -v readelf >/dev/null 2>&1 || { echo "readelf is not installed (binutils)"; exit 77; }
failed=0 fortified=0 name=
no() {
	echo "${name:+$name: }$*"
	failed=1
}
for file in "$@"; do
	name=${file##*/}
	readelf -hW "$file" | grep -q 'Type: *DYN' || no "not position-independent"
	readelf -lW "$file" | grep -q GNU_RELRO || no "no RELRO segment"
	readelf -dW "$file" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || no "not bound now"
	symbols=$(readelf --dyn-syms -W "$file")
	printf '%s\n' "$symbols" | grep -q ' __stack_chk_fail' || no "no stack protector"
	if printf '%s\n' "$symbols" | grep -Eq ' __[a-z_]+_chk(@|$)'; then fortified=$((fortified + 1)); fi
done
name=
[ "$fortified" -gt 0 ] || no "none of them calls a fortified function: built without _FORTIFY_SOURCE"
[ "$failed" -eq 0 ] && echo "hardened: $*"
exit "$failed"
