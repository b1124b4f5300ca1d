#!/usr/bin/env bash
# File mode against database mode over the same chains: every classified corpus chain
# (labels.tsv, with a chain file) is searched against all corpus chains, once with the
# chain files as subjects and once against a database the builder makes of them, in
# -mode 1, 2 and 3 at default settings. Per mode it counts the hits that file mode
# reports and database mode loses, and the reverse, and how many of those subjects
# share a group with another chain in the database (group members take their
# representative's early decisions, so some differences there are expected).
#
#   bench/mode_consistency.sh [work folder] [parallel runs]
#
# KORVU2 and QUARNEL name the programs (default: build/release/apps/...); CORPUS the
# corpus folder (default ../shared/data/corpus). Each search runs on one thread, the
# given number of them at once (default 4). The hit lists stay in the work folder
# (default: a temporary one, removed at the end): <mode>/<files|db>/<query>.
set -euo pipefail
cd "$(dirname "$0")/.."
korvu2=$(realpath "${KORVU2:-build/release/apps/korvu2/korvu2}")
quarnel=$(realpath "${QUARNEL:-build/release/apps/quarnel/quarnel}")
corpus=$(realpath -m "${CORPUS:-../shared/data/corpus}")
jobs=${2:-4}
for bin in "$korvu2" "$quarnel"; do
  [ -x "$bin" ] || { echo "no program at $bin (build the release tree first)" >&2; exit 1; }
done
# The classification exists for the corpus alone: nothing in the project stands in for it.
if [ ! -f "$corpus/labels.tsv" ] || [ ! -d "$corpus/chains" ]; then
  echo "corpus: none at $corpus (labels.tsv and chains/), which this comparison needs: nothing measured" >&2
  exit 0
fi
if [ -n "${1:-}" ]; then
  work=$(realpath -m "$1")
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
chains=$corpus/chains

# Queries: the classified chains that have a file.
awk -F'\t' 'NR > 1 && ($2 != "" || $3 != "") { print $1 }' "$corpus/labels.tsv" |
  while read -r c; do if [ -f "$chains/$c.pdb.gz" ]; then echo "$chains/$c.pdb.gz"; fi; done > "$work/queries"
"$quarnel" "$chains" -db "$work/db" -t "$jobs" > "$work/build.log"
echo "queries: $(wc -l < "$work/queries"), subjects: $(ls "$chains" | wc -l)"

# One search: its hit names (file names, report order) into the work folder.
search() {
  local mode=$1 where=$2 q=$3 out
  out=$work/$mode/$where/$(basename "$q" .pdb.gz)
  if [ "$where" = files ]; then
    "$korvu2" "$q" "$chains" -mode "$mode" -t 1 > "$out.txt" 2>&1 || true
  else
    "$korvu2" "$q" -db "$work/db" -mode "$mode" -t 1 > "$out.txt" 2>&1 || true
  fi
  sed -n 's|^## Sbjct: \(.*/\)\{0,1\}\([^/]*\)$|\2|p' "$out.txt" > "$out"
  rm -f "$out.txt"
}
export -f search
export korvu2 work chains
for mode in 1 2 3; do
  mkdir -p "$work/$mode/files" "$work/$mode/db"
  for where in files db; do
    sed "s|^|$mode $where |" "$work/queries"
  done
done | xargs -P "$jobs" -L 1 bash -c 'search "$@"' _

# The counts, with the grouped subjects from the database's group file.
python3 - "$work" <<'EOF'
import collections, gzip, os, struct, sys
work = sys.argv[1]
clr = open(os.path.join(work, "db.clr"), "rb").read()
ids = struct.unpack("<%dI" % (len(clr) // 4), clr)[:-1]
names = [os.path.basename(n) for n in gzip.open(os.path.join(work, "db.ent")).read().decode().split("\n")]
size = collections.Counter(ids)
grouped = {n for n, g in zip(names, ids) if size[g] > 1}
print("chains in groups of two or more: %d in %d groups" % (len(grouped), sum(1 for g in size if size[g] > 1)))
print("mode  queries  file-mode hits  db hits  lost by db (grouped)  only in db (grouped)")
for mode in "123":
    lost = only = fh = dh = nq = 0
    lostG = onlyG = 0
    for q in sorted(os.listdir(os.path.join(work, mode, "files"))):
        f = set(open(os.path.join(work, mode, "files", q)).read().split())
        d = set(open(os.path.join(work, mode, "db", q)).read().split())
        nq += 1
        fh += len(f)
        dh += len(d)
        for n in sorted(f - d):
            lost += 1
            lostG += n in grouped
            print("  mode %s %s: lost by db %s%s" % (mode, q, n, " (grouped)" if n in grouped else ""), file=sys.stderr)
        for n in sorted(d - f):
            only += 1
            onlyG += n in grouped
            print("  mode %s %s: only in db %s%s" % (mode, q, n, " (grouped)" if n in grouped else ""), file=sys.stderr)
    print("%4s  %7d  %14d  %7d  %10d (%d)  %12d (%d)" % (mode, nq, fh, dh, lost, lostG, only, onlyG))
EOF
