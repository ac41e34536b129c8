#!/usr/bin/env bash
# The benchmark still runs: every program and its limit on a tiny generated
# installation. Only that it runs is checked here, never how fast.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS=2 bench/run.sh tiny
# What one run at a time costs korvadin, against the build before its lock.
RUNS=2 bench/lock_cost.sh tiny
