"""What the user is told when a run cannot go on: each case is a whole run
of the bootstrap under Wine, and each ends with the work directory and the
lock file gone."""

import os
import struct
import subprocess
import sys
import unittest
import zipfile

import kesrun
from kesrun import Scenario, loose_patch, make_zip, standard_archives, win, write

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zip"))
from make_fixtures import central_records  # noqa: E402

DISK_FULL = "The temporary drive %s is full. Program aborted."
NO_PRODUCT = "As no Kestrava 6.0 was found on your system, this patch cannot be installed."
NO_NAME = "Could not create a temporary directory!\n\nProgram aborted."


def damaged(volume):
    """The lines that follow an unpack failure in big mode: the volume file that
    holds the bytes at fault, and the container's closing sentence."""
    return ("\nfile damaged '%s'\n\nerror: One or more files are missing or damaged! "
            "Please ensure that all necessary files are present." % win(volume))


class Messages(unittest.TestCase):
    def run_patch(self, s, exe, **kw):
        report, events, run = s.run_to_end(exe, **kw)
        return report, events

    def assert_error_box(self, events, text, code):
        boxes = kesrun.boxes(events)
        self.assertEqual(1, len(boxes), boxes)
        self.assertEqual("Setup", boxes[0]["caption"])
        self.assertEqual(text, boxes[0]["text"])
        self.assertEqual("error", boxes[0]["icon"])
        self.assertEqual(code, kesrun.exit_code(events))

    def assert_cleaned(self, s):
        self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")
        self.assertFalse(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))

    def test_payload_larger_than_the_free_space(self):
        with Scenario("msg-103") as s:
            huge = os.path.join(s.root, "medium", "f0_huge.zip")
            exe = loose_patch(s, standard_archives(), manifest=None)
            make_zip(huge, [("part%02d.bin" % i, b"x") for i in range(40)])
            kesrun.declare_sizes(huge, 0xFFFFFFFF)  # 40 x 4 GiB listed
            report, events = self.run_patch(s, exe)
            self.assertIsNone(report, "setup was started")
            self.assert_error_box(events, DISK_FULL % "Z:", 6)
            self.assert_cleaned(s)

    def test_free_space_exactly_enough_passes_one_kilobyte_more_fails(self):
        with Scenario("msg-103-tmpfs", private_prefix=True) as s:
            drive = os.path.join(s.root, "small")
            os.makedirs(drive)
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", drive],
                                     stderr=subprocess.DEVNULL).returncode == 0
            if not mounted:
                self.skipTest("no tmpfs can be mounted here")
            try:
                os.symlink(drive, os.path.join(s.prefix, "dosdevices", "t:"))
                setup = kesrun.setup_exe()
                # 4096 free kilobytes: the reserve, setup.exe and the padding.
                padding = (4096 - 1024 - -(-len(setup) // 1024)) * 1024
                for extra, started in ((0, True), (1, False)):
                    for name in os.listdir(drive):
                        os.remove(os.path.join(drive, name))
                    exe = loose_patch(s, [("f0_main.zip", [("setup.exe", setup),
                                                           ("pad.bin", b"\0" * (padding + extra))])],
                                      manifest=None)
                    s.workdir = os.path.join(drive, "sv1.tmp")
                    report, events = self.run_patch(s, exe, env={"TMP": "T:\\"})
                    self.assertEqual(started, report is not None, extra)
                    if not started:
                        self.assert_error_box(events, DISK_FULL % "T:", 6)
                    self.assertFalse(os.path.exists(s.workdir))
            finally:
                s.close_prefix()
                subprocess.run(["umount", "-l", drive])

    def test_no_product_found(self):
        cases = {
            "no registry": dict(registry=False),
            "no key": dict(registry="[Versions]\n5.2=file:///C:/old\n[Other]\n6.0=file:///C:/x\n"),
            "no runtime library": dict(archives=[("f0_main.zip",
                                                  [("setup.exe", kesrun.setup_exe())])]),
            "no program directory": dict(program=False),
            "no key in the manifest": dict(manifest=";;\nx.dll\n"),
        }
        for name, case in cases.items():
            with self.subTest(name), Scenario("msg-116") as s:
                exe = loose_patch(s, case.get("archives", standard_archives()),
                                  manifest=case.get("manifest", "6.0\nx.dll\n"))
                registry = case.get("registry")
                root = s.install_product({"x.dll": b"x"},
                                         registry=registry if isinstance(registry, str) else None)
                if registry is False:
                    s.remove_registry()
                if case.get("program") is False:
                    os.rename(os.path.join(root, "program"), os.path.join(root, "programs"))
                report, events = self.run_patch(s, exe)
                s.remove_registry()
                self.assertIsNone(report, "setup was started")
                self.assert_error_box(events, NO_PRODUCT, 8)
                self.assert_cleaned(s)

    def test_runs_that_cannot_go_on_to_setup_say_why(self):
        # Setup that cannot be started, and a kesinfo.inf without a usable
        # source path: an error box names the file, and the run ends.
        runtime = ("f0_runtime.zip", [("kor1.dll", kesrun.runtime_dll())])
        cases = {
            "no setup.exe": dict(archives=[runtime, ("f0_main.zip", [("readme.txt", b"r")])], code=10,
                                 text=lambda s, root: "Could not start `%s\\setup.exe'" % win(s.workdir)),
            "setup.exe that is no program": dict(
                archives=[runtime, ("f0_main.zip", [("setup.exe", b"")])], code=10,
                text=lambda s, root: "Could not start `%s\\setup.exe'" % win(s.workdir)),
            "no usable SourcePath": dict(
                kesinfo='[x]\nSourcePath=""\n', code=9,
                text=lambda s, root: "Could not read `%s\\kesinfo.inf'" % win(root)),
            "SourcePath without closing quote": dict(
                kesinfo='SourcePath="c:\\kes\n', code=9,
                text=lambda s, root: "Could not read `%s\\kesinfo.inf'" % win(root)),
        }
        for name, case in cases.items():
            with self.subTest(name), Scenario("msg-cannot") as s:
                exe = loose_patch(s, case.get("archives", standard_archives()))
                root = s.install_product({"x.dll": b"x"}, kesinfo=case.get("kesinfo"))
                run = s.start(exe, timeout_ms=30000, hold_setup=False)
                events = run.wait(60)
                s.remove_registry()
                self.assertEqual([], [e for e in events if e["event"] == "timeout"],
                                 "the run did not end")
                self.assert_error_box(events, case["text"](s, root) + "! Program aborted.", case["code"])
                self.assertFalse(os.path.exists(run.report_path), "setup was started")
                self.assert_cleaned(s)

    def test_unreadable_installed_file_is_reported_and_the_run_goes_on(self):
        with Scenario("msg-113") as s:
            exe = loose_patch(s, standard_archives(), manifest="6.0\nx.dll\ny.dll\n")
            root = s.install_product({"x.dll": b"x", "y.dll": b"y"})
            source = os.path.join(root, "program", "x.dll")
            until = os.path.join(s.root, "unlock")
            # Another program holds x.dll open for no one else.
            locker = subprocess.Popen(
                ["wine", os.path.join(kesrun.STANDINS, "setup.exe"),
                 "--lock", win(source) + "|" + win(until)], env=s.env,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                s.wait_locked(source)
                report, events = self.run_patch(s, exe)
            finally:
                write(until, b"")
                locker.wait(30)
            s.remove_registry()
            boxes = kesrun.boxes(events)
            self.assertEqual(1, len(boxes), boxes)
            self.assertEqual("Setup", boxes[0]["caption"])
            self.assertEqual("Cannot open the file:\n" + win(source), boxes[0]["text"])
            self.assertEqual("information", boxes[0]["icon"])
            self.assertIsNotNone(report, "the run did not go on to setup")
            self.assertEqual(1, report["file"]["y.dll"])
            self.assertEqual(0, report["file"].get("x.dll"))  # the empty copy stays
            self.assert_cleaned(s)

    def test_work_directory_cannot_be_created(self):
        with Scenario("msg-108") as s:
            exe = loose_patch(s, standard_archives(), manifest=None)
            os.symlink("/nonexistent/dir", s.workdir)  # not there, and not to be made
            report, events = self.run_patch(s, exe)
            self.assertIsNone(report)
            self.assert_error_box(events, "Could not create temporary directory `" +
                                  win(s.workdir) + "'! Program aborted.", 4)
            self.assertFalse(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))
            os.remove(s.workdir)

    def test_no_free_work_directory_name(self):
        with Scenario("msg-111") as s:
            exe = loose_patch(s, standard_archives(), manifest=None)
            digits = "0123456789abcdefghijklmnop"
            for n in range(1, 17576):
                name, m = "", n
                while m:
                    name, m = digits[m % 26] + name, m // 26
                open(os.path.join(s.tmp, "sv%s.tmp" % name), "w").close()
            report, events = self.run_patch(s, exe)
            self.assertIsNone(report)
            self.assert_error_box(events, NO_NAME, 3)
            # No work directory was made; the lock file goes all the same.
            self.assertFalse(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))

    def test_damaged_archives_stop_before_setup(self):
        def stored_byte_changed(data):
            data[30 + len("data.bin") + 100] ^= 0xFF  # the CRC fails

        def points_at_another_entry(data):
            # data.bin's record gets readme.txt's local header.
            r = central_records(bytes(data))[0]
            struct.pack_into("<I", data, r[2][0] + 42, r[1][1])

        def declares_more_than_its_data(data):
            # Both headers of data.bin say 6000 bytes; the data hold 5000.
            record, local = central_records(bytes(data))[0][2]
            for at in (record + 24, local + 22):
                struct.pack_into("<I", data, at, 6000)

        data_only = [("data.bin", kesrun.noise(5000))]
        three = [("first.txt", b"first"), ("readme.txt", b"read me too"), ("data.bin", kesrun.noise(5000))]
        cases = [(stored_byte_changed, data_only, 0, 103),
                 (points_at_another_entry, three, zipfile.ZIP_DEFLATED, 2),
                 (declares_more_than_its_data, three, zipfile.ZIP_DEFLATED, 2)]
        for damage, entries, method, code in cases:
            with self.subTest(damage.__name__), Scenario("msg-107") as s:
                exe = loose_patch(s, standard_archives(), manifest=None)
                bad = os.path.join(s.root, "medium", "f0_bad.zip")
                make_zip(bad, entries, method=method)
                data = bytearray(kesrun.read(bad))
                damage(data)
                write(bad, bytes(data))
                report, events = self.run_patch(s, exe)
                self.assertIsNone(report, "setup of a damaged payload was started")
                self.assert_error_box(events, "Could not unpack file 'f0_bad.zip'. Program aborted."
                                              "\nErrorcode: %d" % code, 7)
                self.assert_cleaned(s)

    def test_big_mode_runtime_archive_that_fails_early_is_reported(self):
        with Scenario("msg-107-big") as s:
            zips = os.path.join(s.root, "zips")
            runtime = os.path.join(zips, "r.zip")
            make_zip(runtime, [("kor1.dll", kesrun.noise(5000))], method=0)
            data = bytearray(kesrun.read(runtime))
            data[30 + len("kor1.dll") + 100] ^= 0xFF
            main = kesrun.read(make_zip(os.path.join(zips, "m.zip"),
                                        [("setup.exe", kesrun.setup_exe()),
                                         ("pad.bin", kesrun.noise(300000))]))
            exe, _ = kesrun.big_bootstrap(os.path.join(s.root, "medium"), s.unique("bigbad"),
                                          [("f0_runtime.zip", bytes(data)), ("f0_main.zip", main)],
                                          kesrun.unloader_image(), volumes=2)
            report, events = self.run_patch(s, exe)
            self.assertIsNone(report, "setup of a half-unpacked payload was started")
            # The damaged bytes lie in volume 0.
            self.assert_error_box(events, "Could not unpack file 'f0_runtime.zip'. Program aborted."
                                          "\nErrorcode: 103" + damaged(exe), -1)
            self.assert_cleaned(s)

    def test_runtime_archive_that_cannot_be_unpacked_at_once_stops_before_the_product_check(self):
        """The runtime library's archive is unpacked while the payload is sized, before
        the installed product is looked for through that library: when that unpacking
        fails, the run stops with its result, never with "no product" (116) for a
        library that was left out or damaged."""
        def method_differs(data):
            data[8] = 8  # the local header says deflated, the record stored

        def image_damaged(data):
            data[30 + len("kor1.dll")] ^= 0xFF  # the first byte of the library: no image

        main = [("setup.exe", kesrun.setup_exe())]
        for big in (False, True):
            for damage, code in ((method_differs, 2), (image_damaged, 103)):
                with self.subTest(damage.__name__, big=big), Scenario("msg-107-runtime") as s:
                    zips = os.path.join(s.root, "zips")
                    runtime = make_zip(os.path.join(zips, "f0_runtime.zip"),
                                       [("kor1.dll", kesrun.runtime_dll())], method=0)
                    data = bytearray(kesrun.read(runtime))
                    damage(data)
                    if big:
                        exe, _ = kesrun.big_bootstrap(
                            os.path.join(s.root, "medium"), s.unique("bigrt"),
                            [("patch.inf", b"6.0\r\nx.dll\r\n"), ("f0_runtime.zip", bytes(data)),
                             ("f0_main.zip", kesrun.read(make_zip(os.path.join(zips, "m.zip"), main)))],
                            kesrun.unloader_image(), volumes=1)
                    else:
                        exe = loose_patch(s, [("f0_main.zip", main)])
                        write(os.path.join(s.root, "medium", "f0_runtime.zip"), bytes(data))
                    s.install_product({"x.dll": b"x"})
                    report, events = self.run_patch(s, exe)
                    s.remove_registry()
                    self.assertIsNone(report, "setup was started")
                    self.assert_error_box(events, "Could not unpack file 'f0_runtime.zip'. Program aborted."
                                                  "\nErrorcode: %d" % code + (damaged(exe) if big else ""),
                                          -1 if big else 7)
                    self.assert_cleaned(s)


if __name__ == "__main__":
    unittest.main(verbosity=2)
