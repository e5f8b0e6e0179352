"""Drive-relative lines (k:name) name what they named for the program that
started the unloader: the file below the current directory that drive had
then, never below a directory that the unloader itself moved to while it
worked. Drive K: is mapped here to a folder of the scenario; each case runs
through the real program."""
import os
import sys
import unittest

import winebench

from unloader_bench import assert_ended_unseen, assert_removed_as_expected, run, run_cases, scratch, write, write_list

ROOT = scratch("drive_relative")
DRIVE = os.path.join(ROOT, "drive_k")


def k(path):
    """The host path of a file of drive K:."""
    return os.path.join(DRIVE, path.replace("\\", "/"))


def case_drive_without_a_directory_of_its_own(root):
    # Deleting a\b\first.txt takes the unloader into K:\a\b and then K:\a;
    # K: had no directory of its own at the start, so k:ya.txt is K:\ya.txt.
    for name in ("a/b/first.txt", "a/b/other.txt", "a/ya.txt", "ya.txt"):
        write(k(name))
    write_list(f"{root}/files.lst", ["K:\\a\\b\\first.txt", "k:ya.txt"])
    return {"args": [winebench.win_path(f"{root}/files.lst")], "unset": ["=K:"],
            "gone": [k("a/b/first.txt"), k("ya.txt")], "kept": [k("a/b/other.txt"), k("a/ya.txt")]}


def case_drive_directory_of_the_starter(root):
    # The starter's current directory of K: was K:\c: k:yb.txt is K:\c\yb.txt.
    for name in ("c/yb.txt", "c2/d/first.txt", "c2/d/other.txt", "c2/yb.txt", "yb.txt"):
        write(k(name))
    write_list(f"{root}/files.lst", ["K:\\c2\\d\\first.txt", "K:yb.txt"])
    return {"args": [winebench.win_path(f"{root}/files.lst")], "env": {"=K:": "K:\\c"},
            "gone": [k("c2/d/first.txt"), k("c/yb.txt")],
            "kept": [k("c2/d/other.txt"), k("c2/yb.txt"), k("yb.txt")]}


def case_started_on_that_drive(root):
    # Started in K:\s, the current drive: k:yc.txt is K:\s\yc.txt.
    for name in ("s/yc.txt", "s/files.lst", "s2/e/first.txt", "s2/e/other.txt", "s2/yc.txt", "yc.txt"):
        write(k(name))
    write_list(k("s/files.lst"), ["K:\\s2\\e\\first.txt", "K:yc.txt"])
    return {"args": ["files.lst"], "cwd": "K:\\s",
            "gone": [k("s2/e/first.txt"), k("s/yc.txt"), k("s/files.lst")],
            "kept": [k("s2/e/other.txt"), k("s2/yc.txt"), k("yc.txt")]}


def case_file_in_the_root_leaves_the_drive_directory_alone(root):
    # The directory of K:\yd.txt is the root, never removed; in particular not
    # K:\empty, the empty current directory of K: that k: alone would name.
    os.makedirs(k("empty"))
    write(k("yd.txt"))
    write_list(f"{root}/files.lst", ["K:\\yd.txt"])
    return {"args": [winebench.win_path(f"{root}/files.lst")], "env": {"=K:": "K:\\empty"},
            "gone": [k("yd.txt")], "kept": [k("empty")]}


CASES = {name[5:]: fn for name, fn in sorted(globals().items()) if name.startswith("case_")}


def start_case(expect, root):
    return run(expect["args"], cwd=expect.get("cwd"), env=expect.get("env"), unset=expect.get("unset", ()), timeout=30)


class DriveRelativeLines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(DRIVE)
        winebench.map_drive("k", DRIVE)
        try:
            cls.results = run_cases(CASES, ROOT, start_case)
        finally:
            winebench.unmap_drive("k")

    def test_cases(self):
        for name, (expect, result) in self.results.items():
            with self.subTest(name):
                assert_ended_unseen(self, result)
                assert_removed_as_expected(self, expect)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
