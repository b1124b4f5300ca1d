#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour sanitizers)
# and runs each for a bounded time: fuzz.sh [seconds per target, default 60]. Each
# starts from fuzz/seeds/<target>, the structure reader also from a copy of the test
# structures; what either finds new is kept in build/fuzz/corpus/ for the next run.
# Fails when a target crashes; the input that did it is in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

out=build/fuzz
seeds=$out/seeds/structure
rm -rf "$seeds"
mkdir -p "$seeds" "$out/findings"
# Every structure file of tests/data, flattened (the names only need to be distinct).
find tests/data -type f \( -name '*.pdb' -o -name '*.cif' -o -name '*.gz' -o -path '*/globins/*' \) -print0 |
  while IFS= read -r -d '' f; do cp "$f" "$seeds/$(echo "${f#tests/data/}" | tr / _)"; done

failed=()
for target in structure journal; do
  corpus=$out/corpus/$target
  mkdir -p "$corpus"
  seedDirs=(fuzz/seeds/$target)
  options=()
  if [ "$target" = structure ]; then
    seedDirs+=("$seeds")
    # Short inputs run a hundred times faster and reach more of the reader than whole files.
    options+=(-max_len=16384)
  fi
  echo "== fuzz_$target for ${seconds}s"
  if ! "$out/fuzz/fuzz_$target" "$corpus" "${seedDirs[@]}" "${options[@]}" -dict="fuzz/$target.dict" \
      -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -artifact_prefix="$out/findings/$target-" -print_final_stats=1 \
      >"$out/fuzz_$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "$out/fuzz_$target.log"
  else
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$out/fuzz_$target.log" || true
  fi
done
if ((${#failed[@]})); then
  echo "fuzzing found a fault in: ${failed[*]} (inputs in $out/findings/)" >&2
  exit 1
fi
