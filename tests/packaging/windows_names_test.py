"""What the bootstrap itself does under Wine with the names of check's
table WINDOWS_NAMES (check_test.py): each row is a whole run of the real
bootstrap, which must end as the row says check predicts: the installation
stopped with the row's result code, or going on with the file under the
name that Windows made, or -extract failing on the entry."""
import os
import sys

sys.path.insert(0, os.path.join(os.environ["KES_SOURCE"], "tests", "install"))

import unittest

import kesrun
from kesrun import Scenario, win

from check_test import WINDOWS_NAMES, windows_names_data, windows_names_payload

UNPACK_FAILED = "Could not unpack file '%s'. Program aborted.\nErrorcode: %d"


class BootstrapMeetsWindowsNames(unittest.TestCase):
    def install(self, s, exe):
        """(files below the work directory with their bytes, or None when setup
        never started; the texts of the message boxes)."""
        run = s.start(exe)
        report = run.wait_report()
        files = None
        if report is not None:
            files = {}
            for top, dirs, names in os.walk(s.workdir):
                for name in names:
                    path = os.path.join(top, name)
                    files[os.path.relpath(path, s.workdir)] = kesrun.read(path)
                for name in dirs:
                    files[os.path.relpath(os.path.join(top, name), s.workdir) + "/"] = None
            run.end_setup()
        events = run.wait()
        return files, [b["text"] for b in kesrun.boxes(events)]

    def test_each_row_ends_as_check_predicts(self):
        base = [("setup.exe", kesrun.setup_exe())]
        for case, where, names, entry, kind, (outcome, value) in WINDOWS_NAMES:
            if where == "loose":
                continue  # a file name that Windows itself cannot hold: there is no run to make
            with self.subTest(case=case), Scenario("winnames") as s:
                main, extra = windows_names_payload(where, names, base)
                if extra:
                    exe, _ = kesrun.big_bootstrap(os.path.join(s.root, "medium"), s.unique("big"),
                                                  [("f0_main.zip", main), extra], kesrun.unloader_image(),
                                                  volumes=1)
                else:
                    exe = kesrun.loose_patch(s, [], manifest=None)
                    kesrun.write(os.path.join(os.path.dirname(exe), "f0_main.zip"), main)
                files, boxes = self.install(s, exe)
                if outcome == "stops":
                    self.assertTrue(files is None, "setup was started with %s" % sorted(files or []))
                    self.assertEqual(boxes, [UNPACK_FAILED % (extra[0] if extra else "f0_main.zip", value)])
                    continue
                self.assertTrue(files is not None, boxes)
                self.assertEqual(boxes, [])
                if outcome == "written" and not extra:
                    self.assertEqual(files[value], None if value.endswith("/") else windows_names_data(entry))
                elif outcome == "lost":
                    # One file, holding the data of the later entry.
                    self.assertEqual(files[value], windows_names_data(names[-1]))
                    self.assertEqual(len(files), len(set(f.lower() for f in files)))
                elif outcome == "skipped":
                    self.assertEqual(sorted(f for f in files if not f.startswith("~")),
                                     ["setup.exe", "setup.ini", "zel.ini"])
                else:
                    # Installed whole; -extract writes the entry under the name Windows makes, or fails on it.
                    self.assertIn("other.txt" if entry.startswith("f0_") else "setup.exe", files)
                    out = os.path.join(s.root, "out")
                    os.makedirs(out)
                    events = s.start(exe, "-extract " + win(out), hold_setup=False).wait()
                    boxes = [b["text"] for b in kesrun.boxes(events)]
                    if outcome == "written":
                        self.assertEqual((boxes, sorted(os.listdir(out))), ([], sorted(["f0_main.zip", value])))
                    else:
                        self.assertEqual(boxes, ["ERROR: could not extract:\n" + entry])
                        self.assertEqual(kesrun.exit_code(events), -1)


if __name__ == "__main__":
    unittest.main()
