"""Big-mode bootstrap files made by patchpack, run under Wine with -extract.

Each case packs a bootstrap file with patchpack (host build), starts it
through the bench and checks what the user sees (message boxes, exit code)
and which files appear where.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import winebench
from winebench import win_path as win

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
from fixtures import read_directory, reseal, swap_files, write_over  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install"))
import kesrun  # noqa: E402  the host build's patchpack and the shipped bootstrap image

CLOSING = ("\n\nerror: One or more files are missing! Please ensure that all necessary files "
           "are present.")
DAMAGED_CLOSING = ("\n\nerror: One or more files are missing or damaged! Please ensure that all necessary "
                   "files are present.")


def records(path):
    """The directory records of volume 0 of a built file."""
    with open(path, "rb") as f:
        return read_directory(f.read())[1]


def cut(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)


def listing(directory):
    return sorted(os.listdir(directory))


def volumes(directory):
    """The volume files of a pack: all it writes but its checksum file."""
    return [n for n in listing(directory) if not n.endswith(".sha256")]


class ExtractOnlyTest(winebench.BenchTest):
    @classmethod
    def setUpClass(cls):
        cls.patchpack = kesrun.host_patchpack()
        cls.unloader = winebench.bin_path("unloader.exe")
        rnd = random.Random(5)
        cls.entries = [("f0_setup.zip", bytes(rnd.randrange(256) for _ in range(400000))),
                       ("patch.inf", b"[files]\r\nkestrava.exe\r\n"),
                       ("empty.dat", b""),
                       ("f0_fonts.zip", bytes(rnd.randrange(256) for _ in range(70001)))]

    def setUp(self):
        super().setUp()
        self.dir = self.scratch
        self.inputs = os.path.join(self.dir, "inputs")
        os.mkdir(self.inputs)
        for name, data in self.entries:
            with open(os.path.join(self.inputs, name), "wb") as f:
                f.write(data)
        # A temporary base of the test's own, outside the folders it lists.
        self.tmp = tempfile.mkdtemp(prefix="t", dir=winebench.WINE_DIR)
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def pack(self, output, *options):
        os.makedirs(os.path.dirname(output), exist_ok=True)
        p = subprocess.run([self.patchpack, "pack", "--bootstrap", kesrun.bootstrap_path(), "--unloader", self.unloader,
                            "-o", output, "--quiet", "--force", *options,
                            *[os.path.join(self.inputs, n) for n, _ in self.entries]],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        return output

    def start(self, program, raw_args, cwd, env=None):
        return winebench.run(program, raw_args=raw_args, cwd=cwd,
                             env={"TMP": win(self.tmp), "TEMP": win(self.tmp), **(env or {})}, timeout=30)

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
        # Whole runs of other tests write uinst001.exe into the shared Windows
        # directory meanwhile: Wine's trace of this run's own file calls tells
        # whether it went near that file.
        result = self.start(program, "-extract", cwd, env={"WINEDEBUG": "+file"})
        self.assertEqual(result.exit_code, 0, result.describe())
        self.assertEqual(result.msgboxes, [])
        self.assert_extracted(cwd)
        # No unloader and no work directory, and the lock file is gone.
        self.assertIn(os.path.basename(program), result.stderr, "no trace of the program's file calls")
        self.assertEqual([], [line for line in result.stderr.splitlines() if "uinst001" in line.lower()])
        self.assertEqual(listing(self.tmp), [])
        self.assertEqual(listing(os.path.dirname(program)), ["patch.exe", "patch.exe.sha256"])

    def test_existing_target_on_another_drive_becomes_current(self):
        program = self.pack(os.path.join(self.dir, "dist", "patch.exe"), "--big")
        target = os.path.join(self.dir, "target dir")
        os.mkdir(target)
        cwd = os.path.join(os.environ["WINEPREFIX"], "drive_c")  # C:\, so the target switches the drive
        before = listing(cwd)
        result = self.start(program, "-extract " + win(target), cwd)
        self.assertEqual(result.exit_code, 0, result.describe())
        self.assertEqual(result.msgboxes, [])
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
            ("too long for the text", win(os.path.join(self.dir, "n" * 240))),
        ]
        for what, target in cases:
            with self.subTest(what=what):
                cwd = os.path.join(self.dir, "cwd-" + what.replace(" ", "-"))
                os.mkdir(cwd)
                result = self.start(program, "-extract " + target, cwd)
                self.assertEqual(result.exit_code, -1, result.describe())
                shown = result.msgboxes
                self.assertEqual(len(shown), 1, result.describe())
                self.assertEqual(shown[0]["caption"], "Setup")
                prefix = "ERROR: could not change directory ("
                # The text holds 255 characters: a long target is cut, the parenthesis stays.
                self.assertEqual(shown[0]["text"], prefix + target[:255 - len(prefix) - 1] + ")")
                if len(target) < 100:  # the helper cannot tell the icon of a box this wide
                    self.assertEqual(shown[0]["icon"], "error")
                self.assert_nothing_in(cwd)
                self.assert_nothing_in(existing)

    def test_missing_third_volume_is_reported_and_nothing_is_written(self):
        dist = os.path.join(self.dir, "dist")
        program = self.pack(os.path.join(dist, "patch-000.exe"), "--volume-size", "180000")
        count = len(volumes(dist))
        self.assertGreaterEqual(count, 3)
        third = os.path.join(dist, "patch-002.bin")
        os.remove(third)
        cwd = os.path.join(self.dir, "here")
        os.mkdir(cwd)
        result = self.start(program, "-extract", cwd)
        self.assertEqual(result.exit_code, -1, result.describe())
        shown = result.msgboxes
        self.assertEqual(len(shown), 1, result.describe())
        self.assertEqual(shown[0]["caption"], "Setup")
        self.assertEqual(shown[0]["text"], f"\nfile not found '{win(third)}'" + CLOSING)
        self.assert_nothing_in(cwd)

        # Big mode without -extract stops in the same way, before any installation.
        result = self.start(program, "", cwd)
        self.assertEqual(result.exit_code, -1, result.describe())
        self.assertEqual([b["text"] for b in result.msgboxes], [f"\nfile not found '{win(third)}'" + CLOSING])
        self.assertEqual(listing(self.tmp), [])

        # The same file under another name looks for setup.exe-000.exe and so on.
        renamed = os.path.join(dist, "setup.exe")
        shutil.copyfile(program, renamed)
        result = self.start(renamed, "-extract", cwd)
        self.assertEqual(result.exit_code, -1, result.describe())
        expected = "".join(f"\nfile not found '{win(renamed)}-{n:03d}.{'exe' if n == 0 else 'bin'}'"
                           for n in range(count))
        self.assertEqual([b["text"] for b in result.msgboxes], [expected + CLOSING])
        self.assert_nothing_in(cwd)

    def test_multi_volume_round_trip_gives_every_byte_back(self):
        dist = os.path.join(self.dir, "dist")
        program = self.pack(os.path.join(dist, "my-patch-000.exe"), "--volume-size", "170000")
        self.assertGreaterEqual(len(volumes(dist)), 3)
        cwd = os.path.join(self.dir, "here")
        os.mkdir(cwd)
        result = self.start(program, "-extract", cwd)
        self.assertEqual(result.exit_code, 0, result.describe())
        self.assertEqual(result.msgboxes, [])
        self.assert_extracted(cwd)

    def test_damaged_payload_is_reported_before_anything_is_unpacked(self):
        """Each damage ends extract-only mode and big mode alike with a box naming what is
        wrong, exit code -1, nothing unpacked and no work directory."""
        def middle_record_claiming_2_31(dist):
            record = records(os.path.join(dist, "patch-000.exe"))[1]
            write_over(os.path.join(dist, "patch-000.exe"), record.at + 4, struct.pack("<I", 1 << 31))

        def record_running_past_the_data(dist):
            entries = records(os.path.join(dist, "patch-000.exe"))
            last = entries[-1]
            write_over(os.path.join(dist, "patch-000.exe"), entries[2].at + 4,
                       struct.pack("<I", last.offset + last.size - entries[2].offset + 1))

        def marker_past_the_end(dist):
            volume0 = os.path.join(dist, "patch-000.exe")
            with open(volume0, "rb") as f:
                at = f.read().find(b"BIGFILE:") + 8
            write_over(volume0, at, b"2000000000")

        def v(n):
            return os.path.join("dist", "patch-%03d.%s" % (n, "exe" if n == 0 else "bin"))

        cases = [
            ("volume 1 cut short", lambda d: cut(os.path.join(d, "patch-001.bin"), 1000),
             [("too short", v(1))]),
            ("volume 1 of zero length", lambda d: cut(os.path.join(d, "patch-001.bin"), 0),
             [("too short", v(1))]),
            # The shorter last volume now in the place of volume 1; volume 1, the
            # last now, is long enough, and its first bytes tell it.
            ("volumes 1 and 2 swapped",
             lambda d: swap_files(os.path.join(d, "patch-001.bin"), os.path.join(d, "patch-002.bin")),
             [("too short", v(1)), ("damaged", v(2))]),
            ("volume 1 grown", lambda d: cut(os.path.join(d, "patch-001.bin"), 200001),
             [("too long", v(1))]),
            ("volume 1 missing, last volume cut short",
             lambda d: (os.remove(os.path.join(d, "patch-001.bin")), cut(os.path.join(d, "patch-002.bin"), 10)),
             [("not found", v(1)), ("too short", v(2))]),
            ("middle record claiming 2^31 bytes", middle_record_claiming_2_31, [("damaged", v(0))]),
            ("record running past the data", record_running_past_the_data, [("damaged", v(0))]),
            ("marker past the end of the file", marker_past_the_end, [("damaged", v(0))]),
        ]
        for what, damage, lines in cases:
            for mode in ("-extract", ""):
                with self.subTest(what=what, mode=mode or "big mode"):
                    case = os.path.join(self.dir, "case-%s-%s" % (what.replace(" ", "-"), mode or "big"))
                    dist = os.path.join(case, "dist")
                    program = self.pack(os.path.join(dist, "patch-000.exe"), "--volume-size", "200000")
                    self.assertEqual(len(volumes(dist)), 3)
                    damage(dist)
                    cwd = os.path.join(case, "here")
                    os.mkdir(cwd)
                    tmp = tempfile.mkdtemp(prefix="t", dir=winebench.WINE_DIR)
                    self.addCleanup(shutil.rmtree, tmp, True)
                    result = winebench.run(program, raw_args=mode, cwd=cwd, timeout=30,
                                           env={"TMP": win(tmp), "TEMP": win(tmp)})
                    self.assertEqual(result.exit_code, -1, result.describe())
                    text = "".join("\nfile %s '%s'" % (fault, win(os.path.join(case, path))) for fault, path in lines)
                    only_missing = all(fault == "not found" for fault, _ in lines)
                    self.assertEqual([b["text"] for b in result.msgboxes],
                                     [text + (CLOSING if only_missing else DAMAGED_CLOSING)], result.describe())
                    self.assertEqual(result.msgboxes[0]["caption"], "Setup")
                    self.assert_nothing_in(cwd)
                    self.assertEqual(listing(tmp), [])

    def test_entries_that_cannot_be_written_are_named_and_end_the_run_with_minus_one(self):
        """Every entry is tried. One too large for the drive (the bootstrap may write no file
        beyond 300,000 bytes, so its writes fail there as on a full drive) and one whose place
        a directory takes fail, are named in the box, and leave nothing of theirs behind."""
        program = self.pack(os.path.join(self.dir, "dist", "patch.exe"), "--big")
        target = os.path.join(self.dir, "target")
        os.mkdir(target)
        os.mkdir(os.path.join(target, "patch.inf"))
        with winebench.file_size_limit(300000):
            result = self.start(program, "-extract " + win(target), self.dir)
        self.assertEqual(result.exit_code, -1, result.describe())
        self.assertEqual([(b["caption"], b["text"]) for b in result.msgboxes],
                         [("Setup", "ERROR: could not extract:\nf0_setup.zip\npatch.inf")], result.describe())
        self.assertEqual(listing(target), ["empty.dat", "f0_fonts.zip", "patch.inf"])
        self.assertTrue(os.path.isdir(os.path.join(target, "patch.inf")))
        for name, data in self.entries:
            if name in ("empty.dat", "f0_fonts.zip"):
                with open(os.path.join(target, name), "rb") as f:
                    self.assertEqual(f.read(), data, name)

    def test_entries_named_like_devices_are_refused_and_named(self):
        """Entry names that Windows opens as devices in any directory (the packer refuses
        them; here two records are renamed after packing) are never written: the data
        would go to the device. They are named in the box, the others are written."""
        program = self.pack(os.path.join(self.dir, "dist", "patch.exe"), "--big")
        renames = {"empty.dat": "nul.e.dat", "f0_fonts.zip": "Con.font.zip"}
        for name, _, _, at in records(program):
            if name in renames:
                self.assertEqual(len(renames[name]), len(name))
                write_over(program, at + 8, renames[name].encode())
        reseal([program])
        target = os.path.join(self.dir, "target")
        os.mkdir(target)
        result = self.start(program, "-extract " + win(target), self.dir)
        self.assertEqual(result.exit_code, -1, result.describe())
        self.assertEqual([(b["caption"], b["text"]) for b in result.msgboxes],
                         [("Setup", "ERROR: could not extract:\nnul.e.dat\nCon.font.zip")], result.describe())
        self.assertEqual(listing(target), ["f0_setup.zip", "patch.inf"])


    def test_damaged_swapped_or_stale_volumes_are_named_and_damaged_entries_left_out(self):
        """With the integrity record: a volume whose first 4 KiB are wrong is named before
        anything is written; an entry whose bytes fail their CRC is not written and is
        listed with the volume files that hold it, the rest are written. Exit -1."""
        def v(case, n):
            return win(os.path.join(case, "dist", "patch-%03d.%s" % (n, "exe" if n == 0 else "bin")))

        def flip(dist, n, at):
            path = os.path.join(dist, "patch-%03d.%s" % (n, "exe" if n == 0 else "bin"))
            with open(path, "r+b") as f:
                f.seek(at)
                byte = f.read(1)
                f.seek(at)
                f.write(bytes([byte[0] ^ 1]))

        def stale(dist, entry):
            # An earlier build of the same patch: the entry of the same size, other bytes.
            old = os.path.join(os.path.dirname(dist), "old")
            fonts = os.path.join(self.inputs, entry)
            with open(fonts, "rb") as f:
                current = f.read()
            with open(fonts, "wb") as f:
                f.write(bytes(b ^ 0x55 for b in current))
            self.pack(os.path.join(old, "patch-000.exe"), "--volume-size", "200000")
            with open(fonts, "wb") as f:
                f.write(current)
            os.replace(os.path.join(old, "patch-002.bin"), os.path.join(dist, "patch-002.bin"))

        # (what, damage, volumes named at the start, or the entry left out and its volumes)
        cases = [
            ("a byte of volume 0 behind the directory", lambda d: flip(d, 0, self.container + 300), [0], None),
            ("a byte at the start of volume 1", lambda d: flip(d, 1, 10), [1], None),
            ("a byte at the start of volume 2", lambda d: flip(d, 2, 4000), [2], None),
            ("volume 2 from an earlier build", lambda d: stale(d, "f0_setup.zip"), [2], None),
            # What differs lies past its first 4 KiB: the copy tells it.
            ("volume 2 from a build of other fonts", lambda d: stale(d, "f0_fonts.zip"), None,
             ("f0_fonts.zip", [2])),
            ("a byte of the setup archive in volume 1", lambda d: flip(d, 1, 100000), None,
             ("f0_setup.zip", [0, 1, 2])),
            ("a byte of patch.inf in volume 2", lambda d: flip(d, 2, self.patch_inf_at - 400000 + 3), None,
             ("patch.inf", [2])),
        ]
        for what, damage, named, left_out in cases:
            with self.subTest(what=what):
                case = os.path.join(self.dir, "record-" + what.replace(" ", "-"))
                dist = os.path.join(case, "dist")
                program = self.pack(os.path.join(dist, "patch-000.exe"), "--volume-size", "200000")
                if not hasattr(self, "container"):
                    entries = records(program)
                    self.container = len(kesrun.bootstrap_image()) + os.path.getsize(self.unloader)
                    with open(program, "rb") as f:
                        data_start = read_directory(f.read())[0]
                    self.patch_inf_at = data_start + [r for r in entries if r.name == "patch.inf"][0].offset
                    self.assertGreater(self.patch_inf_at - 400000, 4096)
                damage(dist)
                cwd = os.path.join(case, "here")
                os.mkdir(cwd)
                result = self.start(program, "-extract", cwd)
                self.assertEqual(result.exit_code, -1, result.describe())
                if named:
                    text = "".join("\nfile damaged '%s'" % v(case, n) for n in named) + DAMAGED_CLOSING
                    self.assert_nothing_in(cwd)
                else:
                    name, spans = left_out
                    text = ("ERROR: could not extract:\n" + name +
                            "".join("\nfile damaged '%s'" % v(case, n) for n in spans) + DAMAGED_CLOSING)
                    self.assertEqual(listing(cwd), sorted(n for n, _ in self.entries if n != name))
                self.assertEqual([(b["caption"], b["text"]) for b in result.msgboxes], [("Setup", text)],
                                 result.describe())


if __name__ == "__main__":
    winebench.main()
