#!/usr/bin/env python3
"""Writes the built-in model data: src/ml/builtin_ann_data.cpp and
src/ml/builtin_dt_data.cpp.

    tools/gen_ml_models.py [--values FILE] [--out DIR]

FILE is a JSON object with either or both of
  "networks": 4 sets, each null or 5 networks {"layer0": [...], "layer1": [...]}:
              the trained values of layers 0 and 1, row by row (source neuron first,
              target neuron fastest), flat or as a list of rows; a value is a number
              (rounded to float32) or a text "0x3F800000" (the exact bit pattern);
  "trees":    3 sets, each null or 10 compact tree texts
              {L:left,R:right,T:threshold,F:feature,l:class,r:class}.
A part or a set that is missing or null is written as UNTRAINED PLACEHOLDERS: networks whose layers 0
and 1 hold 0 and 1 (every output is about 0.993, above every vote cut, so every
network votes yes) and trees of one node whose both classes are 1 (every tree
accepts). Searches work with them, but the models then reject nothing.

The network shapes come from src/ml/net_shapes.h; the output is deterministic.
"""
import argparse
import json
import math
import os
import re
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VECTOR_LENGTH = [28, 32, 33]  # feature bytes written when tree set s is consulted
TREES_PER_SET = 10
# Placeholder tree of each set: the root test the trained trees begin with, and class
# 1 on both sides.
PLACEHOLDER_TREES = ["{L:n,R:n,T:168.5,F:27,l:1,r:1}",
                     "{L:n,R:n,T:106.5,F:31,l:1,r:1}",
                     "{L:n,R:n,T:138.5,F:25,l:1,r:1}"]


def die(msg):
    sys.exit("gen_ml_models: " + msg)


def read_shapes():
    path = os.path.join(ROOT, "src", "ml", "net_shapes.h")
    text = open(path, encoding="ascii").read()
    m = re.search(r"// begin net shapes\n(.*?)// end net shapes", text, re.S)
    if not m:
        die("no shape table in " + path)
    nets = [tuple(int(v) for v in g) for g in
            re.findall(r"\{(\d+), (\d+), (\d+), \{[\d, ]+\}\}", m.group(1))]
    if len(nets) != 20:
        die("expected 20 network shapes, found %d" % len(nets))
    return [nets[s * 5:(s + 1) * 5] for s in range(4)]


def f32_bits(v, where):
    if isinstance(v, str):
        if not re.fullmatch(r"0x[0-9A-Fa-f]{8}", v):
            die("%s: bad bit pattern %r" % (where, v))
        bits = int(v, 16)
    elif isinstance(v, (int, float)) and not isinstance(v, bool):
        try:
            bits = struct.unpack("<I", struct.pack("<f", float(v)))[0]
        except OverflowError:
            die("%s: %r does not fit float32" % (where, v))
    else:
        die("%s: %r is not a number" % (where, v))
    if not math.isfinite(struct.unpack("<f", struct.pack("<I", bits))[0]):
        die("%s: not a finite value" % where)
    return bits


def flat(values, rows, cols, where):
    if values and isinstance(values[0], list):
        if len(values) != rows or any(len(r) != cols for r in values):
            die("%s: expected %d rows of %d values" % (where, rows, cols))
        values = [v for r in values for v in r]
    if len(values) != rows * cols:
        die("%s: expected %d values, got %d" % (where, rows * cols, len(values)))
    return values


def network_bits(shapes, networks):
    bits = []
    for s, set_shapes in enumerate(shapes):
        for k, (n, h1, h2) in enumerate(set_shapes):
            for layer, rows, cols, fill in (("layer0", n, h1, 0.0), ("layer1", h1, h2, 1.0)):
                where = "set %d net %d %s" % (s, k, layer)
                if networks is None or networks[s] is None:
                    values = [fill] * (rows * cols)
                else:
                    try:
                        values = networks[s][k][layer]
                    except (IndexError, KeyError, TypeError):
                        die(where + ": missing")
                    values = flat(values, rows, cols, where)
                bits.extend(f32_bits(v, "%s value %d" % (where, i)) for i, v in enumerate(values))
    return bits



def check_tree(text, s, t):
    """Checks the strict compact form and the bounds of set s."""
    where = "set %d tree %d" % (s, t)
    if not isinstance(text, str) or not re.fullmatch(r"[{}LRTFlrn:,.0-9]+", text):
        die(where + ": not a compact tree text")
    pos = 0

    def expect(lit):
        nonlocal pos
        if not text.startswith(lit, pos):
            die("%s: expected %r at %d" % (where, lit, pos))
        pos += len(lit)

    def number(integer):
        nonlocal pos
        m = re.compile(r"(0|[1-9]\d*)(\.\d+)?").match(text, pos)
        if not m or (integer and m.group(2)):
            die("%s: bad number at %d" % (where, pos))
        pos = m.end()
        return float(m.group(0))

    nodes = 0
    stack = [0]  # per open node: how many children are done
    expect("{")
    nodes += 1
    while stack:
        if stack[-1] < 2:
            expect("L:" if stack[-1] == 0 else "R:")
            stack[-1] += 1
            if text.startswith("n", pos):
                pos += 1
                expect(",")
            else:
                expect("{")
                nodes += 1
                stack.append(0)
            continue
        expect("T:")
        thr = number(False)
        expect(",F:")
        feat = number(True)
        expect(",l:")
        lc = number(True)
        expect(",r:")
        rc = number(True)
        expect("}")
        if feat >= VECTOR_LENGTH[s]:
            die("%s: feature %d beyond the %d bytes of the stage" % (where, feat, VECTOR_LENGTH[s]))
        if lc not in (0, 1) or rc not in (0, 1):
            die(where + ": classes must be 0 or 1")
        if not 0.0 < thr < 255.0:
            die(where + ": threshold %g off the byte scale" % thr)
        stack.pop()
        if stack:
            expect(",")
    if pos != len(text):
        die(where + ": text after the root node")
    return nodes


def stored_form(text):
    """A gzip member of the text without its 10-byte header: deflate data, CRC-32
    and length, little-endian."""
    raw = text.encode("ascii")
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    body = c.compress(raw) + c.flush()
    return body + struct.pack("<II", zlib.crc32(raw) & 0xFFFFFFFF, len(raw) & 0xFFFFFFFF)


def banner(placeholder_sets, what):
    lines = ["// Generated by tools/gen_ml_models.py: do not edit; regenerate instead.", "//"]
    if placeholder_sets:
        lines += ["// UNTRAINED PLACEHOLDERS in set(s) %s: these %s are not trained" %
                  (", ".join(map(str, placeholder_sets)), what),
                  "// values. They keep searches working (every network votes yes, every tree",
                  "// accepts) until the trained values are supplied with --values."]
    else:
        lines += ["// Trained %s." % what]
    return "\n".join(lines) + "\n"


def write_ann(path, shapes, bits, placeholder_sets):
    out = [banner(placeholder_sets, "network weights"),
           '#include "ml/models.h"\n', "#include <cstdint>\n#include <iterator>\n",
           "namespace ml::builtin {\n", "namespace {\n"]
    counts = []
    for s, set_shapes in enumerate(shapes):
        for k, (n, h1, h2) in enumerate(set_shapes):
            counts.append("static_assert(kNetShapes[%d][%d].trained0() == %d && "
                          "kNetShapes[%d][%d].trained1() == %d);" % (s, k, n * h1, s, k, h1 * h2))
    out.append("// Shapes these values were written for.\n" + "\n".join(counts) + "\n")
    out.append("constexpr std::uint32_t kBits[] = {")
    for i in range(0, len(bits), 8):
        out.append("    " + ", ".join("0x%08Xu" % b for b in bits[i:i + 8]) + ",")
    out.append("};")
    out.append("static_assert(std::size(kBits) == kTrainedTotal);\n")
    out.append("}  // namespace\n")
    out.append("constinit const std::span<const std::uint32_t, kTrainedTotal> kAnnWeightBits{kBits};")
    out.append("const std::array<bool, kNumAnnSets> kAnnPlaceholder = {%s};\n" %
               ", ".join("true" if s in placeholder_sets else "false" for s in range(4)))
    out.append("}  // namespace ml::builtin")
    write(path, "\n".join(out) + "\n")


def write_dt(path, trees, placeholder_sets):
    out = [banner(placeholder_sets, "decision trees"),
           '#include "ml/models.h"\n', "#include <cstdint>\n",
           "namespace ml::builtin {\n", "namespace {\n"]
    names = []
    for s, set_trees in enumerate(trees):
        for t, text in enumerate(set_trees):
            data = stored_form(text)
            name = "kTree_%d_%d" % (s, t)
            names.append(name)
            out.append("// set %d, tree %d: %d bytes of text, %d stored" % (s, t, len(text), len(data)))
            out.append("constexpr std::uint8_t %s[] = {" % name)
            for i in range(0, len(data), 16):
                out.append("    " + ", ".join("0x%02X" % b for b in data[i:i + 16]) + ",")
            out.append("};")
    out.append("\n}  // namespace\n")
    out.append("static_assert(kNumDtSets == %d && kTreesPerSet == %d);" % (len(trees), TREES_PER_SET))
    out.append("constinit const std::array<std::array<std::span<const std::uint8_t>, kTreesPerSet>, kNumDtSets>")
    out.append("    kStoredTrees = {{")
    for s in range(len(trees)):
        row = names[s * TREES_PER_SET:(s + 1) * TREES_PER_SET]
        out.append("        {{" + ", ".join(row) + "}},")
    out.append("    }};")
    out.append("const std::array<bool, kNumDtSets> kDtPlaceholder = {%s};\n" %
               ", ".join("true" if s in placeholder_sets else "false" for s in range(3)))
    out.append("}  // namespace ml::builtin")
    write(path, "\n".join(out) + "\n")


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--values", help="JSON file of trained network values and tree texts")
    ap.add_argument("--out", default=os.path.join(ROOT, "src", "ml"), help="output folder")
    a = ap.parse_args()
    values = {}
    if a.values:
        with open(a.values, encoding="utf-8") as f:
            values = json.load(f)
        if not isinstance(values, dict):
            die(a.values + ": not a JSON object")
    shapes = read_shapes()
    networks = values.get("networks")
    if networks is not None and (not isinstance(networks, list) or len(networks) != 4):
        die("networks: expected 4 sets")
    bits = network_bits(shapes, networks)
    ann_placeholders = [s for s in range(4) if networks is None or networks[s] is None]
    trees = values.get("trees")
    if trees is None:
        trees = [None] * 3
    if not isinstance(trees, list) or len(trees) != 3:
        die("trees: expected 3 sets")
    dt_placeholders = [s for s in range(3) if trees[s] is None]
    trees = [ts if ts is not None else [PLACEHOLDER_TREES[s]] * TREES_PER_SET for s, ts in enumerate(trees)]
    for s, ts in enumerate(trees):
        if not isinstance(ts, list) or len(ts) != TREES_PER_SET:
            die("trees: set %d needs %d texts" % (s, TREES_PER_SET))
        for t, text in enumerate(ts):
            check_tree(text, s, t)
    write_ann(os.path.join(a.out, "builtin_ann_data.cpp"), shapes, bits, ann_placeholders)
    write_dt(os.path.join(a.out, "builtin_dt_data.cpp"), trees, dt_placeholders)


if __name__ == "__main__":
    main()
