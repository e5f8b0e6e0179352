"""Payload layouts that a patch engineer may ship, each as a whole run:
archive names in other case, archives whose last entry tries to leave the
work directory, a payload without patch.inf, manifest lines that lead out of
the product's program directory, a bootstrap without arguments and a
bootstrap in the root of a drive."""

import os
import unittest

import kesrun
from kesrun import Scenario, loose_patch, make_zip, standard_archives, win, write


class Layouts(unittest.TestCase):
    def test_archive_names_in_capitals_are_found_beside_the_bootstrap(self):
        with Scenario("layout-case") as s:
            exe = loose_patch(s, [("F0_MAIN.ZIP", [("setup.exe", kesrun.setup_exe())])],
                              manifest=None)
            report, events, _ = s.run_to_end(exe)
            self.assertIsNotNone(report, "the archive was not unpacked")
            self.assertEqual([], kesrun.boxes(events))

    def test_without_manifest_or_arguments(self):
        with Scenario("layout-plain") as s:
            exe = loose_patch(s, [("f0_main.zip", [("setup.exe", kesrun.setup_exe())])],
                              manifest=None)
            s.remove_registry()
            report, events, _ = s.run_to_end(exe)
            self.assertIsNotNone(report)
            self.assertEqual(win(s.workdir) + "\\setup.exe ", report["cmdline"])
            self.assertEqual(b"[bootstrap]\r\nZEL_TYPES = kesbase.rdb\r\n"
                             b"ZEL_SERVICES = kessetup.rdb", report["zel.ini"])
            self.assertFalse(os.path.exists(s.workdir))

    def test_last_entries_that_try_to_leave_the_work_directory(self):
        with Scenario("layout-escape") as s:
            victims = [os.path.join(s.tmp, "victim.txt"), os.path.join(s.root, "victim2.txt")]
            absolute = os.path.join(s.root, "victim3.txt")
            victims.append(absolute)
            for v in victims:
                write(v, b"keep me")
            archives = [
                ("f0_a.zip", [("setup.exe", kesrun.setup_exe()), ("../victim.txt", b"a")]),
                ("f0_b.zip", [("x.txt", b"b"), ("..\\..\\victim2.txt", b"b")]),
                ("f0_c.zip", [("y.txt", b"c"), (win(absolute).replace("\\", "/"), b"c")]),
            ]
            exe = loose_patch(s, archives, manifest=None)
            report, events, _ = s.run_to_end(exe)
            self.assertIsNotNone(report)
            for v in victims:
                self.assertEqual(b"keep me", kesrun.read(v), v)

    def test_entries_named_like_devices_are_written_under_safe_names(self):
        with Scenario("layout-devices") as s:
            # The last entry's file is deleted before unpacking: a device name there too.
            named = [("nul.txt", b"nul"), ("Aux.dat", b"aux"), ("com1.log", b"com1"),
                     ("lpt1/readme.txt", b"lpt1"), ("con .ini", b"con")]
            exe = loose_patch(s, [("f0_main.zip", [("setup.exe", kesrun.setup_exe())] + named)],
                              manifest=None)
            run = s.start(exe)
            report = run.wait_report()
            try:
                self.assertIsNotNone(report, "setup was not started")
                for name, data in named:
                    self.assertEqual(data, kesrun.read(os.path.join(s.workdir, "_" + name)), name)
                self.assertEqual(3, report["file"]["_nul.txt"])
            finally:
                run.end_setup()
            events = run.wait()
            self.assertEqual([], kesrun.boxes(events))
            # Removed whole, the renamed subdirectory _lpt1 included.
            self.assertFalse(os.path.exists(s.workdir), "the work directory stayed")
            self.assertEqual([], os.listdir(s.tmp), "left in the temporary base")

    def test_manifest_lines_copy_from_below_the_program_directory_and_never_from_outside_it(self):
        with Scenario("layout-manifest") as s:
            drive_c = os.path.join(s.prefix, "drive_c")
            on_c = s.unique("kes-manifest") + ".txt"
            write(os.path.join(drive_c, on_c), b"on c:")
            try:
                # Above the program directory: the product root and the scenario's own folder.
                root = s.install_product({"x.dll": b"x", "res/a.res": b"a", "res/b.res": b"b",
                                          "rooted.txt": b"rooted", "sub/deep.txt": b"deep",
                                          "lead.dll": b"lead dll", "sub/lead.txt": b"lead txt"})
                write(os.path.join(root, "rootfile.txt"), b"root")
                write(os.path.join(s.root, "outside.txt"), b"outside")
                write(os.path.join(s.root, "outside2.txt"), b"outside")
                lines = ["..\\..\\outside.txt", "..\\rootfile.txt", "sub\\..\\..\\..\\outside.txt",
                         "/..\\..\\outside.txt", "..\\..\\*", "c:\\x", "c:\\" + on_c, "\\x",
                         "\\rooted.txt", "sub\\...\\..\\outside2.txt", "../rootfile.txt",
                         "\\..\\rootfile.txt", "x.dll", "res\\*.res", "sub/deep.txt",
                         # No split point at the start: programDir\lead.dll, programDir\sub\lead.txt.
                         "\\lead.dll", "/sub\\lead.txt"]
                manifest = "6.0\n" + "\n".join(lines) + "\n"
                archives = [("f0_runtime.zip", [("kor1.dll", kesrun.runtime_dll())]),
                            ("f0_main.zip", [("setup.exe", kesrun.setup_exe())])]
                exe = loose_patch(s, archives, manifest=manifest)
                report, events, _ = s.run_to_end(exe)
                self.assertIsNotNone(report, "setup was never started")
                self.assertEqual([], kesrun.boxes(events))
                # The run's own mark (~N) aside.
                copied = sorted(name.lower() for name in report["file"] if not name.startswith("~"))
                self.assertEqual(["a.res", "b.res", "deep.txt", "kor1.dll", "lead.dll", "lead.txt", "patch.inf",
                                  "rooted.txt", "setup.exe", "setup.ini", "x.dll", "zel.ini"], copied)
                self.assertEqual([8, 8, 6], [report["file"][n] for n in ("lead.dll", "lead.txt", "rooted.txt")])
            finally:
                os.remove(os.path.join(drive_c, on_c))

    def test_bootstrap_in_the_root_of_a_drive(self):
        with Scenario("layout-root", private_prefix=True) as s:
            drive = os.path.join(s.root, "drive")
            os.makedirs(drive)
            os.symlink(drive, os.path.join(s.prefix, "dosdevices", "m:"))
            exe = loose_patch(s, [("f0_main.zip", [("setup.exe", kesrun.setup_exe())])],
                              manifest=None)
            name = os.path.basename(exe)
            os.rename(exe, os.path.join(drive, name))
            os.rename(os.path.join(s.root, "medium", "f0_main.zip"),
                      os.path.join(drive, "f0_main.zip"))
            run = s.start_windows_path("M:\\" + name)
            report = run.wait_report()
            run.end_setup()
            run.wait()
            self.assertIsNotNone(report)
            self.assertEqual(b"[source]\r\npath=M:\\\r\n[share]\r\nload=0\r\n", report["setup.ini"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
