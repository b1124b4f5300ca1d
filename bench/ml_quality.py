#!/usr/bin/python3
"""Search quality and time with the models on and off, on the validation chains.

    bench/ml_quality.py [--work build/training/work] [--korvu2 PATH] [--threads 3]
                        [--cut DEFAULT|E ...] [--models M.json [--collector PATH]]

For each classified validation chain as query against the validation database: of its
family members, its superfamily members outside its family and its fold members outside
its superfamily (through any of its domains, in the same scheme; self hit left out),
the share ranked above the first hit from another fold (all of them when no such hit
comes), averaged over the queries that have members at that level. Each query runs
once with -ml T and once with -ml F (-t 1, THREADS queries at a time); the time is the
wall time of all queries. The work folder is the one tools/train/train_all.sh fills
(chains.tsv, valid, valid.lst).

With --models the searches run in the training collector instead, with the models of
M.json installed in place of the built-in ones (the search program's settings: automatic
mode, word size 5, e-value cut 1 unless -e is given, hits below TM-score 0.15 left
out of the list): a check of fitted models before
they are built in.
"""
import argparse
import os
import re
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HIT = re.compile(r"^\s*\d+\s+(\S+)\s+\d+\s")
LEVELS = (3, 2, 1)  # family, superfamily, fold (labels.py)
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
import labels as lb  # noqa: E402


def base(name):
    for ext in (".gz", ".pdb", ".cif"):
        if name.endswith(ext):
            name = name[:-len(ext)]
    return name


def read_chains(path):
    lab, part, paths = {}, {}, {}
    with open(path, encoding="ascii") as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            paths[c[0]] = c[1]
            part[c[0]] = c[7]
            doms = lb.from_columns(c[2:6])
            if doms:
                lab[c[0]] = doms
    return lab, part, paths


def search(korvu2, query, db, ml, cut):
    cmd = [korvu2, query, "-db", db, "-t", "1", "-detail", "0", "-ml", ml]
    if cut != "DEFAULT":
        cmd += ["-e", cut]
    out = subprocess.run(cmd, capture_output=True, text=True, check=False).stdout
    hits = []
    for line in out.splitlines():
        m = HIT.match(line)
        if m:
            hits.append(base(m.group(1)))
    return hits


def collector_searches(collector, models, queries, paths, db, ml, cut, threads, work):
    """Ranked hits per query from the collector's real runs (one process)."""
    qfile = os.path.join(work, "bench_queries.lst")
    with open(qfile, "w", encoding="ascii") as f:
        for q in queries:
            f.write(paths[q] + "\n")
    out = os.path.join(work, "bench_hits.tsv")
    cmd = [collector, "real", "--queries", qfile, "--db", db, "--mode", "0", "--word", "5",
           "--evalcut", "1" if cut == "DEFAULT" else cut, "--ml", ml, "--only-set", "3",
           "--threads", str(threads), "--out", out]
    if models:
        cmd += ["--models", models]
    subprocess.run(cmd, check=True)
    hits = {q: [] for q in queries}
    with open(out, encoding="ascii") as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            if float(c[3]) >= 0.15:  # the search program's default TM-score cut of the list
                hits.setdefault(c[1], []).append(c[2])
    return [hits[q] for q in queries]


def level_shares(q, hits, lab, subjects):
    """Per level: the share of members above the first other-fold hit (None without
    members), the members found there and the members.
    A chain's level is the closest one that any of its domains shares with the query's:
    superfamily members are counted outside the query's family, fold members outside
    its superfamily."""
    rel = {s: lb.relation(lab[q], lab.get(s)) for s in subjects if s != q}
    members = {lvl: {s for s, r in rel.items() if r == lvl} for lvl in LEVELS}
    found = {lvl: 0 for lvl in LEVELS}
    for h in hits:
        r = rel.get(h)
        if h == q or r is None:
            continue
        if r == lb.OTHER_FOLD:
            break
        found[r] += 1
    return {lvl: (found[lvl] / len(members[lvl]) if members[lvl] else None, found[lvl],
                  len(members[lvl])) for lvl in LEVELS}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "training", "work"))
    ap.add_argument("--korvu2", default=os.path.join(ROOT, "build", "release", "apps", "korvu2", "korvu2"))
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--cut", nargs="+", default=["DEFAULT", "10", "100"])
    ap.add_argument("--models")
    ap.add_argument("--collector", default=os.path.join(ROOT, "build", "training", "train", "collect_features"))
    a = ap.parse_args()
    if not a.models and not os.access(a.korvu2, os.X_OK):
        sys.exit("ml_quality: no search program at %s (build it or pass --korvu2)" % a.korvu2)
    # The validation chains come from the training run on the corpus; nothing stands in for them.
    if not os.path.isfile(os.path.join(a.work, "chains.tsv")):
        print("ml_quality: no training work folder at %s (tools/train/train_all.sh makes it from "
              "the corpus): nothing measured" % a.work, file=sys.stderr)
        return
    lab, part, paths = read_chains(os.path.join(a.work, "chains.tsv"))
    subjects = [c for c in part if part[c] == "valid"]
    queries = [c for c in subjects if c in lab]
    db = os.path.join(a.work, "valid")
    print("validation: %d chains, %d classified queries" % (len(subjects), len(queries)))
    print("%-8s %-3s %9s %12s %6s %9s" % ("cut", "ML", "family", "superfamily", "fold", "time (s)"))
    for cut in a.cut:
        for ml in ("F", "T"):
            t0 = time.monotonic()
            if a.models:
                results = collector_searches(a.collector, a.models, queries, paths, db, ml, cut,
                                             a.threads, a.work)
            else:
                with ThreadPoolExecutor(a.threads) as ex:
                    results = list(ex.map(lambda q: search(a.korvu2, paths[q], db, ml, cut), queries))
            dt = time.monotonic() - t0
            sums = {lvl: [] for lvl in LEVELS}
            found = {lvl: 0 for lvl in LEVELS}
            total = {lvl: 0 for lvl in LEVELS}
            for q, hits in zip(queries, results):
                for lvl, (v, k, n) in level_shares(q, hits, lab, subjects).items():
                    if v is not None:
                        sums[lvl].append(v)
                    found[lvl] += k
                    total[lvl] += n
            mean = {lvl: (sum(v) / len(v) if v else float("nan")) for lvl, v in sums.items()}
            print("%-8s %-3s %9.4f %12.4f %6.4f %9.2f   (queries with members: %d, %d, %d; "
                  "members found: %d, %d, %d of %d, %d, %d)"
                  % (cut.lower(), ml, mean[3], mean[2], mean[1], dt, len(sums[3]), len(sums[2]),
                     len(sums[1]), *(found[l] for l in LEVELS), *(total[l] for l in LEVELS)))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
