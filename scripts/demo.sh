#!/usr/bin/env bash
# The first run of a new user: builds a target database from the bundled example
# structures, then searches it and the example files with one example query and shows
# the reports.
set -euo pipefail
cd "$(dirname "$0")/.."
builder=${KORVU_BUILD:-build/release}/apps/quarnel/quarnel
search=${KORVU_BUILD:-build/release}/apps/korvu2/korvu2
out=build/demo
for bin in "$builder" "$search"; do
  if [ ! -x "$bin" ]; then
    echo "The programs are not built yet: run 'make build' first." >&2
    exit 1
  fi
done
mkdir -p "$out"
"$builder" examples/structures -db "$out/examples_db"
echo
echo "Database files:"
ls -l "$out"/examples_db*

query=examples/structures/d1mbaa_
echo
echo "### Search: $search $query -db $out/examples_db -detail 2"
"$search" "$query" -db "$out/examples_db" -detail 2
echo
echo "### Search: $search $query examples/structures -q -detail 1"
"$search" "$query" examples/structures -q -detail 1
echo
echo "### Pairwise: $search examples/structures/1sp1.pdb examples/structures/3znf.pdb -mat"
"$search" examples/structures/1sp1.pdb examples/structures/3znf.pdb -mat
