#!/usr/bin/python3
"""Per stage of real searches: the share of homologous pairs kept and of
non-homologous pairs removed, and the queries for which a stage left no subject.

    calibration.py --chains CHAINS.tsv --tm TM.tsv --all ROWS.set0.tsv --real REAL.tsv...

ROWS.set0.tsv (an open run's set 0 rows) lists every pair a query can meet; REAL.tsv
are the collector's real-run lines "stage<TAB>query<TAB>subject[<TAB>TM]" (stage 0
word-matching screen, 1 initial alignment, 2 SSE/AAT filter, 3 final hits). Labels are
those of the fitting (fit_models.py).
"""
import argparse
import collections
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit_models as fm  # noqa: E402

STAGES = ["word-matching screen", "initial alignment", "SSE/AAT filter", "final hits"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--chains", required=True)
    ap.add_argument("--tm", nargs="*")
    ap.add_argument("--all", required=True)
    ap.add_argument("--real", nargs="+", required=True)
    a = ap.parse_args()
    chains = fm.read_chains(a.chains)
    tm = fm.read_tm(a.tm)
    qs, ss = [], []
    with open(a.all, encoding="ascii") as f:
        for line in f:
            q, s, _ = line.split("\t", 2)
            qs.append(q)
            ss.append(s)
    y = fm.labels_of(qs, ss, chains, tm)
    label = {(q, s): int(v) for q, s, v in zip(qs, ss, y) if v >= 0}
    queries = sorted(set(qs))
    totals = collections.Counter(label.values())
    for path in a.real:
        kept = [collections.Counter() for _ in STAGES]
        alive = [collections.Counter() for _ in STAGES]
        with open(path, encoding="ascii") as f:
            for line in f:
                c = line.rstrip("\n").split("\t")
                st, q, s = int(c[0]), c[1], c[2]
                alive[st][q] += 1
                v = label.get((q, s))
                if v is not None:
                    kept[st][v] += 1
        print("%s (%d queries; %d homologous, %d non-homologous pairs)"
              % (os.path.basename(path), len(queries), totals[1], totals[0]))
        for st, name in enumerate(STAGES):
            empty = sum(1 for q in queries if alive[st][q] == 0)
            print("  %-22s homologues kept %.4f  non-homologues removed %.4f  queries left "
                  "without subjects %d" % (name, kept[st][1] / max(totals[1], 1),
                                           1.0 - kept[st][0] / max(totals[0], 1), empty))


if __name__ == "__main__":
    main()
