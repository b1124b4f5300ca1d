#!/usr/bin/env bash
# Database build speed: files per second at one thread and at all threads, and peak
# memory, building from a folder of structures (default: the gzipped corpus chains, or
# without the corpus tests/data's structure files).
#
#   bench/quarnel_build.sh [folder] [repeat] [split]
#
# repeat > 1 links every file that many times under distinct names in a temporary
# folder, so the build sees tens of thousands of files. split, when given, is passed as
# -split (structures per sub-database: a small one makes many parts, and so many files
# to sync and move). QUARNEL names the program (default:
# build/release/apps/quarnel/quarnel); THREADS the thread counts to time (default: 1
# and the number of processors); RUNS how often each is timed (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
repeat=${2:-1}
split=${3:-}
bin=${QUARNEL:-build/release/apps/quarnel/quarnel}
[ -x "$bin" ] || { echo "no builder at $bin (build the release tree first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${1:-}" ]; then
  src=$(cd "$1" && pwd)
else
  . bench/inputs.bash
  chain_folder "$work"
  src=$chains
fi

input=$src
if [ "$repeat" -gt 1 ]; then
  input=$work/input
  mkdir -p "$input"
  # One process for all the links: a process per link takes minutes for large repeats.
  perl -e 'my ($src, $dst, $n) = @ARGV; opendir(my $d, $src) or die; my @f = grep { !/^\./ } readdir($d);
           for my $r (1 .. $n) { for (@f) { symlink("$src/$_", "$dst/r${r}_$_") or die "$_: $!" } }' \
    "$src" "$input" "$repeat"
fi
nfiles=$(find "$input" -maxdepth 1 \( -type f -o -type l \) | wc -l)
nproc=$(nproc)
threads_list=${THREADS:-1 $nproc}
runs=${RUNS:-1}
split_args=()
[ -n "$split" ] && split_args=(-split "$split")
# Warm the page cache so the first run is not a disk benchmark.
cat "$src"/* > /dev/null

run() {
  local threads=$1
  local log=$work/time_$threads.txt
  local start end
  start=$(date +%s.%N)
  rm -f "$work/db_$threads" "$work/db_$threads".* "$work/db_$threads"-*
  /usr/bin/time -v "$bin" "$input" -db "$work/db_$threads" -t "$threads" "${split_args[@]}" \
    > "$work/out_$threads.txt" 2> "$log"
  end=$(date +%s.%N)
  local secs rss user sys
  secs=$(echo "$end - $start" | bc -l)
  rss=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$log")
  user=$(awk -F: '/User time/ {gsub(/ /, "", $2); print $2}' "$log")
  sys=$(awk -F: '/System time/ {gsub(/ /, "", $2); print $2}' "$log")
  printf "%-8s %10d files %8.3f s %10.0f files/s  user %6.2f s  sys %6.2f s  peak RSS %8.1f MiB\n" \
    "t=$threads" "$nfiles" "$secs" "$(echo "$nfiles / $secs" | bc -l)" "$user" "$sys" "$(echo "$rss / 1024" | bc -l)"
}

echo "input: $input ($nfiles files), $nproc processors${split:+, -split $split}"
for t in $threads_list; do
  for _ in $(seq 1 "$runs"); do run "$t"; done
done
[[ " $threads_list " == *" 1 "* && " $threads_list " == *" $nproc "* ]] || exit 0
for f in ent srt seq caf clr dat; do
  if ! cmp -s <(if [ $f = ent ]; then gzip -dc "$work/db_1.$f"; else cat "$work/db_1.$f"; fi) \
              <(if [ $f = ent ]; then gzip -dc "$work/db_$nproc.$f"; else cat "$work/db_$nproc.$f"; fi); then
    echo "warning: .$f differs between 1 and $nproc threads" >&2
  fi
done
