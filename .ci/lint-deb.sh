#!/usr/bin/env bash
# The Debian package's check against Debian policy, as lintian reads it, the
# same for the package of every architecture (.ci/steps/deb.sh, arm.sh): no
# error and no warning; and with the informational tags shown (-I), none
# about hardening. The overrides each say why
# (cmake/debian/lintian-overrides).
#
#   .ci/lint-deb.sh PACKAGE NAME     (NAME begins each line it writes)
set -euo pipefail
deb=$1 name=$2
command -v lintian >/dev/null 2>&1 || "$(dirname "$0")/../tools/install-deps.sh" lintian
said=$(mktemp)
trap 'rm -f "$said"' EXIT
echo "== $name: lintian"
lintian --fail-on error,warning -I --display-info --show-overrides "$deb" 2>&1 | tee "$said" ||
  { echo "$name: lintian found an error or a warning"; exit 1; }
if grep -q '^[EWI]: bbsstats: hardening-' "$said"; then
  echo "$name: lintian: a binary lacks a hardening feature"
  exit 1
fi
echo "$name: lintian: $(grep -c '^[EW]:' "$said" || true) errors and warnings, $(grep -c '^O:' "$said" || true) overridden"
