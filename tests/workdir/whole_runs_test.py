"""The temporary base and the work directory in whole runs of the bootstrap:
a base given as a relative path, on another drive without a directory, or
with blanks around it, is used as the full path it names; a payload with
subdirectories leaves no work directory behind on any system; and the
removal never follows a directory link out of the work directory."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["KES_SOURCE"], "tests", "install"))
sys.path.insert(0, os.path.join(os.environ["KES_SOURCE"], "tests", "wine"))

import kesrun  # noqa: E402
import winebench  # noqa: E402
from kesrun import Scenario, loose_patch, win, write  # noqa: E402

SETUP_ONLY = [("f0_main.zip", [("readme.txt", b"read me"), ("setup.exe", kesrun.setup_exe())])]


def leftovers(directory):
    """Work directories and lock files in a directory."""
    if not os.path.isdir(directory):
        return []
    return sorted(n for n in os.listdir(directory)
                  if n.lower() == "__loader.tmp" or (n.lower().startswith("sv") and n.lower().endswith(".tmp")))


class TemporaryBases(unittest.TestCase):
    def test_relative_and_blank_bases_are_used_as_full_paths_and_left_clean(self):
        with Scenario("tbase") as s:
            start = os.path.join(s.root, "start")
            os.makedirs(os.path.join(start, "tmp"))
            drive_e = os.path.join(s.root, "drive_e")
            os.makedirs(os.path.join(drive_e, "temp"))
            winebench.map_drive("e", drive_e)
            # Longer than the 127 characters that OpenFile takes.
            deep = os.path.join(s.tmp, "d" * 70, "e" * 70)
            os.makedirs(deep)
            try:
                cases = [
                    # TMP as set, host directory of the base, its Windows name
                    ("tmp", os.path.join(start, "tmp"), win(os.path.join(start, "tmp"))),
                    ("e:temp", os.path.join(drive_e, "temp"), "e:\\temp"),
                    (win(s.tmp) + " ", s.tmp, win(s.tmp)),
                    ("  tmp  ", os.path.join(start, "tmp"), win(os.path.join(start, "tmp"))),
                    (win(deep), deep, win(deep)),
                ]
                for value, base, base_win in cases:
                    with self.subTest(tmp=value):
                        exe = loose_patch(s, SETUP_ONLY, manifest=None)
                        s.workdir = os.path.join(base, "sv1.tmp")
                        report, events, _ = s.run_to_end(exe, env={"TMP": value}, cwd=start)
                        self.assertEqual([], kesrun.boxes(events))
                        self.assertIsNotNone(report, "setup was never started")
                        self.assertEqual((base_win + "\\sv1.tmp").lower(), report["cwd"].lower())
                        self.assertIn("readme.txt", report["file"])
                        self.assertEqual(0, kesrun.exit_code(events))
                        self.assertEqual([], leftovers(base), "left in the base")
                        self.assertEqual(["tmp"], os.listdir(start), "left in the start directory")
            finally:
                winebench.unmap_drive("e")


class SubdirectoryPayloads(unittest.TestCase):
    def test_no_work_directory_stays_on_any_system(self):
        archives = [("f0_main.zip", [("setup.exe", kesrun.setup_exe()), ("top.txt", b"top"),
                                     ("sub/inner.txt", b"inner"), ("sub/deeper/deep.txt", b"deep"),
                                     ("empty/", b""), ("other/x.dll", b"x")])]
        with Scenario("subdirs") as s:
            for version in ("win95", "win98", "nt40", "win2k", "winxp"):
                with self.subTest(version=version):
                    exe = loose_patch(s, archives, manifest=None)
                    s.set_version(os.path.basename(exe), version)
                    run = s.start(exe)
                    self.assertIsNotNone(run.wait_report(), "setup was never started")
                    self.assertTrue(os.path.exists(os.path.join(s.workdir, "sub", "deeper", "deep.txt")),
                                    "the payload's subdirectories were not unpacked")
                    run.end_setup()
                    events = run.wait()
                    self.assertEqual([], kesrun.boxes(events))
                    left = leftovers(s.tmp)
                    for name in left:  # so that the next system starts clean
                        shutil.rmtree(os.path.join(s.tmp, name), ignore_errors=True)
                    self.assertEqual([], left, "left in the temporary base")

    def test_a_directory_link_in_the_work_directory_is_not_followed(self):
        archives = [("f0_main.zip", [("setup.exe", kesrun.setup_exe()), ("sub/inner.txt", b"inner")])]
        with Scenario("subdirlink") as s:
            outside = os.path.join(s.root, "outside")
            write(os.path.join(outside, "keep.txt"), b"keep me")
            write(os.path.join(outside, "deeper", "keep2.txt"), b"keep me too")
            exe = loose_patch(s, archives, manifest=None)
            run = s.start(exe)
            report = run.wait_report()
            self.assertIsNotNone(report, "setup was never started")
            # Planted while setup runs, beside the payload's own subdirectory.
            os.symlink(outside, os.path.join(s.workdir, "link"))
            os.symlink(outside, os.path.join(s.workdir, "sub", "link"))
            run.end_setup()
            events = run.wait()
            self.assertEqual([], kesrun.boxes(events))
            for name in ("keep.txt", os.path.join("deeper", "keep2.txt")):
                self.assertTrue(os.path.exists(os.path.join(outside, name)), "%s was deleted through a link" % name)
            # Whatever the system does with a link it cannot remove, nothing
            # but the links and the directories holding them is left.
            left = []
            for directory, subdirs, files in os.walk(s.workdir):
                for name in subdirs + files:
                    path = os.path.join(directory, name)
                    if not os.path.islink(path):
                        left.append(os.path.relpath(path, s.workdir))
            self.assertLessEqual(set(left), {"sub"}, left)
            self.assertFalse(os.path.exists(os.path.join(s.workdir, "setup.exe")))
            self.assertFalse(os.path.exists(os.path.join(s.workdir, "sub", "inner.txt")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
