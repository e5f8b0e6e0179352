"""A big-mode patch of three volume files from start to end: the payload
archives are entries of the container behind the bootstrap, patch.inf is an
entry too, setup.ini names the bootstrap's own file and the container's
offset, and afterwards nothing of the run is left but uinst001.exe."""

import os
import re
import struct
import subprocess
import unittest

import kesrun
from kesrun import layout as fixtures
import winebench
from kesrun import Scenario, make_zip, read, win

FAMILY = "Kestrel Big Test"


def stopped_run_box(test, s, exe, what=""):
    """Runs exe with nothing holding setup.exe (it is unpacked before the
    failure), checks that setup was never started and that the run showed one
    box; returns the run's events and that box's text."""
    label = what + ": " if what else ""
    run = s.start(exe, hold_setup=False)
    test.assertIsNone(run.wait_report(), label + "setup was started")
    events = run.wait()
    texts = [b["text"] for b in kesrun.boxes(events)]
    test.assertEqual(1, len(texts), texts)
    return events, texts[0]


class BigRun(unittest.TestCase):
    def test_three_volumes(self):
        relay = ["gdi32.AddFontResourceA", "gdi32.RemoveFontResourceA", "kernel32.DeleteFileA",
                 "kernel32.CreateFileA", "kernel32.CreateFileW", "kernel32.ReadFile", "kernel32.CloseHandle"]
        with Scenario("big-run", private_prefix=True, relay=relay) as s:
            medium = os.path.join(s.root, "medium")
            zips = os.path.join(s.root, "zips")
            font = kesrun.make_font(os.path.join(s.root, "font.ttf"), FAMILY)
            noise = kesrun.noise(400000)
            runtime = read(make_zip(os.path.join(zips, "r.zip"),
                                    [("kor1.dll", kesrun.runtime_dll()), ("stlport.dll", b"stl")]))
            main = read(make_zip(os.path.join(zips, "m.zip"),
                                 [("kestest.ttf", font), ("noise.bin", noise),
                                  ("setup.exe", kesrun.setup_exe()), ("last.txt", b"last")]))
            upper = read(make_zip(os.path.join(zips, "u.zip"), [("upper.txt", b"not taken")]))
            unloader = kesrun.unloader_image()
            base = s.unique("kesbig")
            exe, offset = kesrun.big_bootstrap(
                medium, base,
                [("patch.inf", b"6.0\r\nx.dll\r\n"), ("f0_runtime.zip", runtime),
                 ("F0_upper.zip", upper), ("f0_main.zip", main), ("other.zip", upper)],
                unloader, volumes=3)
            self.assertEqual(3, len(os.listdir(medium)))
            s.install_product({"x.dll": b"installed x"})
            uinst = os.path.join(s.prefix, "drive_c", "windows", "uinst001.exe")
            if os.path.exists(uinst):
                os.remove(uinst)

            run = s.start(exe, "/quiet", env={"KES_SETUP_FONT": FAMILY})
            report = run.wait_report()
            self.assertIsNotNone(report, "setup was never started")
            workdir = win(s.workdir)
            self.assertEqual(workdir, report["cwd"])
            self.assertEqual(workdir + "\\setup.exe /quiet", report["cmdline"])
            self.assertEqual(b"[source]\r\npath=" + win(exe).encode() + b"\r\nbig=1\r\noffset=" +
                             str(offset).encode() + b"\r\n[share]\r\nload=0\r\n",
                             report["setup.ini"])
            self.assertEqual(b"[bootstrap]\r\nZEL_TYPES = kesbase.rdb\r\n"
                             b"ZEL_SERVICES = kesbase.rdb", report["zel.ini"])
            self.assertEqual("1", report.get("font"))
            files = report["file"]
            for name in ("kor1.dll", "stlport.dll", "kestest.ttf", "setup.exe", "last.txt",
                         "x.dll", "patch.inf"):
                self.assertIn(name, files)
            self.assertEqual(len(noise), files["noise.bin"])
            for name in ("upper.txt", "f0_runtime.zip", "f0_main.zip", "F0_upper.zip",
                         "other.zip"):
                self.assertNotIn(name, files)
            self.assertEqual(unloader, read(uinst))

            run.end_setup()
            events = run.wait()
            self.assertEqual(0, kesrun.exit_code(events))
            self.assertEqual([], kesrun.boxes(events))
            self.assertFalse(os.path.exists(s.workdir))
            self.assertFalse(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))

            deleted = [c.lower() for c in run.relay("kernel32.DeleteFileA")]
            # Only those before the final cleanup, which begins with the lock file.
            deleted = deleted[:[i for i, c in enumerate(deleted) if "__loader.tmp" in c][0]]
            # No archive is copied out, so none is deleted; the runtime archive,
            # already unpacked, is not unpacked again, so its last entry stays alone.
            self.assertFalse(any("f0_" in c for c in deleted), deleted)
            self.assertTrue(any(c.endswith('sv1.tmp\\last.txt"') for c in deleted), deleted)
            self.assertFalse(any(c.endswith('\\stlport.dll"') for c in deleted), deleted)
            added = [c for c in run.relay("gdi32.AddFontResourceA") if "kestest" in c.lower()]
            self.assertEqual(1, len(added))

            # Each archive is read where it lies: nothing is created in the work
            # directory for it, and the volume files give at most twice the
            # archives' bytes (listing and unpacking), beside what opening the
            # container reads of volume 0 (the images and the directory).
            calls = kesrun.relay_calls(run.stderr_path, ["KERNEL32.CreateFileA", "KERNEL32.CreateFileW",
                                                         "KERNEL32.ReadFile", "KERNEL32.CloseHandle"])
            # Handles are the process's own; the bootstrap makes its calls on one
            # thread, and the trace holds the test helper's too.
            opened, volume_bytes, manifest_copies = {}, 0, 0
            for thread, function, arguments, value in calls:
                name = function.lower().split(".")[1]
                handle = (thread, arguments.split(",")[0].lower())
                if name.startswith("createfile"):
                    path = arguments.lower()
                    self.assertFalse("sv1.tmp" in path and ".zip" in path, arguments)
                    # patch.inf is copied out once, for both product checks.
                    access = int(path.rsplit('"', 1)[1].split(",")[1], 16)
                    manifest_copies += 'sv1.tmp\\patch.inf"' in path and bool(access & 0x40000000)
                    if base.lower() + "-00" in path and value is not None:
                        opened[(thread, "%08x" % value)] = path
                elif name == "closehandle":
                    opened.pop(handle, None)
                elif name == "readfile" and handle in opened:
                    volume_bytes += int(arguments.split(",")[2], 16)
            self.assertEqual(1, manifest_copies)
            archives = len(runtime) + len(main)
            self.assertGreaterEqual(volume_bytes, archives)
            self.assertLessEqual(volume_bytes, 2 * archives + offset + 65536, (volume_bytes, archives))

    def runtime_and_main(self, s, noise):
        """The runtime library's archive, and a stored archive of setup and noise bytes."""
        zips = os.path.join(s.root, "zips")
        runtime = read(make_zip(os.path.join(zips, "r.zip"), [("kor1.dll", kesrun.runtime_dll())]))
        main = read(make_zip(os.path.join(zips, "m.zip"),
                             [("setup.exe", kesrun.setup_exe()), ("noise.bin", kesrun.noise(noise))], method=0))
        return runtime, main

    def test_write_failure_on_a_drive_with_room_ends_with_the_unpack_failure(self):
        """The work drive takes no file beyond 300,000 bytes, though it has room: the
        unpacking of the larger payload file fails part way, and the run stops with
        message 107 and the write failure's code, not with the disk-space message, and
        never with "no product" (116)."""
        with Scenario("big-short") as s:
            runtime, main = self.runtime_and_main(s, 400000)
            exe, _ = kesrun.big_bootstrap(os.path.join(s.root, "medium"), s.unique("kesshort"),
                                          [("patch.inf", b"6.0\r\nx.dll\r\n"), ("f0_main.zip", main),
                                           ("f0_runtime.zip", runtime)],
                                          kesrun.unloader_image(), volumes=3)
            s.install_product({"x.dll": b"installed x"})
            # setup.exe is unpacked before the write fails: nothing may hold it.
            with winebench.file_size_limit(300000):
                run = s.start(exe, hold_setup=False)
            self.assertIsNone(run.wait_report(), "setup was started")
            events = run.wait()
            self.assertEqual(7, kesrun.exit_code(events))
            texts = [b["text"] for b in kesrun.boxes(events)]
            self.assertIn(texts, [["Could not unpack file 'f0_main.zip'. Program aborted.\nErrorcode: %d" % code]
                                  for code in (504, 505)])
            self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")
            self.assertFalse(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))

    def test_full_drive_during_the_unpacking_says_the_drive_is_full(self):
        """The temporary drive T: is a 4 MiB file system. The runtime library's archive,
        unpacked before the free-space check, holds 5 MiB; a payload of 1,500 small files
        passes the check (1 KiB each) but takes a 4 KiB block each. Both runs end with the
        disk-space message naming the drive, and leave neither work directory nor lock
        file behind."""
        with Scenario("big-full", private_prefix=True) as s:
            drive = os.path.join(s.root, "small")
            os.makedirs(drive)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", drive],
                              stderr=subprocess.DEVNULL).returncode != 0:
                self.skipTest("no tmpfs can be mounted here")
            try:
                os.symlink(drive, os.path.join(s.prefix, "dosdevices", "t:"))
                zips = os.path.join(s.root, "zips")
                big_runtime = read(make_zip(os.path.join(zips, "rbig.zip"),
                                            [("kor1.dll", kesrun.runtime_dll()),
                                             ("pad.bin", kesrun.noise(5 << 20))], method=0))
                runtime = read(make_zip(os.path.join(zips, "r.zip"), [("kor1.dll", kesrun.runtime_dll())]))
                small = read(make_zip(os.path.join(zips, "m.zip"),
                                      [("setup.exe", kesrun.setup_exe())] +
                                      [("f%04d.txt" % i, b"x" * 100) for i in range(1500)]))
                cases = [("sizing", big_runtime, read(make_zip(os.path.join(zips, "s.zip"),
                                                                [("setup.exe", kesrun.setup_exe())]))),
                         ("extraction", runtime, small)]
                for label, first, second in cases:
                    with self.subTest(label):
                        exe, _ = kesrun.big_bootstrap(os.path.join(s.root, "medium-" + label), s.unique("kesfull"),
                                                      [("patch.inf", b"6.0\r\nx.dll\r\n"),
                                                       ("f0_runtime.zip", first), ("f0_main.zip", second)],
                                                      kesrun.unloader_image(), volumes=3)
                        s.install_product({"x.dll": b"installed x"})
                        s.workdir = os.path.join(drive, "sv1.tmp")
                        report, events, _ = s.run_to_end(exe, env={"TMP": "T:\\"}, hold_setup=False)
                        self.assertIsNone(report, "setup was started")
                        self.assertEqual([("Setup", "The temporary drive T: is full. Program aborted.")],
                                         [(b["caption"], b["text"]) for b in kesrun.boxes(events)])
                        self.assertEqual(6, kesrun.exit_code(events))
                        self.assertEqual([], os.listdir(drive))
            finally:
                s.close_prefix()
                subprocess.run(["umount", "-l", drive])

    def test_swapped_volumes_of_the_same_size_stop_the_run_when_unpacked(self):
        """Volumes 1 and 2 of four, both as long as volume 0, change places: their sizes
        cannot tell, but the ZIP reader's checks stop the run with message 107 before
        setup; nothing of the payload is left."""
        with Scenario("big-swap") as s:
            runtime, main = self.runtime_and_main(s, 600000)
            medium = os.path.join(s.root, "medium")
            base = s.unique("kesswap")
            exe, _ = kesrun.big_bootstrap(medium, base,
                                          [("patch.inf", b"6.0\r\nx.dll\r\n"), ("f0_runtime.zip", runtime),
                                           ("f0_main.zip", main)],
                                          kesrun.unloader_image(), volumes=4)
            first, second = (os.path.join(medium, "%s-%03d.bin" % (base, n)) for n in (1, 2))
            self.assertEqual(os.path.getsize(exe), os.path.getsize(first))
            self.assertEqual(os.path.getsize(exe), os.path.getsize(second))
            os.rename(first, first + ".swap")
            os.rename(second, first)
            os.rename(first + ".swap", second)
            s.install_product({"x.dll": b"installed x"})
            # setup.exe is unpacked before the archive fails: nothing may hold it.
            events, text = stopped_run_box(self, s, exe)
            self.assertTrue(text.startswith("Could not unpack file 'f0_main.zip'. Program aborted.\nErrorcode: "),
                            text)
            self.assertIn("\nfile damaged '", text)
            self.assertEqual(-1, kesrun.exit_code(events))
            self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")


def flip_end_record(archive):
    """The end record's signature changed: the reader finds no end record."""
    data = bytearray(archive)
    data[data.rfind(b"PK\x05\x06") + 2] ^= 0x40
    return bytes(data)


def flip_first_record(archive):
    """The first central record's signature changed: the listing stops before
    any name is listed."""
    data = bytearray(archive)
    data[data.find(b"PK\x01\x02") + 2] ^= 0x40
    return bytes(data)


class RuntimeArchiveRun(unittest.TestCase):
    """The runtime library's archive (unpacked in the sizing pass) damaged so
    that its listing fails before kor1.dll is listed: the run stops with the
    unpack failure naming that archive, never with "no Kestrava 6.0 was found"
    (116), starts no setup and leaves nothing behind. In big mode the box also
    names the volume file that holds the end record or central record at
    fault, and the run ends as a damaged download does."""

    def runtime(self, s, noise=0):
        entries = [("kor1.dll", kesrun.runtime_dll())]
        if noise:
            entries.append(("pad.bin", kesrun.noise(noise, seed=7)))
        return read(make_zip(os.path.join(s.root, "zips", "r.zip"), entries, method=0))

    def main(self, s, noise=0):
        entries = [("setup.exe", kesrun.setup_exe())]
        if noise:
            entries.append(("noise.bin", kesrun.noise(noise, seed=8)))
        return read(make_zip(os.path.join(s.root, "zips", "m.zip"), entries, method=0))

    def loose(self, s, damage):
        medium = os.path.join(s.root, "medium")
        exe = os.path.join(medium, s.unique("kesrtl") + ".exe")
        kesrun.write(exe, kesrun.loose_bootstrap(kesrun.unloader_image()))
        kesrun.write(os.path.join(medium, "f0_runtime.zip"), damage(self.runtime(s)))
        kesrun.write(os.path.join(medium, "f0_main.zip"), self.main(s))
        kesrun.write(os.path.join(medium, "patch.inf"), b"6.0\r\nx.dll\r\n")
        return exe, []

    @staticmethod
    def volume_paths(medium, base, volumes):
        return [os.path.join(medium, "%s-%03d.%s" % (base, n, "exe" if n == 0 else "bin")) for n in range(volumes)]

    def big(self, s, damage):
        medium, base = os.path.join(s.root, "medium"), s.unique("kesrtb")
        exe, _ = kesrun.big_bootstrap(medium, base,
                                      [("patch.inf", b"6.0\r\nx.dll\r\n"), ("f0_runtime.zip", damage(self.runtime(s))),
                                       ("f0_main.zip", self.main(s))], kesrun.unloader_image(), volumes=3)
        return exe, self.volume_paths(medium, base, 3)

    def big_swapped(self, s, damage):
        """Four volumes of one size; the runtime archive ends in volume 1, which
        changes place with volume 2 (a file without the record: nothing tells at
        the start)."""
        medium = os.path.join(s.root, "medium")
        base = s.unique("kesrts")
        exe, _ = kesrun.big_bootstrap(medium, base,
                                      [("patch.inf", b"6.0\r\nx.dll\r\n"), ("f0_runtime.zip", self.runtime(s, 300000)),
                                       ("f0_main.zip", self.main(s, 700000))], kesrun.unloader_image(), volumes=4)
        first, second = (os.path.join(medium, "%s-%03d.bin" % (base, n)) for n in (1, 2))
        self.assertEqual(os.path.getsize(first), os.path.getsize(second))
        self.assertGreater(os.path.getsize(exe) * 2, 80000 + 300000)  # the archive ends in volume 1
        os.rename(first, first + ".swap")
        os.rename(second, first)
        os.rename(first + ".swap", second)
        return exe, self.volume_paths(medium, base, 4)

    def test_damaged_runtime_archive_stops_the_run_as_an_unpack_failure(self):
        # mode, how the patch is made, damage of the runtime archive, result,
        # the volumes named (big mode), exit code
        cases = [
            ("loose: no end record", self.loose, flip_end_record, 2, [], 7),
            ("loose: the first central record damaged", self.loose, flip_first_record, 3, [], 7),
            # The runtime archive runs from volume 0 into volume 1, where its
            # central directory lies; its last 65,557 bytes, where the end
            # record is searched for, lie in both.
            ("big: no end record", self.big, flip_end_record, 2, [0, 1], -1),
            ("big: the first central record damaged", self.big, flip_first_record, 3, [1], -1),
            ("big: the volume with the archive's end swapped", self.big_swapped, None, 2, [1], -1),
        ]
        for what, make, damage, result, named, code in cases:
            with self.subTest(what), Scenario("big-runtime") as s:
                exe, paths = make(s, damage)
                s.install_product({"x.dll": b"installed x"})
                run = s.start(exe, hold_setup=False)
                self.assertIsNone(run.wait_report(), "setup was started")
                events = run.wait()
                lines = "".join("\nfile damaged '%s'" % win(paths[n]) for n in named)
                self.assertEqual([("Setup", "Could not unpack file 'f0_runtime.zip'. Program aborted.\n"
                                            "Errorcode: %d" % result + lines + (DAMAGED_CLOSING if named else ""))],
                                 [(b["caption"], b["text"]) for b in kesrun.boxes(events)])
                self.assertEqual(code, kesrun.exit_code(events))
                self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")
                self.assertEqual([], os.listdir(s.tmp))


DAMAGED_CLOSING = ("\n\nerror: One or more files are missing or damaged! Please ensure that all necessary "
                   "files are present.")


class IntegrityRun(unittest.TestCase):
    """Files with the integrity record: a damaged, swapped or stale volume is
    named before anything of it is used, the run ends with -1 and no setup."""

    PAYLOAD_SEED = 3

    def build(self, s, medium, base, seed=PAYLOAD_SEED, volumes=3, record=True, version=2, main_change=None,
              last_changed=False):
        """Three volumes of about 330,000 bytes: the runtime archive in volume 0,
        the main archive (stored, so its bytes lie as they are) from volume 0 to 2,
        patch.inf at the end of volume 2, past that volume's first 4 KiB.
        main_change(archive) gives the main archive as packed; with
        last_changed, a byte of its last member (in volume 2, with the central
        directory) differs."""
        zips = os.path.join(s.root, "zips-%d-%s" % (seed, last_changed))
        runtime = read(make_zip(os.path.join(zips, "r.zip"), [("kor1.dll", kesrun.runtime_dll())]))
        last = b"last member " * 500 + (b"old" if last_changed else b"new")
        main = read(make_zip(os.path.join(zips, "m.zip"),
                             [("setup.exe", kesrun.setup_exe()), ("noise.bin", kesrun.noise(900000, seed)),
                              ("last.txt", last)], method=0))
        if main_change:
            main = main_change(main)
        self.main = main
        entries = [("f0_runtime.zip", runtime), ("f0_main.zip", main), ("patch.inf", b"6.0\r\nx.dll\r\n")]
        exe, self.offset = kesrun.big_bootstrap(medium, base, entries, kesrun.unloader_image(), volumes=volumes,
                                                record=record, version=version)
        return exe, [os.path.join(medium, "%s-%03d.%s" % (base, n, "exe" if n == 0 else "bin"))
                     for n in range(volumes)]

    def flip(self, paths, volume, at):
        """Changes one byte at place at of the volume (negative: from its end)."""
        with open(paths[volume], "r+b") as f:
            f.seek(at, os.SEEK_SET if at >= 0 else os.SEEK_END)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x40]))

    def assert_stopped(self, s, exe, named, paths, what):
        run = s.start(exe, hold_setup=False)
        self.assertIsNone(run.wait_report(), "%s: setup was started" % what)
        events = run.wait()
        self.assertEqual(-1, kesrun.exit_code(events), what)
        text = "".join("\nfile damaged '%s'" % win(paths[n]) for n in named) + DAMAGED_CLOSING
        self.assertEqual([("Setup", text)], [(b["caption"], b["text"]) for b in kesrun.boxes(events)], what)
        self.assertFalse(os.path.exists(s.workdir), "%s: the work directory is still there" % what)

    def test_damage_in_any_volume_or_entry_names_the_volume_and_stops_the_run(self):
        # where the byte changes, and the volumes the box names
        cases = [
            # The runtime archive, behind the directory and the record.
            ("volume 0, in its first 4 KiB behind the directory", lambda p: self.flip(p, 0, self.offset + 400),
             None, [0]),
            ("volume 1, at its start", lambda p: self.flip(p, 1, 100), None, [1]),
            ("volume 2, at its start", lambda p: self.flip(p, 2, 4000), None, [2]),
            # Past every volume's first 4 KiB: patch.inf is found as it is copied.
            ("patch.inf, a plain entry", lambda p: self.flip(p, 2, -3), None, [2]),
        ]
        for what, damage, _, named in cases:
            with self.subTest(damage=what), Scenario("big-damage") as s:
                exe, paths = self.build(s, os.path.join(s.root, "medium"), s.unique("kesdmg"))
                self.assertGreater(os.path.getsize(paths[2]), 8192)
                damage(paths)
                s.install_product({"x.dll": b"installed x"})
                self.assert_stopped(s, exe, named, paths, what)
        # The main archive, read in place, fails its member's CRC: the unpack
        # failure names the volume files that hold the member's bytes (here
        # a member of 900,000 bytes, in all three).
        with Scenario("big-damage") as s:
            exe, paths = self.build(s, os.path.join(s.root, "medium"), s.unique("kesdmg"))
            self.flip(paths, 1, 200000)
            s.install_product({"x.dll": b"installed x"})
            events, text = stopped_run_box(self, s, exe)
            self.assertTrue(text.startswith("Could not unpack file 'f0_main.zip'"), text)
            self.assertIn("\nfile damaged '%s'" % win(paths[1]), text)
            # A damaged download ends as the volume checks end it.
            self.assertEqual(-1, kesrun.exit_code(events))
            self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")

    def test_volume_0_cut_short_is_named_for_its_size_alone(self):
        # 100 bytes off: its size still makes 3 volumes, by which volumes 1
        # and 2 would look too long and too short.
        with Scenario("big-cut-zero") as s:
            exe, paths = self.build(s, os.path.join(s.root, "medium"), s.unique("kescut"))
            os.truncate(paths[0], os.path.getsize(paths[0]) - 100)
            s.install_product({"x.dll": b"installed x"})
            events, text = stopped_run_box(self, s, exe)
            self.assertEqual("\nfile too short '%s'" % win(paths[0]) + DAMAGED_CLOSING, text)
            self.assertEqual(-1, kesrun.exit_code(events))
            self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")

    def test_swapped_and_stale_volumes_are_named_at_the_start(self):
        with Scenario("big-swap-record") as s:
            medium = os.path.join(s.root, "medium")
            exe, paths = self.build(s, medium, s.unique("kesswr"), volumes=4)
            self.assertEqual(os.path.getsize(paths[1]), os.path.getsize(paths[2]))
            os.rename(paths[1], paths[1] + ".swap")
            os.rename(paths[2], paths[1])
            os.rename(paths[1] + ".swap", paths[2])
            s.install_product({"x.dll": b"installed x"})
            self.assert_stopped(s, exe, [1, 2], paths, "volumes 1 and 2 swapped")
        with Scenario("big-stale") as s:
            # An earlier build of the same patch: the same sizes, other bytes.
            base = s.unique("kesstale")
            old_exe, old = self.build(s, os.path.join(s.root, "old"), base, seed=4)
            exe, paths = self.build(s, os.path.join(s.root, "medium"), base)
            self.assertEqual([os.path.getsize(p) for p in old], [os.path.getsize(p) for p in paths])
            os.replace(old[1], paths[1])
            s.install_product({"x.dll": b"installed x"})
            self.assert_stopped(s, exe, [1], paths, "volume 1 from an earlier build")

    # The main archive's central records, from the archive's start: the one
    # of noise.bin (its name at +46: "noise.bin", the dot at +51).
    def noise_record(self, archive):
        return next(c for c, _ in fixtures.central_records(archive) if archive[c + 46:c + 51] == b"noise")

    def flip_archive(self, paths, place):
        """Changes the byte at place of the main archive as it lies in the volumes."""
        stream = b"".join(read(p) for p in paths)
        at = stream.find(self.main) + place
        size = os.path.getsize(paths[0])
        self.flip(paths, at // size, at % size)

    def volumes_of(self, paths, start, end):
        """The volumes that hold the main archive's bytes start to end."""
        stream = b"".join(read(p) for p in paths)
        base, size = stream.find(self.main), os.path.getsize(paths[0])
        return list(range((base + start) // size, (base + end - 1) // size + 1))

    def test_damage_to_what_decides_the_unpacking_stops_the_run_with_the_volume_named(self):
        # The main archive's tail (central directory and end record) is
        # guarded by the record's second part; a member skipped as packed is
        # refused. Each case: what, the build's changes, the damage done to the
        # volumes, and the part of the main archive whose volumes the box names.
        def name_dot(a):
            return self.noise_record(a) + 51

        def as_packed(field):
            return lambda a: a[:field(a)] + bytes([a[field(a)] ^ 0x40]) + a[field(a) + 1:]

        def method(a):
            return self.noise_record(a) + 10

        def version(a):
            return self.noise_record(a) + 6

        def tail(a):
            return fixtures.tail_start(a), len(a)

        def record(a):
            c = self.noise_record(a)
            return c, c + 46 + 9

        cases = [
            ("a '.' of a central-directory name flipped", {}, lambda p: self.flip_archive(p, name_dot(self.main)), tail),
            ("a method flipped", {}, lambda p: self.flip_archive(p, method(self.main)), tail),
            ("a version needed flipped", {}, lambda p: self.flip_archive(p, version(self.main)), tail),
            ("a stale last volume, changed past its first 4 KiB", "stale", None, tail),
            ("a name without a dot as packed", {"main_change": as_packed(name_dot)}, None, record),
            ("a method the reader skips as packed", {"main_change": as_packed(method)}, None, record),
            ("a version the reader skips as packed", {"main_change": as_packed(version)}, None, record),
        ]
        for what, changes, damage, part in cases:
            with self.subTest(damage=what), Scenario("big-tail") as s:
                base = s.unique("kestail")
                if changes == "stale":
                    _, old = self.build(s, os.path.join(s.root, "old"), base, last_changed=True)
                    exe, paths = self.build(s, os.path.join(s.root, "medium"), base)
                    self.assertEqual([os.path.getsize(p) for p in old], [os.path.getsize(p) for p in paths])
                    os.replace(old[2], paths[2])
                else:
                    exe, paths = self.build(s, os.path.join(s.root, "medium"), s.unique("kestail"), **changes)
                    if damage:
                        damage(paths)
                named = self.volumes_of(paths, *part(self.main))
                s.install_product({"x.dll": b"installed x"})
                events, text = stopped_run_box(self, s, exe, what)
                self.assertTrue(text.startswith("Could not unpack file 'f0_main.zip'"), text)
                self.assertEqual([win(paths[n]) for n in named], re.findall(r"\nfile damaged '([^']*)'", text), what)
                self.assertTrue(text.endswith(DAMAGED_CLOSING), text)
                self.assertEqual(-1, kesrun.exit_code(events), what)
                self.assertFalse(os.path.exists(s.workdir), "%s: the work directory is still there" % what)

    def test_damaged_images_name_volume_0_before_anything_is_written(self):
        image = kesrun.bootstrap_image()
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        cases = [
            # The DOS stub's text: a byte the run never executes.
            ("a byte of the bootstrap image", 0x50, True),
            ("a byte of the unloader image", len(image) + 100, True),
            # The PE checksum, which a signer rewrites, is left out.
            ("the bootstrap image's checksum", pe + 24 + 64, False),
        ]
        for what, at, stops in cases:
            with self.subTest(damage=what), Scenario("big-image") as s:
                exe, paths = self.build(s, os.path.join(s.root, "medium"), s.unique("kesimg"))
                self.flip(paths, 0, at)
                s.install_product({"x.dll": b"installed x"})
                uinst = os.path.join(s.prefix, "drive_c", "windows", "uinst001.exe")
                if os.path.exists(uinst):
                    os.remove(uinst)
                if stops:
                    self.assert_stopped(s, exe, [0], paths, what)
                    self.assertFalse(os.path.exists(uinst), "%s: uinst001.exe was written" % what)
                    continue
                run = s.start(exe)
                self.assertIsNotNone(run.wait_report(), "%s: setup was never started" % what)
                run.end_setup()
                self.assertEqual(0, kesrun.exit_code(run.wait()), what)

    def test_sound_files_with_and_without_the_record_install(self):
        # The record as pack writes it, today's record of one part, none.
        for record, version in ((True, 2), (True, 1), (False, 2)):
            with self.subTest(record=record, version=version), Scenario("big-sound") as s:
                exe, _ = self.build(s, os.path.join(s.root, "medium"), s.unique("kessnd"), record=record,
                                    version=version)
                s.install_product({"x.dll": b"installed x"})
                run = s.start(exe)
                report = run.wait_report()
                self.assertIsNotNone(report, "setup was never started")
                self.assertIn("x.dll", report["file"])
                self.assertIn("noise.bin", report["file"])
                run.end_setup()
                events = run.wait()
                self.assertEqual(0, kesrun.exit_code(events))
                self.assertEqual([], kesrun.boxes(events))


if __name__ == "__main__":
    unittest.main(verbosity=2)
