#!/usr/bin/env python3
"""Regenerates tests/data/tm_reference.tsv: RMSD and TM-score of real structure pairs
computed by the TMscore and TMalign programs (Debian package tm-align), so that the
superposition tests can check ours against an independent implementation without
needing those programs.

Inputs are C-alpha extracts (first model, one chain, alternate location blank or A)
written to tests/data/tmref/ from the shared structure fixtures; the reference programs
and our tests read exactly these files.

Two kinds of rows:
  byres   - two structures of one protein, paired by residue number. TMscore gives the
            RMSD of all common residues (an optimal least-squares superposition) and the
            TM-score normalised by the second structure's length.
  tmalign - two different proteins, paired by TMalign's alignment. TMalign reports its
            RMSD to 2 decimals only and selects pairs by its own rules, so the aligned
            pairs are handed to TMscore instead (residues renumbered so that exactly
            those pairs share numbers; the unaligned ones stay in the files so the
            normalisation length is still the second chain's): that gives the RMSD over
            all aligned pairs and the TM-score search over them, which is what our
            routines compute. TMalign's own TM-score (normalised by chain 2) is kept in
            the last-but-one column for information.

Usage: tools/tm_reference.py [repo root]   (needs /usr/bin/TMscore and /usr/bin/TMalign)
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
SHARED = os.path.normpath(os.path.join(ROOT, "..", "shared", "data", "structures"))
OUT_DIR = os.path.join(ROOT, "tests", "data", "tmref")
TSV = os.path.join(ROOT, "tests", "data", "tm_reference.tsv")

# name -> (source file under the shared fixtures, chain or None, model number)
EXTRACTS = {
    "1hel_A": ("misc/1hel.pdb", "A", 1),
    "1dpx_A": ("misc/1dpx.pdb", "A", 1),
    "1tim_A": ("tim/1tim.pdb.gz", "A", 1),
    "1tim_B": ("tim/1tim.pdb.gz", "B", 1),
    "1ni7_m1": ("misc/1ni7.pdb.gz", "A", 1),
    "1ni7_m10": ("misc/1ni7.pdb.gz", "A", 10),
    "1ni7_m20": ("misc/1ni7.pdb.gz", "A", 20),
    "1hpv_A": ("misc/1hpv.pdb", "A", 1),
    "hivp_A": ("misc/hivp.pdb", "A", 1),
    "2beg_A": ("misc/2BEG.pdb", "A", 1),
    "2beg_E": ("misc/2BEG.pdb", "E", 1),
    "1sp1_A": ("misc/1sp1.pdb", "A", 1),
    "3znf_A": ("misc/3znf.pdb", "A", 1),
}
for g in ["d1mbaa_", "d1asha_", "d1hlba_", "d1itha_", "d1cg5a_", "d1cg5b_", "d1x9fc_",
          "d1x9fd_", "d1or4a_", "d2gdma_", "d3mkbb_", "d1ecaa_"]:
    EXTRACTS[g] = ("globins/" + g, None, 1)

BYRES = [("1hel_A", "1dpx_A"), ("1tim_A", "1tim_B"), ("1ni7_m1", "1ni7_m10"),
         ("1ni7_m1", "1ni7_m20"), ("1hpv_A", "hivp_A"), ("2beg_A", "2beg_E")]
TMALIGN = [("d1mbaa_", "d1asha_"), ("d1hlba_", "d1itha_"), ("d1cg5a_", "d1cg5b_"),
           ("d1x9fc_", "d1x9fd_"), ("d1or4a_", "d2gdma_"), ("d3mkbb_", "d1ecaa_"),
           ("1hel_A", "1tim_A"), ("1sp1_A", "3znf_A")]


def read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data.decode("latin-1")


def extract(src, chain, model):
    lines, cur_model, seen = [], 1, set()
    for line in read_text(os.path.join(SHARED, src)).splitlines():
        if line.startswith("MODEL"):
            cur_model = int(line[10:14])
            continue
        if cur_model != model or not line.startswith("ATOM  ") or line[12:16] != " CA ":
            continue
        if chain is not None and line[21] != chain:
            continue
        if line[16] not in " A":
            continue
        key = line[22:27]
        if key in seen:
            continue
        seen.add(key)
        lines.append(line.rstrip("\r\n"))
    return lines


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def alignment_rows(out, marker):
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(marker):
            return lines[i + 1], lines[i + 3]
    raise RuntimeError("no alignment in output")


def pairs_of(row1, row2):
    pairs, i, j = [], 0, 0
    for a, b in zip(row1, row2):
        if a != "-" and b != "-":
            pairs.append((i, j))
        if a != "-":
            i += 1
        if b != "-":
            j += 1
    return pairs


def tmscore_values(f1, f2):
    out = run("TMscore", f1, f2)
    rmsd = float(re.search(r"RMSD of  the common residues=\s*([0-9.]+)", out).group(1))
    tm = float(re.search(r"TM-score\s*=\s*([0-9.]+)", out).group(1))
    common = int(re.search(r"Number of residues in common=\s*(\d+)", out).group(1))
    return out, rmsd, tm, common


def renumbered(lines, numbers):
    return [l[:22] + "%4d " % n + l[27:] for l, n in zip(lines, numbers)]


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    ca = {}
    for name, (src, chain, model) in EXTRACTS.items():
        ca[name] = extract(src, chain, model)
        with open(os.path.join(OUT_DIR, name + ".pdb"), "w") as f:
            f.write("\n".join(ca[name]) + "\n")
    path = lambda n: os.path.join(OUT_DIR, n + ".pdb")
    rows = []
    for a, b in BYRES:
        out, rmsd, tm, common = tmscore_values(path(a), path(b))
        pairs = pairs_of(*alignment_rows(out, '(":" denotes the residue pairs'))
        assert len(pairs) == common, (a, b, len(pairs), common)
        rows.append(("byres", a, b, len(ca[a]), len(ca[b]), rmsd, tm, "-", pairs))
    with tempfile.TemporaryDirectory() as tmp:
        for a, b in TMALIGN:
            out = run("TMalign", path(a), path(b))
            tm_align = float(re.findall(r"TM-score= ([0-9.]+)", out)[1])
            pairs = pairs_of(*alignment_rows(out, '(":" denotes'))
            na, nb = len(ca[a]), len(ca[b])
            num_a = [2000 + i for i in range(na)]
            num_b = [6000 + j for j in range(nb)]
            for k, (i, j) in enumerate(pairs):
                num_a[i] = num_b[j] = k + 1
            fa, fb = os.path.join(tmp, "a.pdb"), os.path.join(tmp, "b.pdb")
            with open(fa, "w") as f:
                f.write("\n".join(renumbered(ca[a], num_a)) + "\n")
            with open(fb, "w") as f:
                f.write("\n".join(renumbered(ca[b], num_b)) + "\n")
            _, rmsd, tm, common = tmscore_values(fa, fb)
            assert common == len(pairs), (a, b, common, len(pairs))
            rows.append(("tmalign", a, b, na, nb, rmsd, tm, "%.5f" % tm_align, pairs))
    with open(TSV, "w") as f:
        f.write("# Written by tools/tm_reference.py from the TMscore and TMalign programs.\n")
        f.write("# kind\tfile1\tfile2\tn1\tn2\trmsd\ttm\ttm_align\tpairs (i:j, 0-based residue indices)\n")
        for kind, a, b, na, nb, rmsd, tm, tma, pairs in rows:
            f.write("%s\ttmref/%s.pdb\ttmref/%s.pdb\t%d\t%d\t%.3f\t%.4f\t%s\t%s\n" % (
                kind, a, b, na, nb, rmsd, tm, tma, ",".join("%d:%d" % p for p in pairs)))
    print("wrote %d pairs to %s" % (len(rows), TSV))


if __name__ == "__main__":
    main()
