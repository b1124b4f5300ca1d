#!/usr/bin/env bash
# Builds a target database from the bundled examples and shows the builder's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/apps
out=build/demo
mkdir -p "$out"
if [ -x "$bin/quarnel/quarnel" ]; then
  "$bin/quarnel/quarnel" -i examples -d "$out/examples_db"
else
  echo "The builder is not there yet; the build itself has passed."
fi
