"""patchpack verify: a built file checked whole, and each kind of damage found.

A sound three-volume file (and a loose one) is packed once per test; each
case damages a copy of it in one way and expects exit code 1 with the
failed check named, while the sound file verifies with exit code 0.
"""
import json
import os
import resource
import shutil
import signal
import struct
import subprocess
import time
import unittest

import fixtures
from fixtures import damage_entry_data, make_zip, noise, read_directory, swap_files, write_over

VOLUME = 20000


class VerifyTest(fixtures.PatchpackCase):
    def setUp(self):
        super().setUp()
        self.main = make_zip([("setup.exe", noise(30000, 1)), ("kor1.dll", noise(2000, 2))], compression=0)
        self.fonts = make_zip([("a.ttf", noise(9000, 3))], compression=0)
        self.write("in/f0_main.zip", self.main)
        self.write("in/f0_fonts.zip", self.fonts)
        self.write("in/patch.inf", b"6.0\r\nx.dll\r\n")
        self.inputs = ["in/patch.inf", "in/f0_main.zip", "in/f0_fonts.zip"]
        os.mkdir(self.path("good"))
        os.mkdir(self.path("loose"))
        rc, _, err = self.pack("good/p-000.exe", "--volume-size", str(VOLUME), *self.inputs)
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.listing("good"), ["p-000.exe", "p-000.exe.sha256", "p-001.bin", "p-002.bin"])
        rc, _, err = self.pack("loose/p.exe", *self.inputs)
        self.assertEqual(rc, 0, err)

    def copy(self, which):
        target = self.path("case")
        if os.path.exists(target):
            shutil.rmtree(target)
        shutil.copytree(self.path(which), target)
        return target

    def verify(self, *args):
        rc, out, err = self.run_tool("verify", *args)
        lines = out.splitlines()
        return rc, lines, err

    def failed(self, lines):
        """The failed checks, each with the parts of a long report that
        follow on lines of their own (indented below it)."""
        joined = []
        for line in lines:
            if line.startswith(" " * 12) and joined:
                joined[-1] += "; " + line.strip()
            else:
                joined.append(line)
        return [line for line in joined if "FAILED" in line]

    def test_check_names_swapped_volumes_of_one_size_and_nothing_that_follows(self):
        os.mkdir(self.path("many"))
        rc, _, err = self.pack("many/p-000.exe", "--volume-size", str(VOLUME // 2), *self.inputs)
        self.assertEqual(rc, 0, err)
        self.assertIn("p-003.bin", self.listing("many"))
        swap_files(self.path("many", "p-001.bin"), self.path("many", "p-002.bin"))
        # The integrity record's window CRCs tell them, with the checksum list and without it.
        for listed in (True, False):
            if not listed:
                os.remove(self.path("many", "p-000.exe.sha256"))
            with self.subTest(checksum_list=listed):
                rc, out, err = self.run_tool("check", "many/p-000.exe")
                self.assertEqual(rc, 1, err)
                lines = out.splitlines()
                self.assertEqual(lines[-1], "2 errors, 0 warnings", out)
                self.assertTrue(lines[0].startswith(
                    "many/p-001.bin: error: volume 1 is damaged: its first bytes are those of volume 2"), out)
                self.assertTrue(lines[1].startswith(
                    "many/p-002.bin: error: volume 2 is damaged: its first bytes are those of volume 1"), out)
                for line in lines[:2]:
                    self.assertIn("volumes 1 and 2 look swapped", line)

    def test_check_finds_an_unload_field_that_no_build_writes(self):
        d = self.copy("good")
        write_over(os.path.join(d, "p-000.exe"), 1200 + 7 + 14, b"y")
        rc, out, err = self.run_tool("check", "--json", "case/p-000.exe")
        self.assertEqual(rc, 1, err)
        kinds = [f["kind"] for f in json.loads(out)["findings"] if f["severity"] == "error"]
        # The field lies in the bootstrap image, whose CRC the record holds.
        self.assertEqual(kinds, ["container", "marker"])
        rc, out, err = self.run_tool("check", "good/p-000.exe")
        self.assertEqual(rc, 0, out + err)

    def test_a_stray_archive_beside_a_loose_file_is_found(self):
        d = self.copy("loose")
        for name in os.listdir(self.path("in")):
            if name.startswith("f0_"):
                shutil.copy(self.path("in", name), os.path.join(d, "f0_extra.zip"))
        rc, lines, err = self.verify("case/p.exe")
        self.assertEqual(rc, 1, err)
        failed = [line for line in self.failed(lines) if line.startswith("beside:")]
        self.assertEqual(len(failed), 1, "\n".join(lines))
        self.assertIn("f0_extra.zip' lies beside the file and the bootstrap unpacks it", failed[0])
        rc, out, _ = self.run_tool("verify", "--json", "case/p.exe")
        self.assertEqual(json.loads(out)["strays"], ["f0_extra.zip"])
        # inspect no longer calls such a file complete.
        rc, out, err = self.run_tool("inspect", "case/p.exe")
        self.assertEqual(rc, 1, out + err)
        self.assertIn("beside:          f0_extra.zip: not in case/p.exe.sha256, but the bootstrap unpacks it", out)

    def test_a_sound_file_verifies(self):
        for path in ("good/p-000.exe", "loose/p.exe"):
            with self.subTest(path=path):
                rc, lines, err = self.verify(path)
                self.assertEqual((rc, err), (0, ""), "\n".join(lines))
                self.assertEqual(lines[-1], "result:     sound")
                self.assertEqual(self.failed(lines), [])
                self.assertTrue(any(line.startswith("checksums:  ok:") for line in lines), lines)
                archives = [line for line in lines if line.startswith("archive:")]
                self.assertEqual(len(archives), 2, lines)
                self.assertTrue(all("result 0 (no error)" in line for line in archives), archives)
        rc, out, _ = self.run_tool("verify", "--json", "good/p-000.exe")
        doc = json.loads(out)
        self.assertEqual((rc, doc["sound"], doc["problems"], doc["mode"]), (0, True, [], "big"))
        self.assertEqual([a["result"]["code"] for a in doc["archives"]], [0, 0])
        self.assertEqual([v["state"] for v in doc["checksums"]["files"]], ["matches"] * 3)
        self.assertEqual([e["reads_whole"] for e in doc["container"]["entries"]], [True] * 4)
        self.assertEqual([e["crc_matches"] for e in doc["container"]["entries"]], [True] * 4)
        self.assertEqual(doc["integrity"], {"present": True, "entries": 5, "volumes": 3})

    @unittest.skipIf(os.environ.get("PATCHPACK_RUNNER"), "Windows paths end at 259 characters")
    def test_an_archive_whose_copy_has_a_long_path_verifies(self):
        # Read out into the scratch directory, the entry's path is longer than
        # the reader takes: it is tested through a copy of a shorter name.
        name = "f0_" + "m" * 240 + ".zip"
        os.mkdir(self.path("long"))
        rc, _, err = self.pack("long/p.exe", "--big", "in/patch.inf", "--entry", name, "in/f0_main.zip")
        self.assertEqual(rc, 0, err)
        rc, lines, err = self.verify("long/p.exe")
        self.assertEqual((rc, err), (0, ""), "\n".join(lines))
        self.assertTrue(any(line.startswith("archive:") and "result 0 (no error)" in line for line in lines), lines)

    def test_each_damage_is_found(self):
        # Records 0 and 1 are the two parts of the integrity record; record 2 the first payload entry's.
        first_record = read_directory(self.read("good", "p-000.exe"))[1][2].at
        # what, damage done to the copy in "case", the failed check and words in its line
        cases = [
            ("volume 1 cut short", lambda d: os.truncate(os.path.join(d, "p-001.bin"), VOLUME - 100),
             "volume", "p-001.bin"),
            ("volumes 1 and 2 swapped",
             lambda d: swap_files(os.path.join(d, "p-001.bin"), os.path.join(d, "p-002.bin")),
             "volume", "p-001.bin"),
            ("the last volume grown", lambda d: open(os.path.join(d, "p-002.bin"), "ab").write(b"more"),
             "volume", "p-002.bin"),
            ("a volume missing", lambda d: os.remove(os.path.join(d, "p-002.bin")), "container", "p-002.bin"),
            ("a record at offset 2^31 - 1", lambda d: write_over(os.path.join(d, "p-000.exe"), first_record,
                                                            struct.pack("<I", 2**31 - 1)), "records", "patch.inf"),
            ("the UNLOAD field written over", lambda d: write_over(os.path.join(d, "p-000.exe"), 1200 + 7 + 14, b"y"),
             "markers", "UNLOAD"),
            ("the unloader image no executable", lambda d: write_over(os.path.join(d, "p-000.exe"), 6000, b"XX"),
             "unloader", "not an executable"),
            # The integrity record tells it before the ZIP reader could.
            ("a member of an archive damaged", self.damage_member, "entries", "'f0_main.zip' (file damaged"),
            ("a byte of volume 0 changed", lambda d: write_over(os.path.join(d, "p-000.exe"), 100, b"\x01"),
             "checksums", "'p-000.exe' differs"),
            ("the checksum file names a lost file",
             lambda d: open(os.path.join(d, "p-000.exe.sha256"), "a").write("0" * 64 + "  gone.bin\n"),
             "checksums", "'gone.bin' missing"),
        ]
        for what, harm, check, words in cases:
            with self.subTest(damage=what):
                d = self.copy("good")
                harm(d)
                rc, lines, err = self.verify("case/p-000.exe")
                self.assertEqual(rc, 1, "\n".join(lines))
                failed = [line for line in self.failed(lines) if line.startswith(check + ":")]
                self.assertTrue(failed, "\n".join(lines))
                self.assertTrue(any(words in line for line in failed), "\n".join(lines))
                self.assertTrue(lines[-1].startswith("result:     DAMAGED"), lines[-1])
                self.assertIn("patchpack verify: 'case/p-000.exe' is not sound", err)
                rc, out, _ = self.run_tool("verify", "--json", "case/p-000.exe")
                doc = json.loads(out)
                self.assertEqual((rc, doc["sound"]), (1, False))
                self.assertTrue(any(p.startswith(check + ":") for p in doc["problems"]), doc["problems"])
                # inspect shares the container's checks and never calls such a file complete,
                # without the checksum file too.
                if check in ("volume", "container", "records"):
                    os.remove(os.path.join(d, "p-000.exe.sha256"))
                    rc, out, err = self.run_tool("inspect", "case/p-000.exe")
                    self.assertEqual(rc, 1, out + err)
                    self.assertIn(words, out + err)

    def damage_member(self, d):
        # The stored member's bytes lie in the stream as they lie in the archive.
        stream = b"".join(self.read("case", n) for n in ("p-000.exe", "p-001.bin", "p-002.bin"))
        at = stream.find(self.main)
        damaged = damage_entry_data(self.main, 0)
        change = next(i for i in range(len(damaged)) if damaged[i] != self.main[i])
        position = at + change
        write_over(os.path.join(d, "p-%03d.%s" % (position // VOLUME, "exe" if position < VOLUME else "bin")),
               position % VOLUME, damaged[change:change + 1])

    def test_loose_damages_are_found(self):
        cases = [
            ("an archive beside damaged",
             lambda d: open(os.path.join(d, "f0_main.zip"), "wb").write(damage_entry_data(self.main, 0)),
             ["archive", "checksums"]),
            ("an archive beside gone", lambda d: os.remove(os.path.join(d, "f0_main.zip")) or
             os.remove(os.path.join(d, "f0_fonts.zip")), ["archives", "checksums"]),
        ]
        for what, harm, checks in cases:
            with self.subTest(damage=what):
                d = self.copy("loose")
                harm(d)
                rc, lines, _ = self.verify("case/p.exe")
                self.assertEqual(rc, 1, "\n".join(lines))
                labels = {line.split(":")[0] for line in self.failed(lines)}
                self.assertEqual(labels, set(checks), "\n".join(lines))

    def test_volumes_of_one_size_swapped_are_named_by_the_record_and_the_checksums(self):
        os.mkdir(self.path("four"))
        rc, _, err = self.pack("four/p-000.exe", "--volume-size", "12000", *self.inputs)
        self.assertEqual(rc, 0, err)
        self.assertIn("p-003.bin", self.listing("four"))
        d = self.copy("four")
        swap_files(os.path.join(d, "p-001.bin"), os.path.join(d, "p-002.bin"))
        # Every size is right: the record's volume CRCs tell, and the checksum file.
        rc, out, err = self.run_tool("inspect", "case/p-000.exe")
        self.assertEqual(rc, 1, out + err)
        for n, other in ((1, 2), (2, 1)):
            self.assertIn(f"    {n}  damaged: its first bytes are those of volume {other}: volumes 1 and 2 look swapped",
                          out)
        self.assertIn("checksums:       'p-001.bin' differs, 'p-002.bin' differs (case/p-000.exe.sha256)", out)
        self.assertIn("is not as built: 'p-001.bin' differs", err)
        rc, out, _ = self.run_tool("inspect", "--json", "case/p-000.exe")
        doc = json.loads(out)
        self.assertEqual((rc, doc["complete"]), (1, False))
        states = [f["state"] for f in doc["checksums"]["files"]]
        self.assertEqual(states[:3], ["matches", "differs", "differs"])
        self.assertEqual(set(states[3:]), {"matches"})
        rc, lines, _ = self.verify("case/p-000.exe")
        self.assertEqual(rc, 1)
        self.assertIn("checksums:  FAILED: 'p-001.bin' differs, 'p-002.bin' differs (case/p-000.exe.sha256)", lines)
        self.assertIn("volume:     FAILED: 1 case/p-001.bin: damaged: its first bytes are those of volume 2: "
                      "volumes 1 and 2 look swapped", "\n".join(lines))
        self.assertIn("volume:     FAILED: 2 case/p-002.bin: damaged: its first bytes are those of volume 1: "
                      "volumes 1 and 2 look swapped", "\n".join(lines))
        # Without the checksum file the record still names both.
        os.remove(os.path.join(d, "p-000.exe.sha256"))
        rc, out, err = self.run_tool("inspect", "case/p-000.exe")
        self.assertEqual(rc, 1, out + err)
        self.assertIn("checksums:       none (no case/p-000.exe.sha256): the files' contents are not compared", out)
        self.assertIn("file damaged 'case/p-001.bin'", err)
        self.assertIn("file damaged 'case/p-002.bin'", err)

    def test_what_is_not_a_built_file(self):
        os.mkdir(self.path("adir"))
        for path, words in (("boot.exe", "is not filled in"), ("unl.exe", "has no UNLOAD marker"),
                            ("nothere.exe", "cannot open 'nothere.exe'"), ("adir", "cannot open 'adir': it is a directory")):
            with self.subTest(path=path):
                rc, lines, err = self.verify(path)
                self.assertEqual(rc, 1)
                self.assertTrue(any(words in line for line in self.failed(lines)), lines)
                rc, out, err = self.run_tool("inspect", path)
                self.assertEqual(rc, 1)
                self.assertIn(words, err)
                self.assertNotIn("9223372036854775807", out)
        for args in ([], ["a", "b"], ["--frob", "a"]):
            rc, out, err = self.run_tool("verify", *args)
            self.assertEqual((rc, out), (2, ""))


    @unittest.skipIf(len(fixtures.TOOL) > 1, "the memory of the host tool only")
    def test_an_unload_field_far_before_the_start_is_refused_without_reading_that_far(self):
        # The unloader would run from -2,000,000,000 to the file's end: nothing
        # of that range may be allocated before it is known to exist.
        image = fixtures.patched(fixtures.fake_bootstrap(), -2000000000, 0)
        self.write("far.exe", image + fixtures.fake_unloader())
        rc, lines, err = self.verify("far.exe")
        self.assertEqual(rc, 1)
        for command in ("inspect", "check"):
            rc, out, err = self.run_tool(command, "far.exe")
            self.assertIn(rc, (0, 1), err)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # kilobytes
        self.assertLess(peak, 400 * 1024, "a command took %d KiB" % peak)

    @unittest.skipIf(len(fixtures.TOOL) > 1, "named pipes: the host tool only")
    def test_a_named_pipe_is_refused_and_never_waited_for(self):
        # Opening a named pipe for reading waits for a writer: every command
        # that reads a file must refuse one at once instead.
        os.mkfifo(self.path("pipe"))
        shutil.copytree(self.path("good"), self.path("piped"))
        os.remove(self.path("piped/p-000.exe.sha256"))
        os.mkfifo(self.path("piped/p-000.exe.sha256"))
        commands = [
            (["verify", "pipe"], "it is not a plain file"),
            (["inspect", "pipe"], "it is not a plain file"),
            (["check", "pipe"], "it is not a plain file"),
            (["extract", "pipe", "."], "it is not a plain file"),
            (["zip", "list", "pipe"], "it is not a plain file"),
            (["zip", "extract", "pipe", "out"], "it is not a plain file"),
            (["pack", "--bootstrap", "pipe", "--unloader", "unl.exe", "-o", "o.exe", *self.inputs], "it is not a plain file"),
            (["pack", "--bootstrap", "boot.exe", "--unloader", "pipe", "-o", "o.exe", *self.inputs], "it is not a plain file"),
            (["verify", "piped/p-000.exe"], "'piped/p-000.exe.sha256' it is not a plain file"),
            (["inspect", "piped/p-000.exe"], "'piped/p-000.exe.sha256' it is not a plain file"),
        ]
        for args, words in commands:
            with self.subTest(command=" ".join(args[:2])):
                try:
                    p = subprocess.run([*fixtures.TOOL, *args], capture_output=True, text=True, cwd=self.dir,
                                       stdin=subprocess.DEVNULL, timeout=20)
                except subprocess.TimeoutExpired:
                    self.fail("waited on the named pipe")
                self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
                self.assertIn(words, p.stdout + p.stderr)
        self.assertFalse(os.path.exists(self.path("o.exe")))

    @unittest.skipIf(len(fixtures.TOOL) > 1, "Windows takes its temporary directory from elsewhere")
    def test_without_a_temporary_directory_nothing_is_read_out_elsewhere(self):
        # The scratch directory, into which container entries are read out,
        # cannot be made: the reading commands stop and say why.
        env = dict(os.environ, TMPDIR=self.path("gone"))
        left = [n for n in ("/0", "/1", "/2") if not os.path.exists(n)]
        commands = [["verify", "good/p-000.exe"], ["check", "good/p-000.exe"], ["zip", "list", "in/f0_main.zip"],
                    ["pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "-o", "out.exe", *self.inputs]]
        for args in commands:
            with self.subTest(command=args[0]):
                p = subprocess.run([*fixtures.TOOL, *args], capture_output=True, text=True, cwd=self.dir, env=env,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual((p.returncode, p.stdout), (1, ""), p.stderr)
                self.assertIn("cannot make a scratch directory", p.stderr)
                self.assertEqual([n for n in left if os.path.exists(n)], [])
        self.assertFalse(os.path.exists(self.path("out.exe")))


@unittest.skipIf(os.environ.get("PATCHPACK_RUNNER"), "POSIX signals: the host tool only")
class InterruptTest(fixtures.PatchpackCase):
    """An interrupt while verify or check reads a built file's entries out
    leaves nothing in the temporary directory, and one while pack writes
    leaves nothing of the build."""

    ENTRY = 8 << 20  # each archive: long enough to be caught while it is copied out

    def scratch_files(self, tmp):
        return [os.path.join(top, name) for top, _, names in os.walk(tmp) for name in names]

    def stopped(self, process):
        """Waits until the process has taken SIGSTOP; False when it ended first."""
        end = time.time() + 10
        while time.time() < end and process.poll() is None:
            with open("/proc/%d/stat" % process.pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            if state in "Tt":
                return True
            if state in "ZX":
                return False
            time.sleep(0.001)
        return False

    def interrupt_once(self, args, number, tmp, watch):
        """Runs patchpack, stops it as soon as a file appears below watch,
        sends the signal and lets it go on. Returns (return code, the files
        it had there), or None when it ended before it could be stopped."""
        process = subprocess.Popen([*fixtures.TOOL, *args], cwd=self.dir, env=dict(os.environ, TMPDIR=tmp),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            end = time.time() + 60
            while not self.scratch_files(watch) and process.poll() is None and time.time() < end:
                time.sleep(0.001)
            os.kill(process.pid, signal.SIGSTOP)
            if not self.stopped(process):
                process.kill()
                process.wait(30)
                return None
            had = self.scratch_files(watch)
            os.kill(process.pid, number)
            os.kill(process.pid, signal.SIGCONT)
            return process.wait(30), had
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    def test_an_interrupt_leaves_nothing_behind(self):
        setup = ("setup.exe", noise(3000, 1))
        archives = [("in/f0_%s.zip" % k, make_zip(([setup] if k == "a" else []) + [("%s.bin" % k, bytes(self.ENTRY))],
                                                  compression=0)) for k in "abc"]
        inputs = [self.write(name, data) for name, data in archives]
        os.mkdir(self.path("dist"))
        rc, _, err = self.pack("dist/p-000.exe", "--volume-size", "10m", *inputs)
        self.assertEqual(rc, 0, err)
        pack = ["pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "--volume-size", "10m", "-o",
                "again/p-000.exe"] + inputs
        # The command, its signal, and where the files it makes first appear.
        for command, number, watch in ((["verify", "dist/p-000.exe"], signal.SIGINT, "tmp"),
                                       (["check", "dist/p-000.exe"], signal.SIGTERM, "tmp"),
                                       (["verify", "--json", "dist/p-000.exe"], signal.SIGHUP, "tmp"),
                                       (pack, signal.SIGINT, "again")):
            with self.subTest(command=command[0], signal=number.name):
                for d in ("tmp", "again"):
                    shutil.rmtree(self.path(d), ignore_errors=True)
                    os.mkdir(self.path(d))
                for _ in range(5):  # a loaded machine may let it end before it is stopped
                    caught = self.interrupt_once(command, number, self.path("tmp"), self.path(watch))
                    if caught:
                        break
                self.assertIsNotNone(caught, "patchpack always ended before it could be interrupted")
                rc, had = caught
                self.assertTrue(had)
                self.assertEqual(rc, -number)
                self.assertEqual((os.listdir(self.path("tmp")), os.listdir(self.path("again"))), ([], []))


if __name__ == "__main__":
    fixtures.main()