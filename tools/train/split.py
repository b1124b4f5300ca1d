#!/usr/bin/python3
"""Classification labels of the corpus chains and their split into training and
validation by structural cluster.

    split.py --corpus DIR --screen HITS.tsv [--check PAIRS.tsv] --out CHAINS.tsv

HITS.tsv: "query<TAB>subject<TAB>TM-score" lines of a fast all-against-all search
(every chain of the corpus as query against a database of all of them). Two chains
are linked when a hit between them, in either direction, reaches LINK_TM, or when
PAIRS.tsv (the accurate pairwise scores of the near misses, see README) says so, or
when they share a superfamily. Linked chains form one cluster, and a cluster goes to
one side as a whole, so no link straddles the split.

CHAINS.tsv: name, path, scheme (scop2, scope or -), fold, superfamily, family,
cluster, part (train or valid).
"""
import argparse
import collections
import os
import random
import sys

LINK_TM = 0.5       # TM-score that links two chains
NEAR_TM = 0.45      # hits from here up are checked by the accurate pairwise run
VALID_SHARE = 0.3   # share of chains (and of classified chains) for validation
SEED = 20261215


def read_labels(path, names):
    """chain -> (scheme, fold, superfamily, family). SCOP2 identifiers where given,
    else the SCOPe class string of the first domain (a.b.c.d)."""
    out = {}
    with open(path, encoding="utf-8") as f:
        next(f)
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if not cols or cols[0] not in names:
                continue
            scop2 = cols[1] if len(cols) > 1 else ""
            scope = cols[2] if len(cols) > 2 else ""
            parts = scop2.split("/")
            if len(parts) == 3 and all(p.isdigit() for p in parts):
                out[cols[0]] = ("scop2", parts[0], parts[0] + "/" + parts[1], scop2)
                continue
            sccs = scope.split(",")[0].split(":")[-1] if scope else ""
            p = sccs.split(".")
            if len(p) == 4:
                out[cols[0]] = ("scope", ".".join(p[:2]), ".".join(p[:3]), sccs)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--screen", required=True)
    ap.add_argument("--check", help="accurate TM-scores of near misses")
    ap.add_argument("--near", help="write the near-miss pairs to check here, then stop")
    ap.add_argument("--out")
    a = ap.parse_args()
    chains_dir = os.path.join(a.corpus, "chains")
    names = sorted(n[:-len(".pdb.gz")] for n in os.listdir(chains_dir) if n.endswith(".pdb.gz"))
    nameset = set(names)
    labels = read_labels(os.path.join(a.corpus, "labels.tsv"), nameset)

    best = {}
    with open(a.screen, encoding="ascii") as f:
        for line in f:
            q, s, t = line.rstrip("\n").split("\t")
            if q == s or q not in nameset or s not in nameset:
                continue
            key = (q, s) if q < s else (s, q)
            best[key] = max(best.get(key, 0.0), float(t))
    if a.near:
        with open(a.near, "w", encoding="ascii") as f:
            for (x, y), t in sorted(best.items()):
                if NEAR_TM <= t < LINK_TM:
                    f.write("%s\t%s\n" % (os.path.join(chains_dir, x + ".pdb.gz"),
                                          os.path.join(chains_dir, y + ".pdb.gz")))
        return
    links = [k for k, t in best.items() if t >= LINK_TM]
    if a.check:
        with open(a.check, encoding="ascii") as f:
            for line in f:
                q, s, tq, ts = line.rstrip("\n").split("\t")
                if max(float(tq), float(ts)) >= LINK_TM:
                    links.append((q, s))

    parent = {n: n for n in names}

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    def union(x, y):
        rx, ry = find(x), find(y)
        if rx != ry:
            parent[max(rx, ry)] = min(rx, ry)

    for x, y in links:
        union(x, y)
    by_sf = collections.defaultdict(list)
    for n, lab in labels.items():
        by_sf[(lab[0], lab[2])].append(n)
    for members in by_sf.values():
        for m in members[1:]:
            union(members[0], m)

    clusters = collections.defaultdict(list)
    for n in names:
        clusters[find(n)].append(n)
    order = sorted(clusters)
    random.Random(SEED).shuffle(order)
    # Greedy: a cluster goes to validation while both its chain share and its
    # classified-chain share stay below VALID_SHARE; the largest clusters train.
    total = len(names)
    total_cls = sum(1 for n in names if n in labels)
    part = {}
    v_all = v_cls = 0
    for c in order:
        m = clusters[c]
        k = sum(1 for n in m if n in labels)
        to_valid = (len(m) <= 0.02 * total and v_all + len(m) <= VALID_SHARE * total
                    and v_cls + k <= VALID_SHARE * total_cls + 1)
        if to_valid:
            v_all += len(m)
            v_cls += k
        for n in m:
            part[n] = "valid" if to_valid else "train"
    with open(a.out, "w", encoding="ascii") as f:
        for n in names:
            lab = labels.get(n, ("-", "-", "-", "-"))
            f.write("\t".join([n, os.path.join(chains_dir, n + ".pdb.gz"), *lab, find(n), part[n]]) + "\n")
    sys.stderr.write("split: %d chains in %d clusters; validation %d chains (%d classified of %d)\n"
                     % (total, len(clusters), v_all, v_cls, total_cls))


if __name__ == "__main__":
    main()
