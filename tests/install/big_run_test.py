"""A big-mode patch of three volume files from start to end: the payload
archives are entries of the container behind the bootstrap, patch.inf is an
entry too, setup.ini names the bootstrap's own file and the container's
offset, and afterwards nothing of the run is left but uinst001.exe."""

import os
import subprocess
import unittest

import kesrun
import winebench
from kesrun import Scenario, make_zip, read, win

FAMILY = "Kestrel Big Test"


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
            run = s.start(exe, hold_setup=False)
            self.assertIsNone(run.wait_report(), "setup was started")
            events = run.wait()
            texts = [b["text"] for b in kesrun.boxes(events)]
            self.assertEqual(1, len(texts), texts)
            self.assertTrue(texts[0].startswith("Could not unpack file 'f0_main.zip'. Program aborted.\nErrorcode: "),
                            texts)
            self.assertIn("\nfile damaged '", texts[0])
            self.assertEqual(-1, kesrun.exit_code(events))
            self.assertFalse(os.path.exists(s.workdir), "the work directory is still there")


DAMAGED_CLOSING = ("\n\nerror: One or more files are missing or damaged! Please ensure that all necessary "
                   "files are present.")


class IntegrityRun(unittest.TestCase):
    """Files with the integrity record: a damaged, swapped or stale volume is
    named before anything of it is used, the run ends with -1 and no setup."""

    PAYLOAD_SEED = 3

    def build(self, s, medium, base, seed=PAYLOAD_SEED, volumes=3, record=True):
        """Three volumes of about 330,000 bytes: the runtime archive in volume 0,
        the main archive (stored, so its bytes lie as they are) from volume 0 to 2,
        patch.inf at the end of volume 2, past that volume's first 4 KiB."""
        zips = os.path.join(s.root, "zips-%d" % seed)
        runtime = read(make_zip(os.path.join(zips, "r.zip"), [("kor1.dll", kesrun.runtime_dll())]))
        main = read(make_zip(os.path.join(zips, "m.zip"),
                             [("setup.exe", kesrun.setup_exe()), ("noise.bin", kesrun.noise(900000, seed))],
                             method=0))
        entries = [("f0_runtime.zip", runtime), ("f0_main.zip", main), ("patch.inf", b"6.0\r\nx.dll\r\n")]
        exe, self.offset = kesrun.big_bootstrap(medium, base, entries, kesrun.unloader_image(), volumes=volumes,
                                                record=record)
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
            run = s.start(exe, hold_setup=False)
            self.assertIsNone(run.wait_report(), "setup was started")
            events = run.wait()
            texts = [b["text"] for b in kesrun.boxes(events)]
            self.assertEqual(1, len(texts), texts)
            self.assertTrue(texts[0].startswith("Could not unpack file 'f0_main.zip'"), texts)
            self.assertIn("\nfile damaged '%s'" % win(paths[1]), texts[0])
            # A damaged download ends as the volume checks end it.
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

    def test_sound_files_with_and_without_the_record_install(self):
        for record in (True, False):
            with self.subTest(record=record), Scenario("big-sound") as s:
                exe, _ = self.build(s, os.path.join(s.root, "medium"), s.unique("kessnd"), record=record)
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
