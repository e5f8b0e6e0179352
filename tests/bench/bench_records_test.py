"""The test bench reports exactly what a program of known behaviour does:
its window, its message boxes, its pixels, its exit code, held files,
timeouts and the settings it was started with."""

import os
import struct

import winebench
from winebench import BenchTest, bin_path, run, win_path

BENCHPROG = bin_path("benchprog.exe")

WS_POPUP = 0x80000000
WS_VISIBLE = 0x10000000
WS_DLGFRAME = 0x00400000
WS_EX_TOOLWINDOW = 0x00000080


class WindowReport(BenchTest):
    def test_window_class_geometry_styles_pixels_and_exit_code(self):
        exe = self.program(BENCHPROG, "window1")
        picture = os.path.join(self.scratch, "window.bmp")
        # Pixels and pictures are read off the screen: on the shared display
        # another test's window could cover this one.
        with winebench.PrivateBench(self.scratch):
            result = run(exe, ["window"], timeout=30, pixels={"KesBenchWindow": [(5, 5), (20, 20)]},
                         capture={"KesBenchWindow": picture})
        self.assertFalse(result.timed_out, result.describe())
        self.assertEqual(result.exit_code, -1)
        self.assertEqual(result.helper_rc, 0)
        self.assertEqual(result.screen, (1024, 768))

        w = result.window("KesBenchWindow")
        self.assertEqual(w["caption"], "Bench window")
        self.assertEqual(w["client"], [200, 80])
        # A dialog frame is three pixels wide on every side.
        self.assertEqual(w["rect"], [100, 120, 306, 206])
        self.assertEqual(w["style"] & (WS_POPUP | WS_VISIBLE | WS_DLGFRAME), WS_POPUP | WS_VISIBLE | WS_DLGFRAME)
        self.assertTrue(w["exstyle"] & WS_EX_TOOLWINDOW)
        self.assertIsNone(w["owner_class"])
        self.assertEqual(w["process"], "window1.exe")
        self.assertTrue(any(e["event"] == "destroyed" and e["class"] == "KesBenchWindow" for e in result.events))

        seen = [tuple(e["colors"]) for e in result.pixels("KesBenchWindow")]
        self.assertIn(("204080", "C01010"), seen, result.describe())
        self.assertIn(("204080", "00C000"), seen, result.describe())
        self.assertLess(seen.index(("204080", "C01010")), seen.index(("204080", "00C000")))
        for earlier, later in zip(seen, seen[1:]):
            self.assertNotEqual(earlier, later, "a pixel event without a change")

        # The picture is the window as it last looked: the block turned green.
        self.assertTrue(result.of("captured"))
        with open(picture, "rb") as f:
            data = f.read()
        width, height = struct.unpack("<ii", data[18:26])
        self.assertEqual((width, -height), (206, 86))

        def colour(x, y):  # window coordinates; the client area starts at (3, 3)
            b, g, r = data[54 + 4 * (y * width + x):][:3]
            return "%02X%02X%02X" % (r, g, b)

        self.assertEqual((colour(3 + 5, 3 + 5), colour(3 + 20, 3 + 20)), ("204080", "00C000"))


class MessageBoxReport(BenchTest):
    EXPECTED = [
        ("Bench error", "Bench error text.\nSecond line.", "error", False, ["OK"]),
        ("Bench info", "Bench information text.", "information", True, ["OK"]),
        ("Bench warning", "Bench warning text.", "warning", True, ["OK"]),
        ("Bench question", "Bench question text?", "question", True, ["&Yes", "&No"]),
        ("Bench plain", "", "none", True, ["OK"]),
    ]

    def test_boxes_are_read_and_their_first_button_pressed(self):
        exe = self.program(BENCHPROG, "boxes1")
        result = run(exe, ["boxes"], timeout=40)
        # The program ends with -1 only when every box returned its first button.
        self.assertEqual(result.exit_code, -1, result.describe())
        got = [(b["caption"], b["text"], b["icon"], b["owner_visible"], b["buttons"]) for b in result.msgboxes]
        self.assertEqual(got, self.EXPECTED)
        for box in result.msgboxes:
            self.assertEqual(box["owner_class"], "KesBenchOwner")
            self.assertEqual(box["pressed"], box["buttons"][0])

    def test_box_during_creation_is_seen_before_any_window_is_visible(self):
        exe = self.program(BENCHPROG, "boxes2")
        result = run(exe, ["boxes"], timeout=40)
        first_box = result.events.index(result.msgboxes[0])
        first_visible_owner = result.events.index(result.window("KesBenchOwner", visible=True))
        self.assertLess(first_box, first_visible_owner)

    def test_boxes_stay_for_the_press_delay_and_events_arrive_while_running(self):
        exe = self.program(BENCHPROG, "boxes4")
        live = []
        shots = []

        def watch(event):
            live.append(event)
            if event["event"] == "msgbox" and not shots:
                box = [e for e in live if e["event"] == "window" and e["hwnd"] == event["hwnd"]][-1]
                shots.append((winebench.screenshot(os.path.join(self.scratch, "box.png"), box["rect"]), box["rect"]))

        result = run(exe, ["boxes"], timeout=40, press_delay=0.4, on_event=watch)
        self.assertEqual(result.exit_code, -1, result.describe())
        self.assertEqual(live, result.events)
        times = [b["t"] for b in result.msgboxes]
        self.assertEqual(len(times), 5)
        for earlier, later in zip(times, times[1:]):
            self.assertGreaterEqual(later - earlier, 400)
        path, (left, top, right, bottom) = shots[0]
        with open(path, "rb") as f:
            self.assertEqual(struct.unpack(">II", f.read(24)[16:24]), (right - left, bottom - top))

    def test_unpressed_box_stays_until_the_timeout(self):
        exe = self.program(BENCHPROG, "boxes3")
        result = run(exe, ["boxes"], timeout=3, press=False)
        self.assertTrue(result.timed_out)
        self.assertNotEqual(result.helper_rc, 0)
        self.assertEqual([b["caption"] for b in result.msgboxes], ["Bench error"])
        self.assertIsNone(result.msgboxes[0]["pressed"])
        self.assertIsNotNone(result.exit_code)


class TimeoutReport(BenchTest):
    def test_program_that_never_ends_is_killed_and_reported(self):
        exe = self.program(BENCHPROG, "sleep1")
        result = run(exe, ["sleep"], timeout=2)
        self.assertTrue(result.timed_out)
        self.assertEqual(result.helper_rc, 3)
        timeout = result.of("timeout")[0]
        self.assertGreaterEqual(timeout["t"], 2000)
        self.assertLess(result.of("exit")[0]["t"], 10000)


class HeldFiles(BenchTest):
    def run_delete(self, name, **kwargs):
        exe = self.program(BENCHPROG, name)
        target = os.path.join(self.scratch, "held.dat")
        flag = os.path.join(self.scratch, "release.flag")
        report = os.path.join(self.scratch, "report.txt")
        result = run(exe, ["delete", win_path(target), win_path(flag), win_path(report)], timeout=30, **kwargs)
        self.assertEqual(result.exit_code, 0, result.describe())
        with open(report) as f:
            return result, dict(item.split("=") for item in f.read().split())

    def test_held_file_cannot_be_deleted_until_released(self):
        result, report = self.run_delete(
            "delete1", hold=[os.path.join(self.scratch, "h*.dat")], release_on=os.path.join(self.scratch, "release.flag"))
        # 32: ERROR_SHARING_VIOLATION, as for a running program's file on Windows.
        self.assertEqual(report, {"first": "0", "error": "32", "later": "1", "exists": "0"})
        kinds = [e["event"] for e in result.events if e["event"] in ("held", "released")]
        self.assertEqual(kinds, ["held", "released"])
        self.assertEqual(result.of("held")[0]["path"], win_path(os.path.join(self.scratch, "held.dat")))
        self.assertEqual(result.of("released")[0]["paths"], [win_path(os.path.join(self.scratch, "held.dat"))])

    def test_held_file_is_released_after_the_given_time(self):
        result, report = self.run_delete("delete3", hold=[os.path.join(self.scratch, "held.dat")], release_after=1.5)
        self.assertEqual((report["first"], report["later"]), ("0", "1"))
        held, released = result.of("held")[0], result.of("released")[0]
        self.assertIsNone(released["trigger"])
        self.assertGreaterEqual(released["t"] - held["t"], 1500)

    def test_file_not_held_is_deleted_at_once(self):
        result, report = self.run_delete("delete2")
        self.assertEqual(report["first"], "1")
        self.assertEqual(result.of("held"), [])


class LaunchSettings(BenchTest):
    def echo(self, name, args=(), **kwargs):
        exe = self.program(BENCHPROG, name)
        report = os.path.join(self.scratch, name + ".txt")
        if "raw_args" in kwargs:
            kwargs["raw_args"] = "echo %s %s" % (win_path(report), kwargs["raw_args"])
        else:
            args = ["echo", win_path(report)] + list(args)
        result = run(exe, args, timeout=30, **kwargs)
        self.assertEqual(result.exit_code, 0, result.describe())
        lines = {}
        with open(report, encoding="cp1252") as f:
            for line in f.read().splitlines():
                key, _, value = line.partition("=")
                lines.setdefault(key, []).append(value)
        return lines

    def test_arguments_reach_the_program_unchanged(self):
        args = ["a b", 'q"uote', "back\\slash\\", "", 'tail\\\\"x', "\u00e4"]
        self.assertEqual(self.echo("args1", args)["arg"], args)

    def test_raw_arguments_are_the_text_behind_the_program_name(self):
        report = os.path.join(self.scratch, "args2.txt")
        lines = self.echo("args2", raw_args=' -extract  "d:\\x y"')
        self.assertEqual(lines["winmain"], ['echo %s  -extract  "d:\\x y"' % win_path(report)])

    def test_environment_and_directory(self):
        os.environ["KES_BENCH_GONE"] = "inherited"
        os.environ["KES_BENCH_KEPT"] = "inherited too"
        try:
            lines = self.echo("env1", env={"KES_BENCH_SET": "hello world", "=K:": "K:\\dir"},
                              unset=["kes_bench_gone"], cwd=self.scratch)
        finally:
            del os.environ["KES_BENCH_GONE"], os.environ["KES_BENCH_KEPT"]
        self.assertEqual(lines["KES_BENCH_SET"], ["hello world"])
        self.assertEqual(lines["KES_BENCH_GONE"], ["<unset>"])
        self.assertEqual(lines["KES_BENCH_KEPT"], ["inherited too"])
        self.assertEqual(lines["drive_k"], ["K:\\dir"])  # a drive's current directory
        self.assertEqual(lines["cwd"], [win_path(self.scratch)])

    def test_windows_version_per_program(self):
        for n, (version, reported) in enumerate([("win95", "4.0 9x"), ("win98", "4.10 9x"), ("nt351", "3.51 nt"),
                                                 ("nt40", "4.0 nt"), ("win2k", "5.0 nt")]):
            with self.subTest(version=version):
                self.assertEqual(self.echo("version%d" % n, version=version)["version"], [reported])


class Processes(BenchTest):
    def test_session_end_is_seen_as_a_process_and_stays_in_a_private_bench(self):
        exe = self.program(BENCHPROG, "logoff1")
        report = os.path.join(self.scratch, "logoff.txt")
        shared = os.environ["WINEPREFIX"]
        def ends_session(result):
            commands = [p["command"] for p in result.of("process")]
            return any(c.lower().endswith("wineboot.exe --end-session --shutdown") for c in commands)

        with winebench.PrivateBench(self.scratch):
            self.assertNotEqual(os.environ["WINEPREFIX"], shared)
            # The session-end process lives only moments: on a loaded machine
            # the helper's poll can miss it, so the run gets three chances.
            for _ in range(3):
                result = run(exe, ["logoff", win_path(report)], timeout=30, wait_descendants=True)
                self.assertEqual(result.exit_code, 0, result.describe())
                if ends_session(result):
                    break
        self.assertEqual(os.environ["WINEPREFIX"], shared)
        self.assertTrue(ends_session(result), [p["command"] for p in result.of("process")])


class Paths(BenchTest):
    def test_path_conversion_round_trip(self):
        self.assertEqual(win_path("/tmp/a b/c.txt"), "Z:\\tmp\\a b\\c.txt")
        self.assertEqual(winebench.unix_path("Z:\\tmp\\a b\\c.txt"), "/tmp/a b/c.txt")
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        self.assertEqual(os.path.realpath(winebench.unix_path("C:\\windows")),
                         os.path.realpath(os.path.join(drive_c, "windows")))

    def test_mapped_drive_reaches_the_directory(self):
        winebench.map_drive("q", self.scratch)
        try:
            self.assertEqual(winebench.unix_path("Q:\\x\\y.txt"), os.path.join(self.scratch, "x/y.txt"))
            exe = self.program(BENCHPROG, "drive1")
            result = run(exe, ["echo", "Q:\\report.txt"], timeout=30, cwd="Q:\\")
            self.assertEqual(result.exit_code, 0)
            with open(os.path.join(self.scratch, "report.txt"), encoding="cp1252") as f:
                self.assertIn("cwd=Q:\\", f.read().splitlines())
        finally:
            winebench.unmap_drive("q")
        self.assertRaises(ValueError, winebench.unix_path, "Q:\\x")

    def test_screenshot_is_cropped_to_the_rectangle(self):
        path = winebench.screenshot(os.path.join(self.scratch, "shot.png"), [10, 20, 110, 70])
        with open(path, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", head[16:24]), (100, 50))


if __name__ == "__main__":
    winebench.main()
