#!/usr/bin/env bash
# Whole searches through the engine entry (bench/engine_search.cpp) on the shared
# corpus linked ten times under distinct names (24,640 chains): one database, and the
# same chains split into sub-databases of one copy each (2,464). Each benchmark runs in
# its own process so that its peak resident memory can be read beside its time.
# Without the corpus, tests/data's structure files take its place (a far smaller
# database, and the pair is the two chains of one homodimer there).
#
#   bench/engine_search.sh [build folder]      (default build/release)
#
# Aims: pairwise accurate alignment of two 300-residue chains <= 20 ms after reading
# (BM_PairwiseAccurate minus BM_ReadPair); the corpus search < 0.3 s wall on 8
# threads, models on and off; memory bounded by the sub-database size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
bench=$build/bench/bench_engine_search
quarnel=$build/apps/quarnel/quarnel
for bin in "$bench" "$quarnel"; do
  [ -x "$bin" ] || { echo "no program at $bin (build the benchmarks and the builder first)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. bench/inputs.bash
chain_folder "$work"
src=$chains
nchains=$(ls "$src" | wc -l)

mkdir -p "$work/links"
for r in $(seq 0 9); do
  for f in "$src"/*; do ln -s "$f" "$work/links/r${r}_$(basename "$f")"; done
done
cat "$src"/* > /dev/null
"$quarnel" "$work/links" -db "$work/whole" > /dev/null
"$quarnel" "$work/links" -db "$work/split" -split "$nchains" > /dev/null
echo "database: $(find "$work/links" -maxdepth 1 -type l | wc -l) chains, $(nproc) processors;" \
  "split into $(ls "$work"/split*.ent | wc -l) sub-databases"
export KORVU_BENCH_DB=$work/whole KORVU_BENCH_SPLIT_DB=$work/split

run() {
  local filter=$1
  /usr/bin/time -f "%M" -o "$work/rss" "$bench" --benchmark_filter="^${filter}\$" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2> /dev/null |
    awk '/_median/ {printf "%-52s %10s %s wall %10s %s main-thread cpu", $1, $2, $3, $4, $5; for (i = 7; i <= NF; ++i) printf " %s", $i; printf "\n"}'
  echo "    peak resident memory: $(( $(cat "$work/rss") / 1024 )) MiB"
}

run "BM_ReadPair"
run "BM_PairwiseAccurate"
for ml in 0 1; do
  run "BM_CorpusSearch/ml:${ml}/threads:0/real_time"
  run "BM_CorpusSearchSplit/ml:${ml}/threads:0/real_time"
done
run "BM_CorpusSearch/ml:1/threads:1/real_time"
