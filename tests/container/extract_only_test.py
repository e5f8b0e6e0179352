"""Big-mode bootstrap files made by patchpack, run under Wine with -extract.

Each case packs a bootstrap file with patchpack (host build), starts it
through testhelper.exe and checks what the user sees (message boxes, exit
code) and which files appear where.
"""
import json
import os
import random
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ["KES_BIN"]
SOURCE = os.environ["KES_SOURCE"]
BUILD = os.environ["KES_BUILD"]
WINE_DIR = os.environ["KES_WINE_DIR"]

CLOSING = ("\n\nerror: One or more files are missing! Please ensure that all necessary files "
           "are present.")


def bench_env():
    env = dict(os.environ)
    with open(os.path.join(WINE_DIR, "env")) as f:
        for line in f:
            line = line.strip()
            if line.startswith("export ") and "=" in line:
                key, value = line[len("export "):].split("=", 1)
                env[key] = value.strip('"')
    return env


ENV = bench_env()
PREFIX = ENV["WINEPREFIX"]
UNINSTALLER = os.path.join(PREFIX, "drive_c", "windows", "uinst001.exe")


def win(path):
    """The Windows form of a unix path, through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def find_patchpack():
    for candidate in (os.environ.get("PATCHPACK"), os.path.join(SOURCE, "build", "host", "bin", "patchpack")):
        if candidate and os.path.isfile(candidate):
            return candidate
    raise unittest.SkipTest("patchpack of the host build is missing (cmake --build --preset host)")


def bootstrap_image():
    stripped = os.path.join(BIN, "bootstrap.exe.stripped")
    return stripped if os.path.isfile(stripped) else os.path.join(BIN, "bootstrap.exe")


def run(program, raw_args, cwd, env=(), timeout_ms=30000):
    """Starts program with exactly raw_args as its argument text; returns the events."""
    command = ["wine", os.path.join(BIN, "testhelper.exe"), "--timeout", str(timeout_ms), "--cwd", win(cwd)]
    for item in env:
        command += ["--env", item]
    command += ["--raw-args", raw_args, win(program)]
    p = subprocess.run(command, env=ENV, capture_output=True, text=True, timeout=timeout_ms / 1000 + 60,
                       stdin=subprocess.DEVNULL)
    events = [json.loads(line) for line in p.stdout.splitlines() if line.startswith("{")]
    if not any(e["event"] == "exit" for e in events):
        raise AssertionError(f"no exit event: {p.stdout}\n{p.stderr}")
    return events


def exit_code(events):
    return [e["code"] for e in events if e["event"] == "exit"][-1]


def boxes(events):
    return [e for e in events if e["event"] == "msgbox"]


def listing(directory):
    return sorted(os.listdir(directory))


class ExtractOnlyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.patchpack = find_patchpack()
        cls.unloader = os.path.join(BIN, "standin_unloader.exe")
        rnd = random.Random(5)
        cls.entries = [("f0_setup.zip", bytes(rnd.randrange(256) for _ in range(400000))),
                       ("patch.inf", b"[files]\r\nkestrava.exe\r\n"),
                       ("empty.dat", b""),
                       ("f0_fonts.zip", bytes(rnd.randrange(256) for _ in range(70001)))]

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="extract-", dir=BUILD)
        self.inputs = os.path.join(self.dir, "inputs")
        os.mkdir(self.inputs)
        for name, data in self.entries:
            with open(os.path.join(self.inputs, name), "wb") as f:
                f.write(data)
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def pack(self, output, *options):
        os.makedirs(os.path.dirname(output), exist_ok=True)
        p = subprocess.run([self.patchpack, "pack", "--bootstrap", bootstrap_image(), "--unloader", self.unloader,
                            "-o", output, "--quiet", *options,
                            *[os.path.join(self.inputs, n) for n, _ in self.entries]],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        return output

    def start(self, program, raw_args, cwd):
        return run(program, raw_args, cwd, env=[f"TMP={win(self.tmp)}", f"TEMP={win(self.tmp)}"])

    def assert_extracted(self, directory):
        self.assertEqual(listing(directory), sorted(n for n, _ in self.entries))
        for name, data in self.entries:
            with open(os.path.join(directory, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def assert_nothing_in(self, directory):
        self.assertEqual(listing(directory), [])

    def test_no_target_extracts_into_the_current_directory(self):
        program = self.pack(os.path.join(self.dir, "dist", "patch.exe"), "--big")
        cwd = os.path.join(self.dir, "here")
        os.mkdir(cwd)
        if os.path.exists(UNINSTALLER):
            os.remove(UNINSTALLER)
        events = self.start(program, "-extract", cwd)
        self.assertEqual(exit_code(events), 0, events)
        self.assertEqual(boxes(events), [])
        self.assert_extracted(cwd)
        # No unloader and no work directory; only the lock file stays behind.
        self.assertFalse(os.path.exists(UNINSTALLER))
        self.assertEqual(listing(self.tmp), ["__loader.tmp"])
        self.assertEqual(listing(os.path.dirname(program)), ["patch.exe"])

    def test_existing_target_on_another_drive_becomes_current(self):
        program = self.pack(os.path.join(self.dir, "dist", "patch.exe"), "--big")
        target = os.path.join(self.dir, "target dir")
        os.mkdir(target)
        cwd = os.path.join(PREFIX, "drive_c")  # C:\, so the target switches the drive
        before = listing(cwd)
        events = self.start(program, "-extract " + win(target), cwd)
        self.assertEqual(exit_code(events), 0, events)
        self.assertEqual(boxes(events), [])
        self.assert_extracted(target)
        self.assertEqual(listing(cwd), before)

    def test_targets_that_cannot_be_made_current(self):
        program = self.pack(os.path.join(self.dir, "dist", "patch.exe"), "--big")
        existing = os.path.join(self.dir, "out")
        os.mkdir(existing)
        cases = [
            ("missing directory", win(os.path.join(self.dir, "nothere"))),
            ("two blanks", " " + win(existing)),
            ("quotes", '"' + win(existing) + '"'),
        ]
        for what, target in cases:
            with self.subTest(what=what):
                cwd = os.path.join(self.dir, "cwd-" + what.replace(" ", "-"))
                os.mkdir(cwd)
                events = self.start(program, "-extract " + target, cwd)
                self.assertEqual(exit_code(events), -1, events)
                shown = boxes(events)
                self.assertEqual(len(shown), 1, events)
                self.assertEqual(shown[0]["caption"], "Setup")
                self.assertEqual(shown[0]["text"], f"ERROR: could not change directory ({target})")
                self.assertEqual(shown[0]["icon"], "error")
                self.assert_nothing_in(cwd)
                self.assert_nothing_in(existing)

    def test_missing_third_volume_is_reported_and_nothing_is_written(self):
        dist = os.path.join(self.dir, "dist")
        program = self.pack(os.path.join(dist, "patch-000.exe"), "--volume-size", "180000")
        count = len(listing(dist))
        self.assertGreaterEqual(count, 3)
        third = os.path.join(dist, "patch-002.bin")
        os.remove(third)
        cwd = os.path.join(self.dir, "here")
        os.mkdir(cwd)
        events = self.start(program, "-extract", cwd)
        self.assertEqual(exit_code(events), -1, events)
        shown = boxes(events)
        self.assertEqual(len(shown), 1, events)
        self.assertEqual(shown[0]["caption"], "Setup")
        self.assertEqual(shown[0]["text"], f"\nfile not found '{win(third)}'" + CLOSING)
        self.assert_nothing_in(cwd)

        # The same file under another name looks for setup.exe-000.exe and so on.
        renamed = os.path.join(dist, "setup.exe")
        shutil.copyfile(program, renamed)
        events = self.start(renamed, "-extract", cwd)
        self.assertEqual(exit_code(events), -1, events)
        expected = "".join(f"\nfile not found '{win(renamed)}-{n:03d}.{'exe' if n == 0 else 'bin'}'"
                           for n in range(count))
        self.assertEqual([b["text"] for b in boxes(events)], [expected + CLOSING])
        self.assert_nothing_in(cwd)

    def test_multi_volume_round_trip_gives_every_byte_back(self):
        dist = os.path.join(self.dir, "dist")
        program = self.pack(os.path.join(dist, "my-patch-000.exe"), "--volume-size", "170000")
        self.assertGreaterEqual(len(listing(dist)), 3)
        cwd = os.path.join(self.dir, "here")
        os.mkdir(cwd)
        events = self.start(program, "-extract", cwd)
        self.assertEqual(exit_code(events), 0, events)
        self.assertEqual(boxes(events), [])
        self.assert_extracted(cwd)


if __name__ == "__main__":
    unittest.main()
