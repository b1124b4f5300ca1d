#!/usr/bin/python3
"""Scores chain pairs with the reference aligner (Debian's tm-align, TMalign).

    tmalign_pairs.py --pairs PAIRS.tsv --corpus DIR --work W [--threads T] --out TM.tsv

PAIRS.tsv: "chain<TAB>chain" lines. TM.tsv: "chain<TAB>chain<TAB>TM-score by the
first chain's length<TAB>by the second's", in the order of PAIRS.tsv. The aligner needs
plain files: the chains are unpacked once into W/plain. Scores are cached in
W/tmalign_cache.tsv by pair, so a rerun only aligns pairs it has not seen. split.py
uses the same aligner through Aligner.
"""
import argparse
import gzip
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

TMALIGN = os.environ.get("TMALIGN", "/usr/bin/TMalign")
SCORE = re.compile(r"^TM-score= ([0-9.]+) \(if normalized by length of Chain_([12])")


class Aligner:
    def __init__(self, corpus, work, threads):
        self.corpus, self.work = corpus, work
        os.makedirs(os.path.join(work, "plain"), exist_ok=True)
        self.pool = ThreadPoolExecutor(threads)
        self.cache_path = os.path.join(work, "tmalign_cache.tsv")
        self.cache = {}
        if os.path.exists(self.cache_path):
            with open(self.cache_path, encoding="ascii") as f:
                for line in f:
                    c = line.rstrip("\n").split("\t")
                    if len(c) == 4:  # a line cut short by a stopped run is aligned again
                        self.cache[(c[0], c[1])] = (c[2], c[3])
        self.cache_file = open(self.cache_path, "a", encoding="ascii")
        self.aligned = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cache_file.close()
        self.pool.shutdown()
        sys.stderr.write("tmalign_pairs: %d pairs aligned, %d from the cache\n"
                         % (self.aligned, len(self.cache) - self.aligned))

    def plain(self, name):
        path = os.path.join(self.work, "plain", name + ".pdb")
        if not os.path.exists(path):
            with gzip.open(os.path.join(self.corpus, "chains", name + ".pdb.gz"), "rb") as f:
                data = f.read()
            tmp = path + ".tmp%d" % os.getpid()
            with open(tmp, "wb") as f:
                f.write(data)
            os.replace(tmp, path)
        return path

    def _run(self, pair):
        out = subprocess.run([TMALIGN, self.plain(pair[0]), self.plain(pair[1])],
                             capture_output=True, text=True, check=False).stdout
        tm = {}
        for line in out.splitlines():
            m = SCORE.match(line)
            if m:
                tm[m.group(2)] = m.group(1)
        if len(tm) != 2:
            sys.exit("tmalign_pairs: no scores for %s %s" % pair)
        return tm["1"], tm["2"]

    def align(self, pairs):
        """(TM by the first chain's length, by the second's) per pair, as decimal texts."""
        todo = sorted({p for p in pairs if p not in self.cache})
        for p, r in zip(todo, self.pool.map(self._run, todo)):
            self.cache[p] = r
            self.cache_file.write("%s\t%s\t%s\t%s\n" % (p[0], p[1], r[0], r[1]))
        self.cache_file.flush()
        self.aligned += len(todo)
        return [self.cache[p] for p in pairs]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    with open(a.pairs, encoding="ascii") as f:
        pairs = [tuple(line.rstrip("\n").split("\t")[:2]) for line in f if line.strip()]
    with Aligner(a.corpus, a.work, a.threads) as aligner:
        scores = aligner.align(pairs)
    with open(a.out, "w", encoding="ascii") as f:
        for p, r in zip(pairs, scores):
            f.write("%s\t%s\t%s\t%s\n" % (p[0], p[1], *r))


if __name__ == "__main__":
    main()
