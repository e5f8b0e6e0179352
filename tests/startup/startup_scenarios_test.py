"""Start-up of the bootstrap under Wine: the refusal of Windows NT 3.51, the
splash window, the lock file in the temporary base, the arguments and the
two marker fields.

bootstrap.exe is run as built. startprobe.exe is the same WinMain and
start-up with a stand-in for the two mode commands, which reports the state
that start-up left behind (probe.txt) and shows a box while the splash
window stays on the screen."""

import os
import re
import shutil
import subprocess
import unittest
import zipfile
import zlib

import winebench
from winebench import BenchTest, bin_path, run, win_path

BOOTSTRAP = bin_path("bootstrap.exe")
UNLOADER = bin_path("unloader.exe")
PROBE = bin_path("startprobe.exe")
# The host build's packaging tool makes big-mode files (scripts/build.sh
# builds the host preset before the tests run).
PATCHPACK = os.environ.get("KES_PATCHPACK") or os.path.join(winebench.SOURCE, "build", "host", "bin", "patchpack")

WS_POPUP = 0x80000000
WS_VISIBLE = 0x10000000
WS_CAPTION = 0x00C00000
WS_BORDER = 0x00800000
WS_DLGFRAME = 0x00400000
WS_SYSMENU = 0x00080000
WS_THICKFRAME = 0x00040000
WS_EX_TOOLWINDOW = 0x00000080
FRAME_STYLES = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME


def patch_markers(path, unload=None, bigfile=None):
    """Writes values over the start of the marker fields of a program copy."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for tag, value in ((b"UNLOAD:", unload), (b"BIGFILE:", bigfile)):
        if value is None:
            continue
        assert data.count(tag) == 1, tag
        at = data.index(tag) + len(tag)
        value = value.encode()
        assert len(value) <= 15
        data[at:at + len(value)] = value
    with open(path, "wb") as f:
        f.write(bytes(data))


class StartupTest(BenchTest):
    def setUp(self):
        super().setUp()
        # The scratch directories are long, and some tests make deeper bases
        # inside: the temporary base of a test lies on C:.
        self.temp_win = "C:\\kestmp\\%08x" % (zlib.crc32(self.id().encode()))
        self.temp = winebench.unix_path(self.temp_win)
        shutil.rmtree(self.temp, ignore_errors=True)
        os.makedirs(self.temp)
        self.addCleanup(shutil.rmtree, self.temp, True)

    def probe(self, name, raw_args="", unload=None, bigfile=None, env=None, unset=(), version="win95", code=0,
              **kwargs):
        """Runs a copy of the probe; returns (result, report dict or None)."""
        exe = self.program(PROBE, name)
        patch_markers(exe, unload, bigfile)
        report = os.path.join(self.scratch, "probe.txt")
        if os.path.exists(report):
            os.remove(report)
        env = dict(env or {})
        if "TMP" not in env and "TMP" not in unset:
            env["TMP"] = self.temp_win
        result = run(exe, raw_args=raw_args, env=env, unset=unset, version=version, cwd=self.scratch, timeout=30,
                     **kwargs)
        self.assertFalse(result.timed_out, result.describe())
        self.assertEqual(result.exit_code, code, result.describe())
        if not os.path.exists(report):
            return result, None
        values = {}
        with open(report, "rb") as f:
            for line in f.read().decode("latin-1").split("\n"):
                if "=" in line:
                    key, value = line.split("=", 1)
                    values[key] = value
        return result, values


class Refusal(StartupTest):
    def test_nt351_gets_the_error_box_before_the_window_shows(self):
        exe = self.program(BOOTSTRAP, "refuse351")
        result = run(exe, env={"TMP": self.temp_win}, version="nt351", cwd=self.scratch, timeout=30)
        self.assertEqual(result.exit_code, 0, result.describe())
        self.assertEqual(len(result.msgboxes), 1, result.describe())
        box = result.msgboxes[0]
        self.assertEqual(box["text"], "This version of the operating system is not supported.")
        self.assertEqual(box["caption"], "Setup")
        self.assertEqual(box["icon"], "error")
        self.assertEqual(box["buttons"], ["OK"])
        self.assertEqual(box["owner_class"], "SetupWClass")
        self.assertFalse(box["owner_visible"])
        # The lock file, taken after the box, goes as the run ends.
        self.assertFalse(os.path.exists(os.path.join(self.temp, "__loader.tmp")))

    def test_nt351_handles_no_mode_command(self):
        result, report = self.probe("refuse351probe", version="nt351")
        self.assertEqual([b["text"] for b in result.msgboxes],
                         ["This version of the operating system is not supported."])
        self.assertIsNone(report, "a mode command was handled")

    def test_other_versions_are_not_refused(self):
        for n, version in enumerate(["win95", "win98", "nt40", "win2k", "winxp"]):
            with self.subTest(version=version):
                result, report = self.probe("accept%d" % n, version=version)
                self.assertIsNotNone(report, result.describe())
                self.assertEqual(report["mode"], "100")


class SplashWindow(StartupTest):
    def test_window_class_size_position_and_styles(self):
        # The probe keeps the window on the screen long enough to be seen: the
        # bootstrap itself, with no payload, closes it again within moments.
        result, report = self.probe("splash1", env={"KES_PROBE_LINGER_MS": "500"})
        self.assertIsNotNone(report)
        self.check_window(result)

    def check_window(self, result):
        w = result.window("SetupWClass")
        cx, cy = result.screen
        left, top = (cx - 262) // 2, (cy - 47) // 2
        self.assertEqual(w["rect"], [left, top, left + 262, top + 47])
        self.assertEqual(w["client"], [256, 41])
        self.assertEqual(w["caption"], "")
        self.assertEqual(w["style"] & (FRAME_STYLES | WS_VISIBLE), WS_POPUP | WS_DLGFRAME | WS_VISIBLE)
        self.assertEqual(w["exstyle"] & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW)
        self.assertIsNone(w["owner_class"])

    def test_first_paint_shows_the_icon_and_an_empty_black_frame(self):
        # Client 256 x 41: the frame runs from x 44 to 245 and y 13 to 26.
        frame = [(44, 13), (245, 13), (44, 26), (245, 26), (144, 13), (144, 26), (44, 20), (245, 20)]
        interior = [(45, 14), (144, 20), (244, 25)]
        outside = [(43, 20), (246, 20), (144, 12), (144, 27)]
        icon = [(5 + 6, 5 + 2), (5 + 7, 5 + 3), (5 + 0, 5 + 0)]  # black edge, white page, transparent
        background = [(250, 2)]
        points = frame + interior + outside + icon + background
        # Pixels are read off the screen: other tests' splash windows, centred
        # at the same place on the shared display, must not cover this one.
        with winebench.PrivateBench(self.scratch):
            result, report = self.probe("splashframe", pixels={"SetupWClass": points},
                                        env={"KES_PROBE_LINGER_MS": "2500"})
        self.assertIsNotNone(report)
        self.check_window(result)
        # The samples taken before the probe's box covers the window; the
        # first one that shows the icon and the frame (a loaded display can
        # lag behind the program) must show nothing else: no band yet.
        box = min(e["t"] for e in result.windows("#32770"))
        samples = [dict(zip(points, e["colors"])) for e in result.pixels("SetupWClass") if e["t"] < box]
        painted = [c for c in samples if c[icon[1]] == "FFFFFF" and all(c[p] == "000000" for p in frame)]
        self.assertTrue(painted, result.describe())
        colours = painted[0]
        face = colours[background[0]]
        self.assertNotEqual(face, "000000")
        for p in frame:
            self.assertEqual(colours[p], "000000", p)
        for p in interior + outside:
            self.assertEqual(colours[p], face, p)
        self.assertEqual(colours[icon[0]], "000000")
        self.assertEqual(colours[icon[1]], "FFFFFF")
        self.assertEqual(colours[icon[2]], face)
        self.assertEqual(report["mainwindow"], "1")


class Messages(StartupTest):
    CASES = [
        ("error-id:117", "Could not create a file in `", "error"),
        ("error-id:111", "Could not create a temporary directory!\n\nProgram aborted.", "error"),
        ("error-id:116", "As no Kestrava 6.0 was found on your system, this patch cannot be installed.", "error"),
        ("error-id:115", "This version of the operating system is not supported.", "error"),
        ("error-text:", "", "error"),
        ("error-text:ERROR: could not change directory (d:\\out)", "ERROR: could not change directory (d:\\out)",
         "error"),
        ("compose:108:109:c:\\temp\\sv1.tmp", "Could not create temporary directory `c:\\temp\\sv1.tmp'! Program aborted.",
         "error"),
        ("compose:108:110:c:\\temp\\sv1.tmp", "Could not create temporary directory `c:\\temp\\sv1.tmp'! Program aborted.",
         "error"),
        ("compose:113:0:c:\\kes\\a.dll", "Cannot open the file:\nc:\\kes\\a.dll", "error"),
        # The helper cannot make out the icon of a box this wide.
        ("compose:108:109:c:\\" + "p" * 400, ("Could not create temporary directory `c:\\" + "p" * 400)[:251], None),
        (None, "probe", "information"),
    ]

    def test_boxes_are_captioned_setup_owned_by_the_splash_window_and_close_it(self):
        for n, (box, text, icon) in enumerate(self.CASES):
            with self.subTest(box=box):
                env = {"KES_PROBE_BOX": box} if box is not None else {}
                result, report = self.probe("box%d" % n, env=env)
                self.assertIsNotNone(report, result.describe())
                self.assertEqual(len(result.msgboxes), 1, result.describe())
                shown = result.msgboxes[0]
                self.assertEqual(shown["text"], text)
                self.assertEqual(shown["caption"], "Setup")
                if icon:
                    self.assertEqual(shown["icon"], icon)
                self.assertEqual(shown["buttons"], ["OK"])
                self.assertEqual(shown["owner_class"], "SetupWClass")
                self.assertTrue(shown["owner_visible"])
                # The window closes behind the box: the run ends with exit code 0.
                self.assertEqual(result.exit_code, 0)
                self.assertTrue(any(e["event"] == "destroyed" and e["class"] == "SetupWClass"
                                    for e in result.events))


class ProgressBar(StartupTest):
    # The band runs from x 45 to 244 of the client, two pixels a percent.
    END, MIDDLE = (243, 20), (100, 20)

    def test_bar_is_drawn_full_before_the_window_hides(self):
        """A loose patch of 6 MiB in eleven files: once the unpacking is done, the
        last picture of the window before it hides shows the band whole."""
        medium = os.path.join(self.scratch, "medium")
        os.makedirs(medium)
        exe = self.program(BOOTSTRAP, os.path.join("medium", "barpatch"))
        with open(bin_path(os.path.join("standins", "setup.exe")), "rb") as f:
            entries = [("setup.exe", f.read())]
        entries += [("data%02d.bin" % i, os.urandom(640 << 10)) for i in range(10)]
        with zipfile.ZipFile(os.path.join(medium, "f0_main.zip"), "w", zipfile.ZIP_STORED) as z:
            for name, data in entries:
                z.writestr(name, data)
        tmp = os.path.join(self.scratch, "bartmp")
        os.makedirs(tmp)
        # Pixels are read off the screen: a display of its own.
        with winebench.PrivateBench(self.scratch):
            result = run(exe, env={"TMP": win_path(tmp)}, version="win2k", cwd=self.scratch, timeout=60,
                         pixels={"SetupWClass": [self.END, self.MIDDLE]}, helper_options=["--poll", "1"])
        self.assertEqual(result.exit_code, 0, result.describe())
        shown = [dict(zip([self.END, self.MIDDLE], e["colors"])) for e in result.pixels("SetupWClass")]
        seen = [(e["t"], e["event"], e.get("colors"), e.get("visible")) for e in result.events
                if e["event"] in ("pixels", "window")]
        self.assertTrue(shown, result.describe())
        self.assertEqual(shown[-1][self.MIDDLE], "000080", seen)
        self.assertEqual(shown[-1][self.END], "000080", seen)
        self.assertEqual(os.listdir(tmp), [])


class LockFile(StartupTest):
    def test_lock_file_lies_in_the_temporary_base(self):
        drive_c = winebench.unix_path("C:\\")
        os.makedirs(os.path.join(drive_c, "temp"), exist_ok=True)
        for n, (base, expected) in enumerate([("c:\\", "c:\\__loader.tmp"),
                                              ("c:\\temp", "c:\\temp\\__loader.tmp")]):
            with self.subTest(base=base):
                unix_lock = winebench.unix_path(expected)
                if os.path.exists(unix_lock):
                    os.remove(unix_lock)
                try:
                    result, report = self.probe("lock%d" % n, env={"TMP": base})
                    self.assertEqual(report["lock"], expected)
                    self.assertEqual(report["lockheld"], "1")
                    self.assertEqual(report["lockfile"], "1")
                    # No work directory was made; the lock file goes all the same.
                    self.assertFalse(os.path.exists(unix_lock))
                    exe = self.program(BOOTSTRAP, "lockreal%d" % n)
                    # Refused on NT 3.51, the real program takes the lock file
                    # and removes it again.
                    result = run(exe, env={"TMP": base, "WINEDEBUG": "+file"}, version="nt351",
                                 cwd=self.scratch, timeout=30)
                    self.assertEqual(result.exit_code, 0)
                    self.assertEqual(len(result.msgboxes), 1)
                    self.assertIn("__loader.tmp", result.stderr.lower(), "no lock file was taken")
                    self.assertFalse(os.path.exists(unix_lock))
                finally:
                    if os.path.exists(unix_lock):
                        os.remove(unix_lock)

    def test_lock_file_in_a_long_temporary_base(self):
        # Longer than OpenFile's 127 characters: the lock is taken all the same.
        deep = os.path.join(self.temp, "d" * 60, "e" * 60)
        os.makedirs(deep)
        base = self.temp_win + "\\" + "d" * 60 + "\\" + "e" * 60
        result, report = self.probe("locklong", env={"TMP": base})
        self.assertIsNotNone(report, "no mode command was handled")
        self.assertEqual([b["text"] for b in result.msgboxes], ["probe"])
        self.assertEqual(report["lock"], base + "\\__loader.tmp")
        self.assertGreater(len(report["lock"]), 127)
        self.assertEqual(report["lockheld"], "1")
        self.assertEqual(report["lockfile"], "1")

    def test_lock_file_that_cannot_be_created_is_reported(self):
        def directory_in_its_place(path):
            os.makedirs(os.path.join(path, "__loader.tmp"))
            return True

        def read_only(path):
            os.makedirs(path)
            return subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", path],
                                  stderr=subprocess.DEVNULL).returncode == 0

        cases = [("a directory in its place", "dirlock", directory_in_its_place),
                 ("a read-only temporary directory", "rolock", read_only)]
        for name, stem, make in cases:
            with self.subTest(name):
                base = os.path.join(self.temp, stem)
                made = make(base)
                before = os.listdir(base)
                if not made:
                    self.skipTest("no read-only file system can be mounted here")
                try:
                    base_win = self.temp_win + "\\" + stem
                    text = "Could not create a file in `%s'! Program aborted." % base_win
                    # The start-up itself: the box, and no mode command after it.
                    result, report = self.probe(stem + "probe", env={"TMP": base_win}, code=2)
                    self.assertIsNone(report, "the mode command was handled")
                    self.assert_lock_box(result, text)
                    # The real program: the box, then nothing more.
                    exe = self.program(BOOTSTRAP, stem + "real")
                    result = run(exe, env={"TMP": base_win}, version="win95", cwd=self.scratch, timeout=30)
                    self.assertFalse(result.timed_out, result.describe())
                    self.assertEqual(result.exit_code, 2)
                    self.assert_lock_box(result, text)
                    self.assertEqual(os.listdir(base), before, "a work directory was made")
                    # Refused on NT 3.51, the run is ending already: its own box alone.
                    # A second box would close with the window at once, often
                    # before the helper sees it: Wine's trace counts every box made.
                    exe = self.program(BOOTSTRAP, stem + "nt351")
                    result = run(exe, env={"TMP": base_win, "WINEDEBUG": "+msgbox"}, version="nt351",
                                 cwd=self.scratch, timeout=30)
                    self.assertFalse(result.timed_out, result.describe())
                    self.assertEqual(result.exit_code, 0)
                    made = re.findall(r"msgbox:MSGBOX_OnInit L\"(.*)\"", result.stderr)
                    self.assertEqual(made, ["This version of the operating system is not supported."], result.describe())
                    self.assertEqual(os.listdir(base), before)
                finally:
                    subprocess.run(["umount", "-l", base], stderr=subprocess.DEVNULL)

    def assert_lock_box(self, result, text):
        self.assertEqual(len(result.msgboxes), 1, result.describe())
        box = result.msgboxes[0]
        self.assertEqual(box["text"], text)
        self.assertEqual(box["caption"], "Setup")
        self.assertEqual(box["icon"], "error")
        self.assertEqual(box["owner_class"], "SetupWClass")

    def test_temporary_base_from_drive_letters(self):
        d = os.path.join(self.scratch, "drive_d")
        e = os.path.join(self.scratch, "drive_e")
        os.makedirs(os.path.join(d, "temp"))
        os.makedirs(os.path.join(d, "work"))
        os.makedirs(e)
        winebench.map_drive("d", d)
        winebench.map_drive("e", e)
        winebench.unmap_drive("q")
        windows = None
        try:
            cases = [
                ({"TMP": "d:\\temp\\", "TEMP": "e:\\"}, "d:\\__loader.tmp"),   # trailing separator: drive root
                ({"TEMP": "  d:\\work"}, "d:\\work\\__loader.tmp"),            # blanks trimmed
                ({"TMP": "e:\\nowhere"}, "e:\\__loader.tmp"),                   # missing directory: drive root
                ({"TMP": "q:\\nowhere", "TEMP": "e:\\"}, None),                # missing drive: Windows directory
            ]
            for n, (env, expected) in enumerate(cases):
                with self.subTest(env=env):
                    unset = [name for name in ("TMP", "TEMP") if name not in env]
                    result, report = self.probe("drivebase%d" % n, env=env, unset=unset)
                    if expected is None:
                        self.assertTrue(report["lock"].lower().endswith("\\windows\\__loader.tmp"), report["lock"])
                        windows = report["lock"]
                    else:
                        self.assertEqual(report["lock"], expected)
                        self.assertEqual(report["lockfile"], "1")
        finally:
            winebench.unmap_drive("d")
            winebench.unmap_drive("e")
            if windows and os.path.exists(winebench.unix_path(windows)):
                os.remove(winebench.unix_path(windows))


class Arguments(StartupTest):
    CASES = [
        ("-extract d:\\out", "1", "d:\\out"),
        ("-extractfoo d:\\out", "1", "d:\\out"),
        ("-extract", "1", ""),
        ("-extract  d:\\out", "1", " d:\\out"),
        ('-extract "d:\\my out"', "1", '"d:\\my out"'),
        ("-EXTRACT d:\\out", "0", ""),
        ("/extract d:\\out", "0", ""),
        ("x -extract d:\\out", "0", ""),
        ("", "0", ""),
    ]

    def test_extract_arguments_in_big_mode(self):
        for n, (args, extract, target) in enumerate(self.CASES):
            with self.subTest(args=args):
                result, report = self.probe("extract%d" % n, raw_args=args, bigfile="4096")
                self.assertEqual(report["mode"], "101")
                self.assertEqual(report["extract"], extract)
                self.assertEqual(report["target"], target)
                self.assertEqual(report["command"], args)

    def test_loose_mode_keeps_extract_as_an_ordinary_argument(self):
        result, report = self.probe("extractloose", raw_args="-extract d:\\out")
        self.assertEqual(report["mode"], "100")
        self.assertEqual(report["command"], "-extract d:\\out")

    def test_command_line_is_kept_whole_up_to_its_capacity(self):
        for n, args in enumerate(['a  "b c"  -x /y', "-extract  d:\\out  ", "x" * 1283]):
            with self.subTest(args=args[:40]):
                result, report = self.probe("command%d" % n, raw_args=args)
                self.assertEqual(report["command"], args)
        result, report = self.probe("commandlong", raw_args="y" * 3000)
        self.assertEqual(report["command"], "y" * 1283)
        result, report = self.probe("targetlong", raw_args="-extract " + "t" * 800, bigfile="1")
        self.assertEqual(report["target"], "t" * 519)

    def test_module_path_is_the_programs_own_file(self):
        result, report = self.probe("module1")
        self.assertEqual(report["module"].lower(), win_path(os.path.join(self.scratch, "module1.exe")).lower())


class Markers(StartupTest):
    CASES = [
        # UNLOAD field, BIGFILE field, unloaderOffset, containerOffset, mode
        (None, None, 0, 0, 100),
        ("176128", None, 176128, 0, 100),
        ("000123", None, 123, 0, 100),           # leading zeros: decimal
        ("12x45", None, 12, 0, 100),             # cut at the first x
        ("x12345", "200000", 0, 200000, 101),    # unpatched UNLOAD, big mode all the same
        ("176128", "000456789", 176128, 456789, 101),
        ("176128", "0", 176128, 0, 100),
        ("999999999999999", "2147483647", (999999999999999 & 0xFFFFFFFF) - (1 << 32)
         if (999999999999999 & 0xFFFFFFFF) >= (1 << 31) else 999999999999999 & 0xFFFFFFFF, 2147483647, 101),
    ]

    def test_marker_fields_choose_offsets_and_mode(self):
        for n, (unload, bigfile, unloader, container, mode) in enumerate(self.CASES):
            with self.subTest(unload=unload, bigfile=bigfile):
                result, report = self.probe("marker%d" % n, unload=unload, bigfile=bigfile)
                self.assertEqual(int(report["unloader"]), unloader)
                self.assertEqual(int(report["container"]), container)
                self.assertEqual(int(report["mode"]), mode)


class RealProgram(StartupTest):
    """The marker fields and the arguments as the built bootstrap acts on them."""

    def run_copy(self, exe, raw_args="", cwd=None):
        result = run(exe, raw_args=raw_args, env={"TMP": self.temp_win}, version="win95",
                     cwd=cwd or self.scratch, timeout=30)
        self.assertFalse(result.timed_out, result.describe())
        return result

    def test_bigfile_value_selects_big_mode(self):
        # No container at the offset: big mode reports it and exits with -1.
        # Loose mode finds no payload beside the program, so no setup.exe.
        no_setup = "Could not start `%s\\sv1.tmp\\setup.exe'! Program aborted." % self.temp_win
        for n, (unload, bigfile, big) in enumerate([(None, None, False), ("176128", None, False),
                                                     (None, "0", False), (None, "999999", True),
                                                     ("x12", "000999999", True), ("176128", "999999", True)]):
            with self.subTest(unload=unload, bigfile=bigfile):
                exe = self.program(BOOTSTRAP, "realmarker%d" % n)
                patch_markers(exe, unload, bigfile)
                result = self.run_copy(exe)
                self.assertEqual(len(result.msgboxes), 1, result.describe())
                self.assertEqual(result.msgboxes[0]["caption"], "Setup")
                if big:
                    self.assertEqual(result.exit_code, -1, result.describe())
                    self.assertNotEqual(result.msgboxes[0]["text"], no_setup)
                else:
                    self.assertEqual(result.exit_code, 10, result.describe())
                    self.assertEqual(result.msgboxes[0]["text"], no_setup)

    @unittest.skipUnless(os.path.exists(PATCHPACK), "patchpack of the host build is missing")
    def test_extract_arguments_of_a_big_mode_file(self):
        payload = os.path.join(self.scratch, "f0_one.zip")
        with open(payload, "wb") as f:
            f.write(b"entry data")
        big = os.path.join(self.scratch, "bigx.exe")
        subprocess.run([PATCHPACK, "pack", "--bootstrap", BOOTSTRAP, "--unloader", UNLOADER, "--output", big,
                        "--big", "-q", "--force", payload], check=True, stdin=subprocess.DEVNULL, timeout=60)
        out = os.path.join(self.scratch, "out")
        here = os.path.join(self.scratch, "here")
        os.makedirs(here)
        out_win = win_path(out)
        cases = [
            # arguments, box text or None, extracted into out
            ("-extract " + out_win, None, True),
            ("-extractfoo " + out_win, None, True),
            ("-extract  " + out_win, "ERROR: could not change directory ( %s)" % out_win, False),
            ('-extract "%s"' % out_win, 'ERROR: could not change directory ("%s")' % out_win, False),
            ("-extract " + out_win + "\\missing", "ERROR: could not change directory (%s\\missing)" % out_win,
             False),
        ]
        for n, (args, box, extracted) in enumerate(cases):
            with self.subTest(args=args):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                exe = self.program(big, "bigx%d" % n)
                result = self.run_copy(exe, raw_args=args)
                if box is None:
                    self.assertEqual(result.exit_code, 0, result.describe())
                    self.assertEqual(result.msgboxes, [])
                else:
                    self.assertEqual(result.exit_code, -1, result.describe())
                    self.assertEqual([b["text"] for b in result.msgboxes], [box])
                self.assertEqual(os.path.exists(os.path.join(out, "f0_one.zip")), extracted)
        # Without a target the entries go to the current directory.
        exe = self.program(big, "bigxhere")
        result = self.run_copy(exe, raw_args="-extract", cwd=here)
        self.assertEqual(result.exit_code, 0, result.describe())
        self.assertTrue(os.path.exists(os.path.join(here, "f0_one.zip")))
        # A program name with letters beyond ASCII, unquoted since it holds no
        # blank, is skipped whole: "-extract" still begins the arguments.
        for n, name in enumerate(["big\u00e9x", "\u00c4bigx", "bigx\u00fc"]):
            with self.subTest(name=name):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                exe = self.program(big, "%s%d" % (name, n))
                result = self.run_copy(exe, raw_args="-extract " + out_win)
                self.assertEqual(result.exit_code, 0, result.describe())
                self.assertEqual(result.msgboxes, [])
                self.assertTrue(os.path.exists(os.path.join(out, "f0_one.zip")), result.describe())
        # Other spellings are ordinary arguments: nothing is extracted.
        for n, args in enumerate(["-EXTRACT " + out_win, "/extract " + out_win, "x -extract " + out_win]):
            with self.subTest(args=args):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                exe = self.program(big, "bigplain%d" % n)
                result = self.run_copy(exe, raw_args=args)
                # An installation run: it unpacks the payload, whose one
                # entry is no archive, and stops there.
                self.assertTrue(result.msgboxes, result.describe())
                self.assertTrue(result.msgboxes[0]["text"].startswith("Could not unpack file 'f0_one.zip'."),
                                result.describe())
                self.assertFalse(os.listdir(out))


if __name__ == "__main__":
    winebench.main()
