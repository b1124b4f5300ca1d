#!/usr/bin/python3
"""Checks of the fitting code on synthetic data: python3 tools/train/test_fit_models.py"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import numpy as np  # noqa: E402

import fit_models as fm  # noqa: E402
import gen_ml_models as gen  # noqa: E402


def synthetic(n, nfeat, rng):
    """Bytes whose class is set by two features, with 5 % of labels flipped."""
    x = rng.integers(0, 256, size=(n, nfeat)).astype(np.uint8)
    y = ((x[:, 3].astype(int) + x[:, 7]) > 300).astype(np.int64)
    flip = rng.random(n) < 0.05
    y[flip] = 1 - y[flip]
    return x, y


class TreeTextTest(unittest.TestCase):
    def test_text_follows_grammar_and_predicts_like_the_fit(self):
        from sklearn.tree import DecisionTreeClassifier
        rng = np.random.default_rng(1)
        x, y = synthetic(20000, 28, rng)
        clf = DecisionTreeClassifier(max_leaf_nodes=300, random_state=0).fit(x, y)
        text = fm.tree_text(clf, 28)
        gen.check_tree(text, 0, 0)  # dies on a grammar or bound fault
        xt, _ = synthetic(5000, 28, np.random.default_rng(2))
        np.testing.assert_array_equal(fm.tree_predict(text, xt), clf.predict(xt))
        # Collapsing same-class subtrees leaves no node with two equal missing-child classes.
        for L, R, T, F, lc, rc in fm.parse_tree(text):
            if L is None and R is None:
                self.assertNotEqual(lc, rc)
            self.assertEqual(T % 1.0, 0.5)

    def test_calibrated_leaves_reach_the_held_out_recall(self):
        from sklearn.tree import DecisionTreeClassifier
        x, y = synthetic(30000, 28, np.random.default_rng(5))
        xc, yc = synthetic(10000, 28, np.random.default_rng(6))
        w = fm.balanced(y, 0.5)
        clf = DecisionTreeClassifier(max_leaf_nodes=200, random_state=0).fit(x, y, sample_weight=w)
        accepted = {}
        for target in (0.8, 0.9, 0.99):
            leaves = fm.calibrated_leaves(clf, x, y, w, xc, yc, target)
            pred = fm.tree_predict(fm.tree_text(clf, 28, leaves), xc)
            self.assertGreaterEqual(pred[yc == 1].mean(), target)
            accepted[target] = pred[yc == 0].mean()
        # The leaves richest in homologues come first: a lower target lets fewer
        # non-homologues through (5 % of labels are flipped, so 0.99 takes most).
        self.assertLess(accepted[0.8], 0.3)
        self.assertLessEqual(accepted[0.8], accepted[0.9])
        self.assertLessEqual(accepted[0.9], accepted[0.99])

    def test_calibration_that_needs_every_leaf_still_rejects_some(self):
        from sklearn.tree import DecisionTreeClassifier
        x, y = synthetic(30000, 28, np.random.default_rng(7))
        xc, yc = synthetic(10000, 28, np.random.default_rng(8))
        w = fm.balanced(y, 0.5)
        clf = DecisionTreeClassifier(max_leaf_nodes=200, random_state=0).fit(x, y, sample_weight=w)
        leaves = fm.calibrated_leaves(clf, x, y, w, xc, yc, 1.0)
        is_leaf = clf.tree_.children_left < 0
        self.assertTrue(0 < leaves[is_leaf].sum() < is_leaf.sum())
        text = fm.tree_text(clf, 28, leaves)
        gen.check_tree(text, 0, 0)
        for L, R, T, F, lc, rc in fm.parse_tree(text):
            if L is None and R is None:
                self.assertNotEqual(lc, rc)
        self.assertLess(fm.tree_predict(text, xc)[yc == 0].mean(), 1.0)

    def test_single_class_gives_one_node(self):
        from sklearn.tree import DecisionTreeClassifier
        x = np.zeros((10, 28), dtype=np.uint8)
        clf = DecisionTreeClassifier().fit(x, np.ones(10, dtype=int))
        self.assertEqual(fm.tree_text(clf, 28), "{L:n,R:n,T:127.5,F:0,l:1,r:1}")

    def test_equal_byte_goes_right(self):
        text = "{L:n,R:n,T:6,F:3,l:1,r:0}"
        x = np.zeros((3, 28), dtype=np.uint8)
        x[:, 3] = [5, 6, 200]
        np.testing.assert_array_equal(fm.tree_predict(text, x), [1, 0, 0])


class NetFitTest(unittest.TestCase):
    def test_fit_separates_classes_keeps_ranges_and_frozen_values(self):
        rng = np.random.default_rng(3)
        x, y = synthetic(20000, 16, rng)
        frozen = {(0, 0): np.array([fm.bits_f32(b) for b in fm.FROZEN[(0, 0, 0, 0)]]),
                  (1, 0): np.array([fm.bits_f32(b) for b in fm.FROZEN[(0, 0, 1, 0)]])}
        wts = np.ones(len(y))
        w0, w1 = fm.fit_net(x / 255.0, y.astype(float), wts, 16, 25, 5, frozen,
                            np.random.default_rng(4), epochs=15)
        self.assertEqual(w0.shape, (16, 25))
        self.assertEqual(w1.shape, (25, 5))
        lo0, hi0 = np.float32(fm.LAYER0_RANGE[0]), np.float32(fm.LAYER0_RANGE[1])
        lo1, hi1 = np.float32(fm.LAYER1_RANGE[0]), np.float32(fm.LAYER1_RANGE[1])
        self.assertTrue(lo0 <= w0.min() and w0.max() <= hi0)
        self.assertTrue(lo1 <= w1.min() and w1.max() <= hi1)
        bits = lambda a: [int(v) for v in np.asarray(a, dtype=np.float32).view(np.uint32)]
        self.assertEqual(bits(w0[0, :6]), fm.FROZEN[(0, 0, 0, 0)])
        self.assertEqual(bits(w1[0, :5]), fm.FROZEN[(0, 0, 1, 0)])
        out = fm.net_outputs_f32(w0, w1, x)
        self.assertTrue((out >= 0.5).all() and (out < 1.0).all())
        acc = max(((out >= c) == (y == 1)).mean() for c in np.linspace(0.5, 1.0, 101))
        self.assertGreater(acc, 0.85)
        self.assertGreater(np.median(out[y == 1]), np.median(out[y == 0]))


class LabelTest(unittest.TestCase):
    def test_rules(self):
        a = ("scop2", "f1", "f1/s1", "f1/s1/x")
        b = ("scop2", "f1", "f1/s1", "f1/s1/y")
        c = ("scop2", "f1", "f1/s2", "f1/s2/z")
        d = ("scop2", "f2", "f2/s3", "f2/s3/w")
        e = ("scope", "a.1", "a.1.1", "a.1.1.1")
        chains = {"A": [a], "B": [b], "C": [c], "D": [d], "E": [e], "U": None}
        tm = {("U", "A"): 0.62, ("U", "B"): 0.41, ("U", "C"): 0.12}
        qs = ["A", "A", "A", "A", "U", "U", "U", "U"]
        ss = ["B", "C", "D", "E", "A", "B", "C", "D"]
        y = fm.labels_of(qs, ss, chains, tm)
        # same superfamily 1; same fold only dropped; other fold 0; mixed schemes go by
        # TM-score, and a pair never scored is 0.
        self.assertEqual(list(y), [1, -1, 0, 0, 1, -1, 0, 0])


if __name__ == "__main__":
    unittest.main()
