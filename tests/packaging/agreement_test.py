"""check's verdict met by the real bootstrap under Wine: rows of check's table
CASES (check_test.py, where check and pack are shown to agree on them) whose
payload a run can show cheaply, each built here with the bench's stand-ins
and run whole. A row that check calls an error fails on every machine; the
base payload, which check passes, installs."""
import os
import sys

sys.path.insert(0, os.path.join(os.environ["KES_SOURCE"], "tests", "install"))

import unittest

import kesrun
from kesrun import Scenario, win

from check_test import CASES

NO_PRODUCT = "As no Kestrava 6.0 was found on your system, this patch cannot be installed."
MANIFEST = b"6.0\r\nx.dll\r\n"


def main_zip(*extra):
    return [("setup.exe", kesrun.setup_exe()), ("kor1.dll", kesrun.runtime_dll())] + list(extra)


def zipped(entries):
    import io
    import zipfile
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data in entries:
            z.writestr(name, data)
    return buffer.getvalue()


# The CASES row (None: the base payload, no finding), big mode or loose, the
# payload: (name, entries of an archive, or bytes), and how the run ends:
# "installs" (setup started with the product's x.dll copied), "no-product"
# (message 116, setup never started), "no-copy" (setup started, nothing of the
# product copied), ("extract-fails", name) (-extract refuses the entry).
ROWS = [
    (None, False, [("f0_main.zip", main_zip()), ("patch.inf", MANIFEST)], "installs"),
    ("patch.inf without kor?.dll", False,
     [("f0_main.zip", [("setup.exe", kesrun.setup_exe())]), ("patch.inf", MANIFEST)], "no-product"),
    ("patch.inf unpacked after the product lookup", True,
     [("f0_main.zip", main_zip()), ("f0_late.zip", [("patch.inf", MANIFEST)])], "no-copy"),
    ("a device name as an entry name", True,
     [("patch.inf", MANIFEST), ("f0_main.zip", main_zip()), ("nul.txt", b"x")], ("extract-fails", "nul.txt")),
]


class CheckMeetsTheBootstrap(unittest.TestCase):
    def test_each_row_ends_as_check_says(self):
        verdicts = {name: expected for name, _, _, expected in CASES}
        for case, big, payload, outcome in ROWS:
            with self.subTest(case=case or "base"):
                if case is not None:
                    # check calls it an error: the patch fails on every machine.
                    self.assertEqual(verdicts[case][0], "error", case)
                with Scenario("agree") as s:
                    s.install_product({"x.dll": b"installed x"})
                    medium = os.path.join(s.root, "medium")
                    if big:
                        blobs = [(n, e if isinstance(e, bytes) else zipped(e)) for n, e in payload]
                        exe, _ = kesrun.big_bootstrap(medium, s.unique("agree"), blobs, kesrun.unloader_image(),
                                                      volumes=1, record=True)
                    else:
                        exe = kesrun.loose_patch(s, [(n, e) for n, e in payload if n != "patch.inf"],
                                                 manifest=dict(payload).get("patch.inf"))
                    if isinstance(outcome, tuple):
                        out = os.path.join(s.root, "out")
                        os.makedirs(out)
                        events = s.start(exe, "-extract " + win(out), hold_setup=False).wait()
                        boxes = [b["text"] for b in kesrun.boxes(events)]
                        self.assertEqual(boxes, ["ERROR: could not extract:\n" + outcome[1]])
                        self.assertNotIn(outcome[1], os.listdir(out))
                        continue
                    run = s.start(exe)
                    report = run.wait_report()
                    files = sorted(os.listdir(s.workdir)) if report is not None else None
                    if report is not None:
                        run.end_setup()
                    boxes = [b["text"] for b in kesrun.boxes(run.wait())]
                    if outcome == "no-product":
                        self.assertIsNone(files, "setup was started")
                        self.assertEqual(boxes, [NO_PRODUCT])
                    else:
                        self.assertIsNotNone(files, boxes)
                        self.assertEqual(boxes, [])
                        self.assertEqual("x.dll" in files, outcome == "installs", files)


if __name__ == "__main__":
    unittest.main()
