#!/usr/bin/python3
"""Classification labels of the corpus chains and their split into training and
validation by structural cluster.

    split.py --corpus DIR --screen HITS.tsv --work W [--threads T] --out CHAINS.tsv

HITS.tsv: "query<TAB>subject<TAB>TM-score" lines of a fast all-against-all search
(every chain of the corpus as query against a database of all of them). Two chains
are linked when the reference aligner (TMalign, tmalign_pairs.py) puts them at LINK_TM
or more under either normalisation, or when any of their domains share a superfamily.
The aligner scores the pairs within reach: every pair that the screen put together at
SCREEN_TM or more (either direction) and every pair of classified chains that share a
fold. It takes them in batches, the screen's best first, and skips a pair whose chains
the links so far have already joined (they land on one side whatever their score).
Linked chains form one cluster, and a cluster goes to one side as a whole, so no link
straddles the split. The tool reports the largest cross-split score the aligner gave;
W/split_tm.tsv keeps every score it used.

CHAINS.tsv: name, path, scheme, fold, superfamily, family (per domain, see labels.py),
cluster, part (train or valid).
"""
import argparse
import collections
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labels as lb  # noqa: E402
import tmalign_pairs as tma  # noqa: E402

LINK_TM = 0.5       # reference TM-score that links two chains
SCREEN_TM = 0.2     # screen hits from here up are scored by the reference aligner
BATCH = 2000        # pairs aligned between two updates of the clusters
VALID_SHARE = 0.3   # share of chains (and of classified chains) for validation
SEED = 20261215


def corpus_names(corpus):
    chains_dir = os.path.join(corpus, "chains")
    return chains_dir, sorted(n[:-len(".pdb.gz")] for n in os.listdir(chains_dir)
                              if n.endswith(".pdb.gz"))


def screen_pairs(path, nameset):
    best = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            q, s, t = line.rstrip("\n").split("\t")
            if q == s or q not in nameset or s not in nameset:
                continue
            key = (q, s) if q < s else (s, q)
            best[key] = max(best.get(key, 0.0), float(t))
    return best


def candidate_pairs(best, labels):
    """Pairs for the aligner, the screen's best first (then by name)."""
    pairs = {k: t for k, t in best.items() if t >= SCREEN_TM}
    names = sorted(labels)
    for i, x in enumerate(names):
        for y in names[i + 1:]:
            if lb.relation(labels[x], labels[y]) == lb.FOLD:
                pairs.setdefault((x, y), best.get((x, y), 0.0))
    return sorted(pairs, key=lambda k: (-pairs[k], k))


class Clusters:
    def __init__(self, names):
        self.parent = {n: n for n in names}

    def find(self, x):
        p = self.parent
        while p[x] != x:
            p[x] = p[p[x]]
            x = p[x]
        return x

    def union(self, x, y):
        rx, ry = self.find(x), self.find(y)
        if rx != ry:
            self.parent[max(rx, ry)] = min(rx, ry)


def link_all(names, labels, pairs, align):
    """Clusters by superfamily and by the aligner's scores; align(list of pairs) gives
    one (TM by the first chain, TM by the second) per pair. Returns the clusters and the
    scores of every pair aligned."""
    cl = Clusters(names)
    by_sf = {}
    for n in sorted(labels):
        for d in labels[n]:
            by_sf.setdefault((d[0], d[2]), []).append(n)
    for members in by_sf.values():
        for m in members[1:]:
            cl.union(members[0], m)
    tm = {}
    for b0 in range(0, len(pairs), BATCH):
        todo = [p for p in pairs[b0:b0 + BATCH] if cl.find(p[0]) != cl.find(p[1])]
        for p, (t1, t2) in zip(todo, align(todo)):
            tm[p] = (t1, t2)
            if max(float(t1), float(t2)) >= LINK_TM:
                cl.union(*p)
    return cl, tm


def assign(names, labels, root):
    clusters = collections.defaultdict(list)
    for n in names:
        clusters[root[n]].append(n)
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
    return part, len(clusters), v_all, v_cls, total_cls


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--screen", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    chains_dir, names = corpus_names(a.corpus)
    nameset = set(names)
    labels = lb.read_labels(os.path.join(a.corpus, "labels.tsv"), nameset)
    pairs = candidate_pairs(screen_pairs(a.screen, nameset), labels)
    with tma.Aligner(a.corpus, a.work, a.threads) as aligner:
        cl, tm = link_all(names, labels, pairs, aligner.align)
    root = {n: cl.find(n) for n in names}
    part, nclusters, v_all, v_cls, total_cls = assign(names, labels, root)
    with open(os.path.join(a.work, "split_tm.tsv"), "w", encoding="ascii") as f:
        for p in pairs:
            if p in tm:
                f.write("%s\t%s\t%s\t%s\n" % (p[0], p[1], *tm[p]))
    cross = [(max(float(t1), float(t2)), p) for p, (t1, t2) in tm.items()
             if part[p[0]] != part[p[1]]]
    top = max(cross) if cross else (0.0, ("-", "-"))
    with open(a.out, "w", encoding="ascii") as f:
        for n in names:
            f.write("\t".join([n, os.path.join(chains_dir, n + ".pdb.gz"),
                               *lb.columns(labels.get(n)), root[n], part[n]]) + "\n")
    print("split: %d chains (%d classified) in %d clusters; validation %d chains (%d classified), "
          "training %d (%d classified)" % (len(names), total_cls, nclusters, v_all, v_cls,
                                           len(names) - v_all, total_cls - v_cls))
    print("split: %d pairs within reach, %d aligned by the reference aligner (the others were "
          "joined already), %d cross the split; largest cross-split TM-score %.4f (%s, %s)"
          % (len(pairs), len(tm), len(cross), top[0], top[1][0], top[1][1]))


if __name__ == "__main__":
    main()
