#!/usr/bin/env bash
# Regenerates the built-in models from the corpus: labels and split, feature
# collection, fitting of sets 0 to 3 in order, validation and calibration figures, a
# label audit, and the generated data files (written to WORK_DIR/gen, then copied to
# src/ml/builtin_ann_data.cpp and src/ml/builtin_dt_data.cpp).
#
#   tools/train/train_all.sh [WORK_DIR]          (default build/training/work)
#
# Every step is deterministic (fixed seeds, output in query order whatever the thread
# count), so two runs give byte-identical files. THREADS (default 3) sets the
# parallelism. Needs python3-numpy and python3-sklearn (Debian) for the fitting.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
W=${1:-build/training/work}
T=${THREADS:-3}
PY=/usr/bin/python3
CORPUS=${CORPUS:-$ROOT/../shared/data/corpus}
mkdir -p "$W"
W=$(cd "$W" && pwd)

# One build tree for the collector and both programs (the libraries are built once).
cmake -S tools/train -B build/training/train -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/training/train -j"$T" --target collect_features quarnel korvu2 >/dev/null
QUARNEL=$ROOT/build/training/train/korvu/apps/quarnel/quarnel
X=$ROOT/build/training/train/collect_features
FIT="$PY tools/train/fit_models.py"
log() { echo "[$(date -u +%H:%M:%S)] $*"; }
# A step that finished leaves WORK_DIR/step<N>.ok, so a second call resumes.
step() { [ ! -f "$W/step$1.ok" ]; }
ok() { touch "$W/step$1.ok"; }

# 1. The screen: every chain against all of them (accurate mode, no models, cut 10).
if step 1; then
  log "screen"
  ls "$CORPUS"/chains/*.pdb.gz > "$W/all.lst"
  "$QUARNEL" -flist "$W/all.lst" -db "$W/all" -t "$T" >/dev/null
  "$X" real --queries "$W/all.lst" --db "$W/all" --mode 1 --evalcut 10 --ml F --only-set 3 \
    --threads "$T" --out "$W/screen.tsv"
  awk -F'\t' '{print $2"\t"$3"\t"$4}' "$W/screen.tsv" > "$W/screen_hits.tsv"
  ok 1
fi
# 2. Split by cluster: the reference aligner (TMalign) scores the pairs that the screen
#    or a shared fold puts within reach (cached in WORK_DIR, so reruns are cheap).
if step 2; then
  log "split"
  $PY tools/train/split.py --corpus "$CORPUS" --screen "$W/screen_hits.tsv" --work "$W" \
    --threads "$T" --out "$W/chains.tsv" > "$W/split.txt"
  cat "$W/split.txt"
  for p in train valid; do
    awk -F'\t' -v p=$p '$8==p{print $2}' "$W/chains.tsv" > "$W/$p.lst"
    "$QUARNEL" -flist "$W/$p.lst" -db "$W/$p" -t "$T" >/dev/null
  done
  ok 2
fi
# 3. Structural labels: an open run of every query (no models) gives the search
#    TM-score of every pair; pairs that classification does not settle and that score
#    at least 0.25 get the accurate pairwise run.
if step 3; then
  log "structural labels"
  echo '{}' > "$W/none.json"
  for p in train valid; do
    "$X" open --queries "$W/$p.lst" --db "$W/$p" --mode 1 --word 5 --models "$W/none.json" \
      --threads "$T" --out "$W/base_$p"
    $FIT labels --chains "$W/chains.tsv" --rows "$W/base_$p.set3.tsv" --out "$W/cand_$p.tsv"
    "$X" pairs --pairs "$W/cand_$p.tsv" --threads "$T" --out "$W/tm_$p.tsv"
  done
  ok 3
fi
# 4. Set 0 at several word sizes, in database and in file mode.
if step 4; then
  log "set 0"
  head -n 400 "$W/train.lst" > "$W/train_q400.lst"
  for wsz in 4 6 8; do
    "$X" open --queries "$W/train_q400.lst" --db "$W/train" --word $wsz --last-set 0 \
      --threads "$T" --out "$W/s0_w$wsz"
  done
  "$X" open --queries "$W/train_q400.lst" --files "$W/train.lst" --word 5 --last-set 0 \
    --threads "$T" --out "$W/s0_files"
  ROWS0="$W/base_train.set0.tsv $W/s0_w4.set0.tsv $W/s0_w6.set0.tsv $W/s0_w8.set0.tsv $W/s0_files.set0.tsv"
  $FIT fit --set 0 --chains "$W/chains.tsv" --tm "$W/tm_train.tsv" --rows $ROWS0 \
    --models "$W/none.json" --out "$W/m0.json"
  ok 4
fi
# 5.-6. Sets 1 and 2, each collected with the sets before it installed.
if step 5; then
  log "set 1"
  "$X" open --queries "$W/train.lst" --db "$W/train" --word 5 --last-set 1 --models "$W/m0.json" \
    --threads "$T" --out "$W/s1"
  $FIT fit --set 1 --chains "$W/chains.tsv" --tm "$W/tm_train.tsv" --rows "$W/s1.set1.tsv" \
    --models "$W/m0.json" --out "$W/m1.json"
  log "set 2"
  for m in 1 2; do
    "$X" open --queries "$W/train.lst" --db "$W/train" --word 5 --mode $m --last-set 2 \
      --models "$W/m1.json" --threads "$T" --out "$W/s2_m$m"
  done
  $FIT fit --set 2 --chains "$W/chains.tsv" --tm "$W/tm_train.tsv" \
    --rows "$W/s2_m1.set2.tsv" "$W/s2_m2.set2.tsv" --models "$W/m1.json" --out "$W/m2.json"
  ok 5
fi
# 7. Set 3 in every running mode.
if step 7; then
  log "set 3"
  # Modes 2 and 3 on the first 600 training queries (their rows resemble mode 1's).
  head -n 600 "$W/train.lst" > "$W/train_q600.lst"
  for m in 1 2 3; do
    q="$W/train_q600.lst"
    [ $m = 1 ] && q="$W/train.lst"
    "$X" open --queries "$q" --db "$W/train" --word 5 --mode $m --last-set 3 \
      --models "$W/m2.json" --threads "$T" --out "$W/s3_m$m"
  done
  $FIT fit --set 3 --chains "$W/chains.tsv" --tm "$W/tm_train.tsv" \
    --rows "$W/s3_m1.set3.tsv" "$W/s3_m2.set3.tsv" "$W/s3_m3.set3.tsv" --models "$W/m2.json" \
    --out "$W/models.json"
  ok 7
fi
# 8. Figures on validation (per model and vote), then the data files (in WORK_DIR/gen).
if step 8; then
  log "validation"
  "$X" open --queries "$W/valid.lst" --db "$W/valid" --word 5 --mode 1 --last-set 3 \
    --models "$W/models.json" --threads "$T" --out "$W/v"
  for s in 0 1 2 3; do
    $FIT score --set $s --chains "$W/chains.tsv" --tm "$W/tm_valid.tsv" --rows "$W/v.set$s.tsv" \
      --models "$W/models.json"
  done > "$W/validation.txt"
  mkdir -p "$W/gen"
  $PY tools/gen_ml_models.py --values "$W/models.json" --out "$W/gen"
  log "done: $W/validation.txt"
  ok 8
fi
# 9. Calibration: real searches of the validation queries with the fitted models at
#    e-value cuts 1, 10 and 100 (automatic mode, word size 5 as the search program's
#    defaults), then the share of pairs that each stage keeps and removes.
if step 9; then
  log "calibration"
  for e in 1 10 100; do
    "$X" real --queries "$W/valid.lst" --db "$W/valid" --word 5 --mode 0 --evalcut $e \
      --models "$W/models.json" --threads "$T" --out "$W/real_e$e.tsv"
  done
  $PY tools/train/calibration.py --chains "$W/chains.tsv" --tm "$W/tm_valid.tsv" \
    --all "$W/v.set0.tsv" --real "$W/real_e1.tsv" "$W/real_e10.tsv" "$W/real_e100.tsv" > "$W/calibration.txt"
  ok 9
fi
# 10. The data files into src/ml (left out when WORK_DIR/no_install exists).
if [ ! -f "$W/no_install" ]; then
  cp "$W/gen/builtin_ann_data.cpp" "$W/gen/builtin_dt_data.cpp" src/ml/
  log "data files written to src/ml"
fi
# 11. Audit of the structural labels: pairs taken as 0 without a pairwise run, a
#     seeded sample of 5,000 from the validation rows, scored by the pairwise run.
if step 11; then
  $FIT audit --chains "$W/chains.tsv" --rows "$W/base_valid.set3.tsv" --out "$W/audit_pairs.tsv"
  "$X" pairs --pairs "$W/audit_pairs.tsv" --threads "$T" --out "$W/audit_tm.tsv"
  awk -F'\t' '{n++; if ($3 >= 0.3) a++; if ($3 >= 0.5) b++} END {printf "audit: %d pairs, %d at TM >= 0.3, %d at TM >= 0.5\n", n, a, b}' \
    "$W/audit_tm.tsv" > "$W/audit.txt"
  ok 11
fi
