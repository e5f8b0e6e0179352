"""The damage campaign's bookkeeping (scripts/bench/bench_damage.py): what a
run counts as, where a case's damage lies and which volumes it touches, and
that a seed gives the same cases every time."""

import os
import random
import shutil
import sys
import tempfile
import unittest
import zipfile

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(_ROOT, "scripts", "bench"), os.path.join(_ROOT, "tests", "packaging")]
import bench_damage as campaign  # noqa: E402
import fixtures  # noqa: E402


class Classify(unittest.TestCase):
    def test_each_run_counts_in_one_column(self):
        # problems (None: setup never started), named, damaged, exit code,
        # started; the column and a word of the detail
        cases = [
            ("setup started, every file right", [], set(), {1}, 0, True, "installed", "exit 0"),
            ("setup started, a file missing", ["res/pic02.dat missing"], set(), {1}, 0, True, "started wrong",
             "res/pic02.dat missing"),
            ("the damaged volume named", None, {1}, {1}, -1, True, "refused right", "named [1]"),
            ("a damaged volume among others named", None, {0, 1}, {1}, -1, True, "refused right", "named [0, 1]"),
            ("only a sound volume named", None, {2}, {1}, -1, True, "refused wrong", "named [2]"),
            ("no volume named", None, set(), {1}, 7, True, "refused wrong", "no volume named"),
            ("a crash", None, set(), {0}, -1073741819, True, "refused wrong", "crash"),
            ("never started", None, set(), {0}, None, False, "refused wrong", "not started"),
        ]
        for what, problems, named, damaged, code, started, column, word in cases:
            with self.subTest(what):
                outcome, detail = campaign.classify(problems, named, damaged, code, started)
                self.assertEqual(outcome, column)
                self.assertIn(word, detail)


class Cases(unittest.TestCase):
    """A small big-mode file of 3 volumes made here, as pack lays it out."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kes-damage-test-")
        members = [("setup.exe", b"MZ" + fixtures.noise(3000, 1)), ("kor1.dll", b"MZ" + fixtures.noise(2000, 2)),
                   ("doc/a.txt", fixtures.text(9000, 3))]
        entries = [("patch.inf", b"6.0\r\nx.dll\r\n"), ("f0_main.zip", fixtures.make_zip(members)),
                   ("f0_data.zip", fixtures.make_zip([("big.dat", fixtures.noise(20000, 4))], zipfile.ZIP_STORED)),
                   ("notes.txt", fixtures.text(3000, 5))]
        image, unloader = fixtures.fake_bootstrap(), fixtures.fake_unloader()
        self.size = 14000
        stream = fixtures.packed_stream(image, unloader, entries, volume_size=self.size)
        self.paths = []
        for n in range(-(-len(stream) // self.size)):
            self.paths.append(os.path.join(self.dir, "kpatch-%03d.%s" % (n, "exe" if n == 0 else "bin")))
            with open(self.paths[-1], "wb") as f:
                f.write(stream[n * self.size:(n + 1) * self.size])
        self.assertEqual(len(self.paths), 3)
        self.layout = campaign.Layout(self.paths)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_the_layout_finds_the_images_the_directory_and_every_entry(self):
        layout = self.layout
        self.assertEqual(list(layout.entries), ["~integrity.bin", "~integrity2.bin", "patch.inf", "f0_main.zip",
                                                "f0_data.zip", "notes.txt"])
        self.assertEqual(layout.place(0), "bootstrap image")
        self.assertEqual(layout.place(layout.unloader), "unloader image")
        self.assertEqual(layout.place(layout.directory), "container directory")
        start, end = layout.entry("notes.txt")
        self.assertEqual(layout.stream[start:end], fixtures.text(3000, 5))
        self.assertEqual(layout.place(end - 1), "notes.txt")
        self.assertEqual(end, layout.data_end)
        parts = layout.zip_parts("f0_data.zip")
        archive = layout.stream[slice(*layout.entry("f0_data.zip"))]
        (eocd_start, eocd_end), = parts["end record"]
        self.assertEqual(layout.stream[eocd_start:eocd_start + 4], b"PK\5\6")
        self.assertEqual(eocd_end, layout.entry("f0_data.zip")[1])
        (local, _), = parts["local header"]
        self.assertEqual(layout.stream[local:local + 4], b"PK\3\4")
        (central, _), = parts["central record"]
        self.assertEqual(layout.stream[central:central + 4], b"PK\1\2")
        self.assertIn(b"big.dat", archive)

    def test_a_seed_gives_the_same_cases_and_each_names_the_volumes_it_damages(self):
        made = []
        for _ in range(2):
            rng = random.Random(7)
            made.append(campaign.random_cases(self.layout, rng, 30) + campaign.aimed_cases(self.layout, rng, 20) +
                        campaign.cut_cases(self.layout, rng, 9) + campaign.image_cases(self.layout, rng, 6))
        self.assertEqual(made[0], made[1])
        for case in made[0]:
            op = case.ops[0]
            if op[0] == "flip":
                self.assertEqual(case.damaged, {op[1] // self.size}, case)
                self.assertNotEqual(op[2], 0, case)
            else:
                self.assertEqual(case.damaged, {op[1]}, case)
                self.assertLess(op[2], os.path.getsize(self.paths[op[1]]), case)
        aimed = made[0][30:50]
        # Every part is aimed at in turn: the archives' headers and records, the
        # directory, the record's two parts, patch.inf.
        self.assertTrue(any("f0_main.zip end record" in c.what for c in aimed))
        self.assertTrue(any("~integrity2.bin" in c.what for c in aimed))
        self.assertTrue(any("container directory" in c.what for c in aimed))
        cuts = made[0][50:59]
        self.assertEqual(sorted({c.ops[0][1] for c in cuts}), [0, 1, 2])

    def test_a_damaged_copy_holds_the_damage_and_nothing_else(self):
        case = campaign.flip(self.layout, self.size + 100, random.Random(1), "byte")
        medium = os.path.join(self.dir, "medium")
        paths = campaign.apply(case, self.paths, medium)
        before = b"".join(campaign.read(p) for p in self.paths)
        after = b"".join(campaign.read(p) for p in paths)
        self.assertEqual([i for i in range(len(before)) if before[i] != after[i]], [self.size + 100])
        self.assertEqual(case.damaged, {1})
        self.assertFalse(campaign.in_plain_entry(case))
        plain = campaign.flip(self.layout, self.layout.data_end - 1, random.Random(1), "byte")
        self.assertTrue(campaign.in_plain_entry(plain))


if __name__ == "__main__":
    unittest.main(verbosity=2)
