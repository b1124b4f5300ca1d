#!/usr/bin/python3
"""Checks of the label reader (standard library only): python3 tools/train/test_labels.py"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labels as lb  # noqa: E402


class ParseDomainsTest(unittest.TestCase):
    CASES = [
        # (SCOP2 column, SCOPe column, domains as (scheme, fold, superfamily, family))
        ("2000343/3000490/4001876", "d1a3aa_:d.112.1.1",
         [("scop2", "2000343", "2000343/3000490", "2000343/3000490/4001876"),
          ("scope", "d.112", "d.112.1", "d.112.1.1")]),
        ("", "d1p5va1:b.1.11.1;d1p5va2:b.7.2.1",
         [("scope", "b.1", "b.1.11", "b.1.11.1"), ("scope", "b.7", "b.7.2", "b.7.2.1")]),
        ("2000004/3002024/4002110;2000073/3002024/4004050", "",
         [("scop2", "2000004", "2000004/3002024", "2000004/3002024/4002110"),
          ("scop2", "2000073", "2000073/3002024", "2000073/3002024/4004050")]),
        # Two domains of one class count once.
        ("", "d1jfla1:c.78.2.1;d1jfla2:c.78.2.1", [("scope", "c.78", "c.78.2", "c.78.2.1")]),
        # The older comma separator, blanks around entries.
        ("", "d1aaaa1:a.4.5.1, d1aaaa2:g.3.6.2",
         [("scope", "a.4", "a.4.5", "a.4.5.1"), ("scope", "g.3", "g.3.6", "g.3.6.2")]),
        # Unreadable entries are skipped, readable ones beside them kept.
        ("2000343/3000490;x/y/z", "d1bbb_:a.1.1;d1bbba1:a.1.1.2",
         [("scope", "a.1", "a.1.1", "a.1.1.2")]),
        ("", "", []),
    ]

    def test_table(self):
        for scop2, scope, want in self.CASES:
            with self.subTest(scop2=scop2, scope=scope):
                self.assertEqual(lb.parse_domains(scop2, scope), sorted(want))

    def test_columns_round_trip(self):
        for scop2, scope, _ in self.CASES:
            doms = lb.parse_domains(scop2, scope)
            self.assertEqual(lb.from_columns(lb.columns(doms)), doms or None)

    def test_read_labels_keeps_classified_chains_of_the_given_names(self):
        with tempfile.NamedTemporaryFile("w", suffix=".tsv", delete=False) as f:
            f.write("chain\tscop2\tscope\n")
            f.write("1abc_A\t\td1abca1:b.1.1.1;d1abca2:c.2.1.3\n")
            f.write("1def_A\t\t\n")
            f.write("1ghi_A\t2000001/3000001/4000001\t\n")
        try:
            got = lb.read_labels(f.name, {"1abc_A", "1def_A"})
        finally:
            os.unlink(f.name)
        self.assertEqual(sorted(got), ["1abc_A"])
        self.assertEqual(len(got["1abc_A"]), 2)


class RelationTest(unittest.TestCase):
    # Label strings of two chains (SCOP2, SCOPe each) and the level they share.
    CASES = [
        (("", "d1:b.1.1.1"), ("", "d2:b.1.1.1"), lb.FAMILY, 1),
        (("", "d1:b.1.1.1"), ("", "d2:b.1.1.4"), lb.SUPERFAMILY, 1),
        (("", "d1:b.1.1.1"), ("", "d2:b.1.2.1"), lb.FOLD, -1),
        (("", "d1:b.1.1.1"), ("", "d2:c.2.1.1"), lb.OTHER_FOLD, 0),
        # The second domain of either chain relates them, whichever order.
        (("", "d1:a.4.5.1;d1:c.37.1.8"), ("", "d2:c.37.1.2"), lb.SUPERFAMILY, 1),
        (("", "d2:c.37.1.2"), ("", "d1:a.4.5.1;d1:c.37.1.8"), lb.SUPERFAMILY, 1),
        (("", "d1:a.4.5.1;d1:b.44.1.1;d1:c.37.1.8"), ("", "d2:b.44.2.1"), lb.FOLD, -1),
        # The closest level wins over a distant one of another domain pair.
        (("", "d1:a.4.5.1;d1:c.37.1.8"), ("", "d2:a.4.5.1;d2:d.5.1.1"), lb.FAMILY, 1),
        # Schemes are never compared with each other; any shared scheme settles.
        (("2000001/3000001/4000001", ""), ("", "d2:b.1.1.1"), None, None),
        (("2000001/3000001/4000001", "d1:b.1.1.1"), ("2000002/3000009/4000009", "d2:b.1.1.1"),
         lb.FAMILY, 1),
        (("2000001/3000001/4000001;2000002/3000002/4000002", ""),
         ("2000002/3000002/4000077", ""), lb.SUPERFAMILY, 1),
        (("", ""), ("", "d2:b.1.1.1"), None, None),
    ]

    def test_table(self):
        for a, b, level, homology in self.CASES:
            with self.subTest(a=a, b=b):
                da, db = lb.parse_domains(*a), lb.parse_domains(*b)
                self.assertEqual(lb.relation(da, db), level)
                self.assertEqual(lb.homology(da, db), homology)


if __name__ == "__main__":
    unittest.main()
