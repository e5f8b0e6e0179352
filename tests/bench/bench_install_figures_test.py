"""The installation benchmark's figures (scripts/bench/bench_install.py): each
round's net time taken against the setup-only round run beside it, the
median of the rounds' ratios with their spread, and the verdict that calls
a row unsteady rather than met when its rounds disagree."""

import os
import sys
import unittest

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(_ROOT, "scripts", "bench"), os.path.join(_ROOT, "scripts")]
import bench_install as bench  # noqa: E402


class PairedNets(unittest.TestCase):
    def test_each_round_is_taken_against_its_own_setup_only_round(self):
        # The second round ran on a busier machine: its setup-only round
        # took as much longer as its payload round did.
        nets = bench.paired_nets([1.0, 2.0, 1.5], [0.5, 1.5, 0.5])
        for got, expected in zip(nets, [0.5, 0.5, 1.0]):
            self.assertAlmostEqual(got, expected)

    def test_a_payload_round_no_slower_than_its_setup_only_round_counts_as_the_least_net(self):
        self.assertEqual(bench.paired_nets([0.4, 0.3], [0.4, 0.5]), [bench.LEAST_NET, bench.LEAST_NET])

    def test_a_load_that_moves_both_rounds_alike_leaves_the_net_ratio_steady(self):
        # Setup-only rounds that swing from 0.28 to 0.98 s (bootstrap) and
        # 0.03 to 0.20 s (yardstick), each payload 0.25 s and 0.20 s more.
        base_ours = [0.28, 0.98, 0.40, 0.90, 0.30, 0.75, 0.50]
        base_theirs = [0.03, 0.20, 0.18, 0.05, 0.10, 0.03, 0.15]
        f = bench.row_figures([b + 0.25 for b in base_ours], base_ours,
                              [b + 0.20 for b in base_theirs], base_theirs)
        self.assertAlmostEqual(f["net"], 1.25)
        self.assertAlmostEqual(f["net_spread"], 0.0)
        self.assertAlmostEqual(f["net_ours"], 0.25)
        self.assertAlmostEqual(f["net_theirs"], 0.20)
        self.assertAlmostEqual(f["base_ours"], 0.50)
        self.assertEqual(f["rounds"], 7)
        # The gross ratio, beside it, follows the load.
        self.assertGreater(f["gross_spread"], 0.5)
        self.assertEqual(bench.verdict(1.5, f["net"], f["net_spread"], f["rounds"]), "met, at most 1.5")


class ChangedDlls(unittest.TestCase):
    def test_both_patches_are_taken_against_the_setup_only_round_of_their_own_round(self):
        # Setup-only rounds that swing with the load; the deltas take 0.29 s
        # beyond them, the whole files 0.25 s.
        base = [0.30, 0.95, 0.45, 0.80, 0.35, 0.70, 0.50]
        f = bench.changed_dll_figures({"base": base, "deltas": [b + 0.29 for b in base],
                                       "whole": [b + 0.25 for b in base]})
        self.assertAlmostEqual(f["net"], 1.16)
        self.assertAlmostEqual(f["net_spread"], 0.0)
        self.assertAlmostEqual(f["net_deltas"], 0.29)
        self.assertAlmostEqual(f["net_whole"], 0.25)
        self.assertAlmostEqual(f["base"], 0.50)
        self.assertAlmostEqual(f["deltas"], 0.79)
        self.assertLess(f["gross"], 1.1)  # the setup-only time dilutes the gross ratio
        self.assertEqual(f["rounds"], 7)
        self.assertEqual(bench.verdict(bench.DELTA_TARGET, f["net"], f["net_spread"], f["rounds"]),
                         "met, at most 1.2")


class MedianSpread(unittest.TestCase):
    def test_the_spread_is_the_median_distance_from_the_median(self):
        cases = [
            ([1.0] * 7, 1.0, 0.0),
            ([1.0, 1.1, 0.9, 1.0, 1.2, 0.8, 1.0], 1.0, 0.1),
            ([1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 5.0], 1.0, 0.0),  # one stray round
            ([0.4, 0.6, 1.0, 1.4, 1.6, 1.0, 0.5], 1.0, 0.4),  # rounds that disagree
            ([1.2, 1.0], 1.1, 0.1),
        ]
        for values, median, spread in cases:
            got = bench.median_spread(values)
            self.assertAlmostEqual(got[0], median, msg=values)
            self.assertAlmostEqual(got[1], spread, msg=values)


class Verdict(unittest.TestCase):
    def test_verdicts(self):
        cases = [
            (None, 3.0, 0.9, 7, "-"),
            (1.5, 1.40, 0.05, 7, "met, at most 1.5"),
            (1.5, 1.50, 0.15, 9, "met, at most 1.5"),  # at the bounds
            (1.5, 1.60, 0.05, 7, "MISSED, 1.5"),
            (1.2, 1.00, 0.16, 7, "unsteady (±0.16 > ±0.15), at most 1.2"),
            (1.2, 1.90, 0.40, 7, "unsteady (±0.40 > ±0.15), at most 1.2"),
            (1.5, 1.00, 0.00, 6, "not judged: 6 rounds, at least 7"),
        ]
        for target, ratio, spread, rounds, expected in cases:
            self.assertEqual(bench.verdict(target, ratio, spread, rounds), expected,
                             (target, ratio, spread, rounds))


if __name__ == "__main__":
    unittest.main()
