#!/usr/bin/env bash
# Runs every benchmark program of the release tree.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in build/release/bench/bench_*; do
  [ -x "$b" ] && "$b"
done
