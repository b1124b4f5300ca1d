"""Classification labels of the corpus chains, one entry per domain, and how two chains
relate through them. Standard library only (the split, the fitting and the quality
benchmark all read labels through here).

A label is a list of domains, each (scheme, fold, superfamily, family) with scheme
"scop2" or "scope"; a chain may carry domains of both schemes. Two chains relate at the
closest level that any pair of their domains in one scheme shares.
"""

FAMILY, SUPERFAMILY, FOLD, OTHER_FOLD = 3, 2, 1, 0


def parse_domains(scop2, scope):
    """Domains of one labels.tsv row: SCOP2 "fold/superfamily/family" entries and SCOPe
    "sid:a.b.c.d" entries, several of either separated by ";" (or ",")."""
    out = []
    for entry in _entries(scop2):
        parts = entry.split("/")
        if len(parts) == 3 and all(p.isdigit() for p in parts):
            out.append(("scop2", parts[0], parts[0] + "/" + parts[1], entry))
    for entry in _entries(scope):
        sccs = entry.split(":")[-1]
        p = sccs.split(".")
        if len(p) == 4 and p[0] and all(p[1:]):
            out.append(("scope", ".".join(p[:2]), ".".join(p[:3]), sccs))
    # One entry per distinct domain class, in a fixed order.
    return sorted(set(out))


def _entries(text):
    return [e.strip() for e in (text or "").replace(",", ";").split(";") if e.strip()]


def read_labels(path, names=None):
    """chain -> list of domains, for the chains of labels.tsv (restricted to names)
    that have at least one readable domain."""
    out = {}
    with open(path, encoding="utf-8") as f:
        next(f)
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if not cols or not cols[0] or (names is not None and cols[0] not in names):
                continue
            doms = parse_domains(cols[1] if len(cols) > 1 else "", cols[2] if len(cols) > 2 else "")
            if doms:
                out[cols[0]] = doms
    return out


def relation(a, b):
    """Closest level shared by any two domains of one scheme (FAMILY, SUPERFAMILY,
    FOLD, or OTHER_FOLD when they share a scheme but no fold); None when the chains
    share no scheme or either is unclassified."""
    if not a or not b:
        return None
    best = None
    for da in a:
        for db in b:
            if da[0] != db[0]:
                continue
            lvl = (FAMILY if da[3] == db[3] else SUPERFAMILY if da[2] == db[2]
                   else FOLD if da[1] == db[1] else OTHER_FOLD)
            if best is None or lvl > best:
                best = lvl
    return best


def homology(a, b):
    """Label of a pair for fitting: 1 when the chains share a superfamily, 0 when they
    share a scheme but no fold, -1 (dropped) for the same fold only, None when the
    classification does not settle it."""
    r = relation(a, b)
    if r is None:
        return None
    return 1 if r >= SUPERFAMILY else 0 if r == OTHER_FOLD else -1


# chains.tsv keeps a chain's domains in columns 3 to 6 (scheme, fold, superfamily,
# family), each a ";"-separated list in domain order, or "-" for an unclassified chain.

def columns(doms):
    if not doms:
        return ["-", "-", "-", "-"]
    return [";".join(d[i] for d in doms) for i in range(4)]


def from_columns(cols):
    if cols[0] == "-":
        return None
    lists = [c.split(";") for c in cols[:4]]
    return [tuple(x) for x in zip(*lists)]
