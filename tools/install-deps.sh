#!/usr/bin/env bash
# Installs what building and testing need, when it is missing: a C++20
# compiler, CMake and GoogleTest. Extra packages may be named as arguments
# ("ansilove", "hyperfine", ...); each is installed only when its command
# or package is not already there.
set -euo pipefail

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
for pkg in "$@"; do
  if ! command -v "$pkg" >/dev/null 2>&1 && ! dpkg -s "$pkg" >/dev/null 2>&1; then
    need+=("$pkg")
  fi
done
[ ${#need[@]} -eq 0 ] && exit 0

echo "installing: ${need[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo=sudo; else
    echo "missing packages (${need[*]}) and no root to install them" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg (unattended-upgrades, a second set-up) may hold the
# package lock: wait for it up to ten minutes instead of failing. The lock
# of the package lists is not one that DPkg::Lock::Timeout waits for, so
# an update that finds it taken is tried again.
wait_for_lock=(-o DPkg::Lock::Timeout=600)
for try in $(seq 60); do
  if $sudo apt-get "${wait_for_lock[@]}" update -qq 2>"${TMPDIR:-/tmp}/install-deps.$$" >&2; then break; fi
  if [ "$try" -eq 60 ] || ! grep -q 'Could not get lock' "${TMPDIR:-/tmp}/install-deps.$$"; then
    cat "${TMPDIR:-/tmp}/install-deps.$$" >&2
    rm -f "${TMPDIR:-/tmp}/install-deps.$$"
    exit 1
  fi
  echo "install-deps: the package lists are locked by another apt; trying again in 10 s" >&2
  sleep 10
done
rm -f "${TMPDIR:-/tmp}/install-deps.$$"
$sudo apt-get "${wait_for_lock[@]}" install -y -qq "${need[@]}" >&2
