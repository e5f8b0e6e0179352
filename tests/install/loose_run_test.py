"""A loose-mode patch from start to end: the f0_ archives beside the
bootstrap are unpacked into TMP\\sv1.tmp, the manifest's files come from the
installed product, setup.ini and zel.ini are written, the payload's font is
registered while setup runs, setup gets the launch command, and when setup
has ended everything is gone again."""

import os
import sys
import unittest

import kesrun
from kesrun import Scenario, make_zip, read, win, write

FAMILY = "Kestrel Loose Test"


class LooseRun(unittest.TestCase):
    def test_whole_run(self):
        relay = ["gdi32.AddFontResourceA", "gdi32.RemoveFontResourceA",
                 "kernel32.SetCurrentDirectoryA", "user32.ExitWindowsEx", "kernel32.DeleteFileA",
                 "user32.PostMessageA"]
        with Scenario("loose-run", private_prefix=True, relay=relay) as s:
            medium = os.path.join(s.root, "medium")
            start_dir = os.path.join(s.root, "start")
            os.makedirs(start_dir)
            font = kesrun.make_font(os.path.join(s.root, "font.ttf"), FAMILY)
            unloader = kesrun.unloader_image()
            exe = os.path.join(medium, s.unique("loose") + ".exe")
            write(exe, kesrun.loose_bootstrap(unloader))
            make_zip(os.path.join(medium, "f0_runtime.zip"),
                     [("kor1.dll", kesrun.runtime_dll()), ("shared.dll", b"from the payload"),
                      ("stlport_vc6.dll", b"stl")])
            make_zip(os.path.join(medium, "f0_main.zip"),
                     [("setup.ini", b"[payload]\r\nkept=1\r\n"), ("kestest.ttf", font),
                      ("readme.txt", b"read me"), ("setup.exe", kesrun.setup_exe())])
            write(os.path.join(medium, "patch.inf"), "6.0.1;6.0\nx.dll\nres\\*.res\nshared.dll\n")
            s.install_product({"x.dll": b"installed x", "res/a.res": b"a" * 3000,
                               "res/b.res": b"b", "shared.dll": b"installed shared"})
            windows = os.path.join(s.prefix, "drive_c", "windows")
            uinst = os.path.join(windows, "uinst001.exe")
            if os.path.exists(uinst):
                os.remove(uinst)

            args = '-extract d:\\out "two words"'
            run = s.start(exe, args, env={"KES_SETUP_FONT": FAMILY}, cwd=start_dir)
            report = run.wait_report()
            self.assertIsNotNone(report, "setup was never started")
            # While setup runs: the work directory is current and full.
            workdir = win(s.workdir)
            self.assertEqual(workdir, report["cwd"])
            self.assertEqual(workdir + "\\setup.exe " + args, report["cmdline"])
            self.assertEqual(
                b"[payload]\r\nkept=1\r\n[source]\r\npath=" + win(medium).encode() +
                b"\r\n[share]\r\nload=0\r\n", report["setup.ini"])
            self.assertEqual(b"[bootstrap]\r\nZEL_TYPES = kesbase.rdb\r\n"
                             b"ZEL_SERVICES = kesbase.rdb", report["zel.ini"])
            self.assertEqual("1", report.get("font"), "the payload's font is not registered")
            files = report["file"]
            for name in ("kor1.dll", "stlport_vc6.dll", "setup.exe", "kestest.ttf", "readme.txt",
                         "x.dll", "a.res", "b.res", "shared.dll", "setup.ini", "zel.ini"):
                self.assertIn(name, files)
            self.assertEqual(len(b"from the payload"), files["shared.dll"],
                             "an installed file was copied over a payload file")
            self.assertEqual(3000, files["a.res"])
            self.assertIn("patch.inf", files)
            self.assertEqual(unloader, read(uinst), "uinst001.exe differs from the unloader image")
            self.assertTrue(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))

            run.end_setup()
            events = run.wait()
            self.assertEqual(0, kesrun.exit_code(events))
            self.assertEqual([], kesrun.boxes(events))
            self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")
            self.assertFalse(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))
            self.assertTrue(os.path.exists(uinst), "uinst001.exe stays in the Windows directory")

            # The font: the system font of that name out, the payload's in, and
            # after setup the payload's withdrawn again.
            font_path = (workdir + "\\kestest.ttf").lower()
            added = [c for c in run.relay("gdi32.AddFontResourceA") if "kestest" in c.lower()]
            removed = [c.lower() for c in run.relay("gdi32.RemoveFontResourceA")]
            self.assertEqual(1, len(added))
            self.assertIn(font_path, added[0].lower())
            self.assertTrue(any("\\fonts\\kestest.ttf" in c for c in removed), removed)
            self.assertTrue(any(font_path in c for c in removed), removed)
            self.assertEqual([], run.relay("user32.ExitWindowsEx"))
            # One WM_FONTCHANGE broadcast when the fonts come, one when they go.
            broadcasts = [c for c in run.relay("user32.PostMessageA")
                          if c.startswith("0000ffff,0000001d,")]
            self.assertEqual(2, len(broadcasts), broadcasts)
            # The runtime archive, unpacked early, is unpacked again once its
            # last entry's file is gone.
            deleted = [c.lower() for c in run.relay("kernel32.DeleteFileA")]
            # Only those before the final cleanup, which begins with the lock file.
            deleted = deleted[:[i for i, c in enumerate(deleted) if "__loader.tmp" in c][0]]
            self.assertTrue(any(c.endswith('sv1.tmp\\stlport_vc6.dll"') for c in deleted), deleted)
            # The former directory is current again at the end.
            chdirs = run.relay("kernel32.SetCurrentDirectoryA")
            self.assertTrue(chdirs, "no directory change was traced")
            self.assertIn(win(start_dir).lower(), chdirs[-1].lower())


class ClosedWindow(unittest.TestCase):
    def test_closing_the_window_while_unpacking_ends_the_run_without_setup(self):
        # The user closes the splash window while a large entry is being
        # written; the run ends at once through the final cleanup.
        with Scenario("loose-closed") as s:
            archives = [("f0_main.zip", [("setup.exe", kesrun.setup_exe()), ("first.txt", b"first"),
                                         ("large.bin", bytes(64 << 20)), ("last.txt", b"last")])]
            exe = kesrun.loose_patch(s, archives, manifest=None)
            s.remove_registry()
            close = "SetupWClass:" + win(s.workdir) + "\\first.txt"
            run = s.start(exe, "", hold_setup=False, helper_options=["--close-on", close])
            events = run.wait(timeout=90)
            closing = [e for e in events if e["event"] == "closing"]
            self.assertEqual(1, len(closing), "the window was never closed")
            self.assertFalse(any(e["event"] == "timeout" for e in events), "the bootstrap did not end")
            self.assertEqual(11, kesrun.exit_code(events))
            self.assertFalse(os.path.exists(run.report_path), "setup was started")
            self.assertFalse(any(e["event"] == "process" for e in events), "setup was started")
            self.assertEqual([], kesrun.boxes(events))
            self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")
            self.assertFalse(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))


def long_directory(s, length):
    """A directory below the scenario's TMP whose Windows path has length characters."""
    path = s.tmp
    while len(win(path)) < length:
        left = length - len(win(path))
        path = os.path.join(path, "d" * (50 if left > 52 else left - 1))
    os.makedirs(path, exist_ok=True)
    assert len(win(path)) == length, win(path)
    return path


def left_in(directory):
    """What is left below directory, but the directories of the path itself."""
    return [os.path.join(root, name) for root, dirs, files in os.walk(directory) for name in files] + \
        [root for root, dirs, files in os.walk(directory) if not dirs and not files and "sv" in root]


class LongPaths(unittest.TestCase):
    """Names are never cut: a member path, or its path below the work
    directory, that passes 259 characters stops the run with result 1004
    naming the archive; the cleanup removes what the run made however long
    its paths."""

    def test_member_paths_past_259_characters_stop_the_run(self):
        dotted = "/".join(["folder.%02d" % i for i in range(29)]) + "/" + "x" * 26 + ".txt"
        plain = "/".join(["folder%02d" % i for i in range(33)]) + "/" + "y" * 7 + ".txt"
        # what, member name, TMP length (None: the scenario's own)
        cases = [("320 characters, dots in the folder names", dotted, None),
                 ("308 characters, no dot in the first 259", plain, None),
                 ("200 characters below a work directory of 120", "p" * 196 + ".txt", 112)]
        self.assertEqual((320, 308), (len(dotted), len(plain)))
        self.assertNotIn(".", plain[:259])
        for what, member, tmp in cases:
            with self.subTest(what), Scenario("loose-long") as s:
                base = long_directory(s, tmp) if tmp else s.tmp
                s.workdir = os.path.join(base, "sv1.tmp")
                archives = [("f0_main.zip", [("setup.exe", kesrun.setup_exe()), (member, b"m"),
                                             ("kor1.dll", kesrun.runtime_dll())])]
                exe = kesrun.loose_patch(s, archives)
                s.install_product({"x.dll": b"installed x"})
                report, events, _ = s.run_to_end(exe, env={"TMP": win(base)}, hold_setup=False)
                self.assertIsNone(report, "setup was started")
                self.assertEqual(["Could not unpack file 'f0_main.zip'. Program aborted.\nErrorcode: 1004"],
                                 [b["text"] for b in kesrun.boxes(events)])
                self.assertEqual(7, kesrun.exit_code(events))
                self.assertEqual([], left_in(s.tmp))

    def test_a_temporary_directory_of_280_characters_leaves_nothing(self):
        # Too long to be the base: the run goes to the Windows directory.
        with Scenario("loose-long-tmp", private_prefix=True) as s:
            try:
                base = long_directory(s, 280)
                s.workdir = os.path.join(s.prefix, "drive_c", "windows", "sv1.tmp")
                exe = kesrun.loose_patch(s, kesrun.standard_archives())
                s.install_product({"x.dll": b"installed x"})
                report, events, _ = s.run_to_end(exe, env={"TMP": win(base), "TEMP": win(base)})
                self.assertIsNotNone(report, "setup was never started")
                self.assertEqual("C:\\windows\\sv1.tmp", report["cwd"])
                self.assertEqual(0, kesrun.exit_code(events))
                self.assertEqual([], left_in(s.tmp))
                self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")
                self.assertFalse(os.path.exists(os.path.join(s.prefix, "drive_c", "windows", "__loader.tmp")))
            finally:
                s.close_prefix()

    def test_the_cleanup_removes_paths_past_259_characters(self):
        # While setup runs, a file is made below the work directory under a
        # path of more than 259 characters (as setup itself may make one).
        with Scenario("loose-long-clean") as s:
            base = long_directory(s, 200)
            s.workdir = os.path.join(base, "sv1.tmp")
            exe = kesrun.loose_patch(s, kesrun.standard_archives())
            s.install_product({"x.dll": b"installed x"})
            run = s.start(exe, env={"TMP": win(base)})
            self.assertIsNotNone(run.wait_report(), "setup was never started")
            deep = os.path.join(s.workdir, "a" * 40 + ".dir", "b" * 40 + ".txt")
            os.makedirs(os.path.dirname(deep))
            kesrun.write(deep, b"made while setup ran")
            self.assertGreater(len(win(deep)), 259)
            run.end_setup()
            events = run.wait()
            self.assertEqual(0, kesrun.exit_code(events))
            self.assertEqual([], kesrun.boxes(events))
            self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")


if __name__ == "__main__":
    unittest.main(verbosity=2)
