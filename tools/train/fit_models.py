#!/usr/bin/python3
"""Fits the networks and trees of one model set to collected feature vectors.

    fit_models.py labels --chains CHAINS.tsv --rows ROWS.tsv... --out CAND.tsv
        Pairs of the rows that neither classification settles and whose search
        TM-score (byte 44 of a 55-byte vector) reaches CANDIDATE_TM: the pairs that
        the accurate pairwise run must score.
    fit_models.py fit --set S --chains CHAINS.tsv --tm TM.tsv... --rows ROWS.tsv...
                  [--models IN.json] --out OUT.json
        Fits set S (networks; trees too for S < 3) and writes OUT.json: IN.json with
        set S filled in (the collector's and the generator's model file).
    fit_models.py score --set S --chains ... --tm ... --rows ... --models M.json
        Per network and tree, and for the votes, the share of homologous rows kept and
        of non-homologous rows removed.

ROWS.tsv are the collector's "query<TAB>subject<TAB>hex bytes" lines of set S.
Labels: both chains classified in one scheme: 1 when any of their domains share a
superfamily, 0 when none shares a fold (other pairs dropped); otherwise the accurate pairwise TM-score by the query's
length: >= 0.5 gives 1, < 0.3 gives 0, between is dropped; a pair without a pairwise
score (its search TM-score stayed below CANDIDATE_TM) is 0.
"""
import argparse
import json
import os
import struct
import sys

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
import labels as lb  # noqa: E402

CANDIDATE_TM = 0.25
VECTOR_LENGTH = [28, 32, 33, 55]
SEED = 20261215
NEG_PER_SET = 600000      # non-homologous rows kept for fitting (seeded sample)

# Stated values kept exactly: (set, net, layer, row) -> float32 bit patterns of the
# first values of that row.
FROZEN = {
    (0, 0, 0, 0): [0xBF6C9FF4, 0xBE56EEF0, 0x3EBE52FC, 0xBF0B6981, 0xBEB13690, 0x3E15A8CE],
    (0, 0, 1, 0): [0xC0368C27, 0xBEC8601C, 0xBF2320CF, 0x3E8AF5E2, 0x4055E891],
    (2, 4, 0, 21): [0x3EB36A6D, 0xBED996AC, 0x3F2E96BE, 0xBF467585, 0x3F042941, 0x3E19808D],
    (3, 0, 1, 0): [0x3DC6B4C2, 0x3F6B425F, 0xBF82C42B, 0xBE32049C, 0x3E96BAB3, 0xBDE168FE,
                   0x3F0C5503],
}
LAYER0_RANGE = (-0.9999, 0.9998)
LAYER1_RANGE = (-3.59, 3.84)


def bits_f32(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def read_shapes():
    import re
    text = open(os.path.join(ROOT, "src", "ml", "net_shapes.h"), encoding="ascii").read()
    m = re.search(r"// begin net shapes\n(.*?)// end net shapes", text, re.S)
    nets = [(int(a), int(b), int(c), [int(x) for x in sel.split(",")]) for a, b, c, sel in
            re.findall(r"\{(\d+), (\d+), (\d+), \{([\d, ]+)\}\}", m.group(1))]
    return [nets[s * 5:(s + 1) * 5] for s in range(4)]


# ---------------------------------------------------------------- data and labels

def read_chains(path):
    """chain -> its domains (labels.py), None when unclassified."""
    lab = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            lab[c[0]] = lb.from_columns(c[2:6])
    return lab


def class_label(a, b):
    """1 for a shared superfamily, 0 for no shared fold, -1 (dropped) for a shared fold
    only, through any domains of one scheme; None when classification is silent."""
    return lb.homology(a, b)


def read_tm(paths):
    tm = {}
    for p in paths or []:
        with open(p, encoding="ascii") as f:
            for line in f:
                q, s, tq, _ = line.rstrip("\n").split("\t")
                tm[(q, s)] = float(tq)
    return tm


def read_rows(paths, length):
    qs, ss, hexes = [], [], []
    for p in paths:
        with open(p, encoding="ascii") as f:
            for line in f:
                q, s, h = line.rstrip("\n").split("\t")
                if len(h) != 2 * length:
                    continue
                qs.append(q)
                ss.append(s)
                hexes.append(h)
    x = np.frombuffer(bytes.fromhex("".join(hexes)), dtype=np.uint8).reshape(len(hexes), length)
    return qs, ss, x


def labels_of(qs, ss, chains, tm):
    y = np.full(len(qs), -1, dtype=np.int8)
    for i, (q, s) in enumerate(zip(qs, ss)):
        c = class_label(chains.get(q), chains.get(s))
        if c is not None:
            y[i] = c
            continue
        t = tm.get((q, s))
        if t is None:
            y[i] = 0
        elif t >= 0.5:
            y[i] = 1
        elif t < 0.3:
            y[i] = 0
    return y


def load(a, length):
    chains = read_chains(a.chains)
    qs, ss, x = read_rows(a.rows, length)
    y = labels_of(qs, ss, chains, read_tm(a.tm))
    keep = y >= 0
    return x[keep], y[keep].astype(np.int64), [q for q, k in zip(qs, keep) if k]


# ---------------------------------------------------------------- networks

def sigmoid(z):
    return 1.0 / (1.0 + np.exp(-z))


def net_forward(w0, w1, x):
    h1 = sigmoid(x @ w0)
    h2 = sigmoid(h1 @ w1)
    out = sigmoid(h2.sum(axis=1))
    return h1, h2, out


def fit_net(x, y, wts, n, h1, h2, frozen, rng, epochs, lr=0.01, batch=2048):
    """Adam on the weighted cross-entropy of t = 2 out - 1 (out is at least 0.5),
    weights clipped to their ranges after every step, frozen entries held."""
    w0 = rng.uniform(-1.0, 1.0, size=(n, h1)) * np.sqrt(3.0 / n)
    w1 = rng.uniform(-1.0, 1.0, size=(h1, h2)) * np.sqrt(3.0 / h1)
    masks = [np.ones_like(w0), np.ones_like(w1)]
    for (layer, row), vals in frozen.items():
        w = (w0, w1)[layer]
        w[row, :len(vals)] = vals
        masks[layer][row, :len(vals)] = 0.0
    params = [w0, w1]
    m = [np.zeros_like(p) for p in params]
    v = [np.zeros_like(p) for p in params]
    step = 0
    N = len(y)
    wsum = wts.sum()
    for _ in range(epochs):
        order = rng.permutation(N)
        for b0 in range(0, N, batch):
            idx = order[b0:b0 + batch]
            xb, yb, wb = x[idx], y[idx], wts[idx] * (len(idx) / wsum) * (N / len(idx))
            a1, a2, out = net_forward(w0, w1, xb)
            t = np.clip(2.0 * out - 1.0, 1e-7, 1.0 - 1e-7)
            dt = (-(yb / t) + (1.0 - yb) / (1.0 - t)) * wb / len(idx)
            dz3 = dt * 2.0 * out * (1.0 - out)
            da2 = dz3[:, None] * a2 * (1.0 - a2)
            g1 = a1.T @ da2
            da1 = (da2 @ w1.T) * a1 * (1.0 - a1)
            g0 = xb.T @ da1
            step += 1
            for k, (p, g) in enumerate(zip(params, (g0, g1))):
                g = g * masks[k]
                m[k] = 0.9 * m[k] + 0.1 * g
                v[k] = 0.999 * v[k] + 0.001 * g * g
                mh = m[k] / (1 - 0.9 ** step)
                vh = v[k] / (1 - 0.999 ** step)
                p -= lr * mh / (np.sqrt(vh) + 1e-8) * masks[k]
            np.clip(w0, *LAYER0_RANGE, out=w0)
            np.clip(w1, *LAYER1_RANGE, out=w1)
            for (layer, row), vals in frozen.items():
                (w0, w1)[layer][row, :len(vals)] = vals
    return w0.astype(np.float32), w1.astype(np.float32)


def f32_list(w):
    return [float(v) for v in np.asarray(w, dtype=np.float32).ravel()]


def net_outputs_f32(w0, w1, xbytes):
    """The engine's evaluation: bytes / 255 in float32, float32 sums in index order
    (numpy's float32 matmul may sum in another order; differences are ulps)."""
    x = xbytes.astype(np.float32) / np.float32(255.0)
    h1 = (1.0 / (1.0 + np.exp(-(x @ w0).astype(np.float64)))).astype(np.float32)
    h2 = (1.0 / (1.0 + np.exp(-(h1 @ w1).astype(np.float64)))).astype(np.float32)
    s = np.zeros(len(x), dtype=np.float32)
    for j in range(h2.shape[1]):
        s = s + h2[:, j]
    return (1.0 / (1.0 + np.exp(-s.astype(np.float64)))).astype(np.float32)


# ---------------------------------------------------------------- trees

def tree_text(clf, nfeat, leaf_classes=None):
    """The compact text of a fitted tree; leaf_classes (per node id) overrides the
    classes of the leaves."""
    t = clf.tree_
    left, right, feat, thr = t.children_left, t.children_right, t.feature, t.threshold
    cls = np.argmax(t.value[:, 0, :], axis=1)
    classes = clf.classes_

    def leaf_class(i):
        if leaf_classes is not None:
            return int(leaf_classes[i])
        return int(classes[cls[i]])

    def is_leaf(i):
        return left[i] < 0

    # Internal nodes whose subtrees answer one class everywhere become leaves.
    memo = {}

    def uniform(i):
        if i in memo:
            return memo[i]
        r = leaf_class(i) if is_leaf(i) else (
            uniform(left[i]) if uniform(left[i]) is not None and uniform(left[i]) == uniform(right[i]) else None)
        memo[i] = r
        return r

    out = []

    def node(i):
        # Child: a node, or n with the class on that side.
        parts = []
        classes_lr = []
        for c in (left[i], right[i]):
            if is_leaf(c) or uniform(c) is not None:
                parts.append("n")
                classes_lr.append(uniform(c))
            else:
                parts.append(None)
                classes_lr.append(None)
        out.append("{L:")
        if parts[0] == "n":
            out.append("n")
        else:
            node(left[i])
        out.append(",R:")
        if parts[1] == "n":
            out.append("n")
        else:
            node(right[i])
        # x <= thr goes left in the fit; bytes are integers, so byte < floor(thr) + 0.5.
        T = float(np.floor(thr[i])) + 0.5
        T = min(max(T, 0.5), 254.5)
        lc = classes_lr[0] if classes_lr[0] is not None else classes_lr[1] if classes_lr[1] is not None else 0
        rc = classes_lr[1] if classes_lr[1] is not None else lc
        out.append(",T:%s,F:%d,l:%d,r:%d}" % (("%.1f" % T), int(feat[i]), lc, rc))

    if is_leaf(0) or uniform(0) is not None:
        # A tree needs one test: answer the class on both sides.
        c = leaf_class(0) if is_leaf(0) else uniform(0)
        return "{L:n,R:n,T:127.5,F:0,l:%d,r:%d}" % (c, c)
    node(0)
    return "".join(out)


def tree_predict(text, x):
    """Descends compact tree texts in numpy (the engine's rule: left when T > byte)."""
    nodes = parse_tree(text)
    res = np.zeros(len(x), dtype=np.int8)
    stack = [(0, np.arange(len(x)))]
    while stack:
        k, idx = stack.pop()
        if len(idx) == 0:
            continue
        L, R, T, F, lc, rc = nodes[k]
        go_left = x[idx, F] < T
        for side, child, c in ((go_left, L, lc), (~go_left, R, rc)):
            sub = idx[side]
            if child is None:
                res[sub] = c
            else:
                stack.append((child, sub))
    return res


def parse_tree(text):
    import re
    tok = re.findall(r"\{|\}|L:n|R:n|L:|R:|T:[0-9.]+|F:\d+|l:\d|r:\d|,", text)
    nodes = []
    stack = []  # (node index, expecting 'L' or 'R')
    for t in tok:
        if t == "{":
            nodes.append([None, None, 0.0, 0, 0, 0])
            k = len(nodes) - 1
            if stack:
                parent, side = stack[-1]
                nodes[parent][0 if side == "L" else 1] = k
            stack.append([k, "L"])
        elif t in ("L:", "L:n"):
            stack[-1][1] = "L"
        elif t in ("R:", "R:n"):
            stack[-1][1] = "R"
        elif t.startswith("T:"):
            nodes[stack[-1][0]][2] = float(t[2:])
        elif t.startswith("F:"):
            nodes[stack[-1][0]][3] = int(t[2:])
        elif t.startswith("l:"):
            nodes[stack[-1][0]][4] = int(t[2:])
        elif t.startswith("r:"):
            nodes[stack[-1][0]][5] = int(t[2:])
        elif t == "}":
            stack.pop()
    return nodes


# ---------------------------------------------------------------- commands

TREE_LEAVES = {  # leaves of each of the ten trees of a set
    0: [2400, 2400, 1500, 1500, 1500, 1500, 1600, 1600, 1450, 1500],
    1: [1600, 1600, 1600, 1000, 1000, 1000, 1000, 1000, 1000, 1000],
    2: [900, 900, 900, 950, 900, 900, 900, 900, 900, 900],
}
# Share of held-out homologous rows that a tree alone must accept: tree 0 decides alone
# at the strictest cuts; a later tree is only ever consulted beside tree 0 in an OR vote,
# which keeps whatever tree 0 keeps, so it may cut deeper.
TREE_RECALL_FIRST = 0.9995
TREE_RECALL_LATER = 0.998
# Weight share of the homologous rows in each set's network fit: a subject that no
# network of a set votes for is rejected, and the early sets see the weakest evidence.
NET_POS_SHARE = {0: 0.99, 1: 0.99, 2: 0.99, 3: 0.99}
# Per set: minibatch, learning rate, most epochs (the larger sets take larger steps).
NET_STEPS = {0: (2048, 0.01, 12), 1: (8192, 0.02, 8), 2: (8192, 0.02, 8), 3: (8192, 0.02, 8)}
HELD_OUT = 0.2  # share of query clusters whose rows set the trees' leaf classes
MIN_HELD_OUT_CLUSTERS = 20  # with fewer training clusters, queries are held out instead


def sample_rows(y, rng):
    pos = np.flatnonzero(y == 1)
    neg = np.flatnonzero(y == 0)
    if len(neg) > NEG_PER_SET:
        neg = np.sort(rng.choice(neg, NEG_PER_SET, replace=False))
    return np.concatenate([pos, neg])


def balanced(y, pos_share):
    npos, nneg = max(int((y == 1).sum()), 1), max(int((y == 0).sum()), 1)
    return np.where(y == 1, pos_share / npos, (1 - pos_share) / nneg) * len(y)


def calibrated_leaves(clf, xf, yf, wf, xc, yc, target):
    """Leaf classes: leaves ordered by their fitted homologue-to-non-homologue weight
    ratio are accepted from the top until the held-out homologues reach target."""
    n = clf.tree_.node_count
    leaf_f = clf.apply(xf)
    pos = np.bincount(leaf_f, weights=wf * (yf == 1), minlength=n)
    neg = np.bincount(leaf_f, weights=wf * (yf == 0), minlength=n)
    ratio = (pos + 1e-9) / (neg + 1e-9)
    leaf_c = clf.apply(xc[yc == 1])
    held = np.bincount(leaf_c, minlength=n).astype(np.float64)
    order = np.argsort(-ratio, kind="stable")
    order = order[clf.tree_.children_left[order] < 0]
    covered = np.cumsum(held[order]) / max(held.sum(), 1.0)
    k = int(np.searchsorted(covered, target)) + 1
    classes = np.zeros(n, dtype=np.int64)
    classes[order[:k]] = 1
    if k >= len(order):
        # A tree that accepts every leaf does no work: it still rejects the leaves
        # without a fitted homologue (or, failing those, the poorest leaf).
        empty = order[pos[order] <= 0]
        classes[empty if len(empty) and len(empty) < len(order) else order[-1:]] = 0
    return classes


def cmd_fit(a):
    from sklearn.tree import DecisionTreeClassifier
    s = a.set
    shapes = read_shapes()
    x, y, qs = load(a, VECTOR_LENGTH[s])
    rng = np.random.default_rng(SEED + s)
    idx = sample_rows(y, rng)
    x, y = x[idx], y[idx]
    qs = [qs[i] for i in idx]
    npos, nneg = int((y == 1).sum()), int((y == 0).sum())
    sys.stderr.write("set %d: %d homologous and %d non-homologous rows\n" % (s, npos, nneg))
    models = {"networks": [None] * 4, "trees": [None] * 3}
    if a.models:
        with open(a.models, encoding="utf-8") as f:
            models.update(json.load(f))
    models["networks"] = list(models.get("networks") or [None] * 4) + [None] * 0
    models["trees"] = list(models.get("trees") or [None] * 3)
    wts = balanced(y, NET_POS_SHARE[s])
    nets = []
    xf = x.astype(np.float64) / 255.0
    for k, (n, h1, h2, sel) in enumerate(shapes[s]):
        frozen = {}
        for (fs, fk, layer, row), bits in FROZEN.items():
            if fs == s and fk == k:
                frozen[(layer, row)] = np.array([bits_f32(b) for b in bits])
        batch, lr, most = NET_STEPS[s]
        epochs = max(3, min(most, int(6e6 / len(y))))
        w0, w1 = fit_net(xf[:, sel], y.astype(np.float64), wts, n, h1, h2, frozen,
                         np.random.default_rng(SEED * 10 + s * 5 + k), epochs, lr=lr, batch=batch)
        nets.append({"layer0": f32_list(w0), "layer1": f32_list(w1)})
        sys.stderr.write("set %d net %d fitted\n" % (s, k))
    models["networks"][s] = nets
    if s < 3:
        clusters = read_clusters(a.chains)
        if len({clusters.get(q, q) for q in qs}) < MIN_HELD_OUT_CLUSTERS:
            # The training side is (nearly) one cluster: hold out whole queries instead.
            clusters = {}
        names = sorted({clusters.get(q, q) for q in qs})
        held = set(np.random.default_rng(SEED + 7).choice(names, int(HELD_OUT * len(names)), replace=False))
        hmask = np.array([clusters.get(q, q) in held for q in qs])
        xf_, yf_ = x[~hmask], y[~hmask]
        xc_, yc_ = x[hmask], y[hmask]
        wf_ = balanced(yf_, 0.5)
        trees = []
        for t in range(10):
            r = np.random.default_rng(SEED * 100 + s * 10 + t)
            boot = np.sort(r.integers(0, len(yf_), len(yf_))) if t > 0 else np.arange(len(yf_))
            clf = DecisionTreeClassifier(criterion="gini", max_depth=30, min_samples_leaf=5,
                                         max_leaf_nodes=TREE_LEAVES[s][t],
                                         random_state=SEED + s * 10 + t)
            clf.fit(xf_[boot], yf_[boot], sample_weight=wf_[boot])
            target = TREE_RECALL_FIRST if t == 0 else TREE_RECALL_LATER
            leaves = calibrated_leaves(clf, xf_[boot], yf_[boot], wf_[boot], xc_, yc_, target)
            trees.append(tree_text(clf, VECTOR_LENGTH[s], leaves))
            sys.stderr.write("set %d tree %d: %d nodes, held-out target %.4f\n"
                             % (s, t, trees[-1].count("{"), target))
        models["trees"][s] = trees
    with open(a.out, "w", encoding="utf-8") as f:
        json.dump(models, f, separators=(",", ":"))
        f.write("\n")


def read_clusters(path):
    out = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            out[c[0]] = c[6]
    return out


def vote_summary(name, keep, y):
    hk = keep[y == 1].mean() if (y == 1).any() else float("nan")
    nr = 1.0 - keep[y == 0].mean() if (y == 0).any() else float("nan")
    return "%-22s homologues kept %.4f  non-homologues removed %.4f" % (name, hk, nr)


def cmd_score(a):
    s = a.set
    shapes = read_shapes()
    x, y, _ = load(a, VECTOR_LENGTH[s])
    with open(a.models, encoding="utf-8") as f:
        models = json.load(f)
    print("set %d: %d homologous, %d non-homologous rows" % (s, (y == 1).sum(), (y == 0).sum()))
    for fcut, ecut in ((0.0, 1.0), (1.0, 10.0), (2.0, 100.0)):
        cut = np.float32((0.9 if s < 2 else 0.88) - 0.01 * fcut)
        votes = np.zeros(len(y), dtype=np.int32)
        for k, (n, h1, h2, sel) in enumerate(shapes[s]):
            w0 = np.array(models["networks"][s][k]["layer0"], dtype=np.float32).reshape(n, h1)
            w1 = np.array(models["networks"][s][k]["layer1"], dtype=np.float32).reshape(h1, h2)
            out = net_outputs_f32(w0, w1, x[:, sel])
            votes += out >= cut
            if fcut == 0.0:
                print(vote_summary("net %d (cut %.2f)" % (k, cut), out >= cut, y))
        print(vote_summary("network vote, e %g" % ecut, votes > 0, y))
    if s < 3:
        acc = np.zeros(len(y), dtype=bool)
        for t, text in enumerate(models["trees"][s]):
            p = tree_predict(text, x) == 1
            acc |= p
            print(vote_summary("tree %d" % t, p, y) + "   first %d trees: %s" % (
                t + 1, vote_summary("", acc, y).strip()))


def cmd_labels(a):
    chains = read_chains(a.chains)
    seen = set()
    with open(a.out, "w", encoding="ascii") as out:
        for p in a.rows:
            with open(p, encoding="ascii") as f:
                for line in f:
                    q, s, h = line.rstrip("\n").split("\t")
                    if len(h) != 110 or (q, s) in seen:
                        continue
                    if class_label(chains.get(q), chains.get(s)) is not None:
                        continue
                    if int(h[88:90], 16) >= round(CANDIDATE_TM * 255):
                        seen.add((q, s))
                        out.write("%s\t%s\n" % (a.path_of(q), a.path_of(s)))


def cmd_audit(a):
    """A seeded sample of the pairs taken as 0 without a pairwise run (search TM-score
    below CANDIDATE_TM, classification silent), for the pairwise run to check."""
    chains = read_chains(a.chains)
    pool = []
    for p in a.rows:
        with open(p, encoding="ascii") as f:
            for line in f:
                q, s, h = line.rstrip("\n").split("\t")
                if len(h) != 110 or class_label(chains.get(q), chains.get(s)) is not None:
                    continue
                if int(h[88:90], 16) < round(CANDIDATE_TM * 255):
                    pool.append((q, s))
    rng = np.random.default_rng(SEED + 99)
    pick = sorted(rng.choice(len(pool), min(AUDIT_PAIRS, len(pool)), replace=False))
    with open(a.out, "w", encoding="ascii") as out:
        for i in pick:
            q, s = pool[i]
            out.write("%s\t%s\n" % (a.path_of(q), a.path_of(s)))


AUDIT_PAIRS = 5000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cmd", choices=["labels", "fit", "score", "audit"])
    ap.add_argument("--set", type=int, default=0)
    ap.add_argument("--chains", required=True)
    ap.add_argument("--tm", nargs="*")
    ap.add_argument("--rows", nargs="+", required=True)
    ap.add_argument("--models")
    ap.add_argument("--out")
    a = ap.parse_args()
    if a.cmd in ("labels", "audit"):
        paths = {}
        with open(a.chains, encoding="ascii") as f:
            for line in f:
                c = line.split("\t")
                paths[c[0]] = c[1]
        a.path_of = paths.__getitem__
        (cmd_labels if a.cmd == "labels" else cmd_audit)(a)
    elif a.cmd == "fit":
        cmd_fit(a)
    else:
        cmd_score(a)


if __name__ == "__main__":
    main()
