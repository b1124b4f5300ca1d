#!/usr/bin/env bash
# Builds a target database from the bundled example structures and shows the
# builder's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/apps/quarnel/quarnel
out=build/demo
if [ ! -x "$bin" ]; then
  echo "The builder is not built yet: run 'make build' first." >&2
  exit 1
fi
mkdir -p "$out"
"$bin" examples/structures -db "$out/examples_db"
echo
echo "Database files:"
ls -l "$out"/examples_db*
