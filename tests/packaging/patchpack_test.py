"""patchpack pack and inspect: the files they make, read back, and what they refuse.

The expected layout is computed here on its own: bootstrap image with the two
fields written, unloader image, directory, entry data, cut into volumes.
"""
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import unittest

import fixtures
from fixtures import (BIGFILE, TOOL, UNLOAD, PatchpackCase, packed_stream as expected_stream, directory,
                      fake_bootstrap, make_zip, patched)

CLOSING = ("\n\nerror: One or more files are missing! Please ensure that all necessary files "
           "are present.")


class PatchpackTest(PatchpackCase):
    def setUp(self):
        super().setUp()
        rnd = random.Random(2)
        # A payload the bootstrap can install: setup.exe and the runtime library
        # in f0_main.zip, stored, so that the sizes stay as the cases need them.
        self.entries = [("f0_main.zip", make_zip([("setup.exe", bytes(rnd.randrange(256) for _ in range(48000))),
                                                  ("kor1.dll", bytes(rnd.randrange(256) for _ in range(1800)))],
                                                 compression=0)),
                        ("patch.inf", b"[patch]\r\nfile=a\r\n"),
                        ("empty.txt", b""),
                        ("f0_fonts.zip", make_zip([("a.ttf", bytes(rnd.randrange(256) for _ in range(8800)))],
                                                  compression=0))]
        os.mkdir(self.path("in"))
        for name, data in self.entries:
            self.write(os.path.join("in", name), data)
        os.mkdir(self.path("out"))

    def pack(self, output, *extra, inputs=None):
        if inputs is None:
            inputs = [os.path.join("in", n) for n, _ in self.entries]
        return self.run_tool("pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "-o", output, *extra,
                             *inputs)

    def with_record(self):
        """The entries as the directory holds them: the integrity record first."""
        record = bytes(16 + 8 * (len(self.entries) + 1) + 4 + 4)
        return [(fixtures.INTEGRITY_NAME, record)] + self.entries

    def out_files(self):
        return sorted(os.listdir(self.path("out")))

    def assert_checksums(self, output, names, codepages=(1252, 850)):
        """OUTPUT.sha256 lists every file made, in the form sha256sum -c reads,
        then the code pages the names were made for, on a comment line."""
        want = "".join("%s  %s\n" % (hashlib.sha256(self.read(os.path.dirname(output), n)).hexdigest(), n)
                       for n in names)
        self.assertEqual(self.read(output + ".sha256").decode(), want + "# codepage %d %d\n" % codepages)
        if shutil.which("sha256sum"):
            check = subprocess.run(["sha256sum", "--check", "--strict", os.path.basename(output) + ".sha256"],
                                   cwd=self.path(os.path.dirname(output)), capture_output=True, text=True)
            self.assertEqual((check.returncode, check.stderr), (0, ""), check.stdout)

    # --- what pack makes ---------------------------------------------------

    def test_loose_mode_fills_unload_only_and_copies_the_archives_beside(self):
        rc, out, err = self.pack("out/patch.exe")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.read("out", "patch.exe"),
                         patched(self.image, len(self.image), 0) + self.unloader)
        self.assertIn(b"UNLOAD:6000xxxxxxxxxxx\0", self.read("out", "patch.exe"))
        self.assertIn(BIGFILE, self.read("out", "patch.exe"))
        for name, data in self.entries:
            self.assertEqual(self.read("out", name), data)
        # The bootstrap takes patch.inf and the f0_ archives beside it; only empty.txt is left alone.
        self.assertEqual(err, "in/empty.txt: warning: not taken: in loose mode the bootstrap takes only the f0_* "
                              "archives and patch.inf beside it\n"
                              "patchpack pack: packed 'out/patch.exe': 6 files, %d bytes (loose mode)\n"
                              % sum(os.path.getsize(self.path("out", n)) for n in self.out_files()))
        self.assert_checksums("out/patch.exe", ["patch.exe", "f0_main.zip", "patch.inf", "empty.txt", "f0_fonts.zip"])

        rc, out, err = self.run_tool("inspect", "out/patch.exe")
        self.assertEqual(rc, 0, err)
        self.assertIn('UNLOAD field:    "6000xxxxxxxxxxx" at offset 1200 -> 6000', out)
        self.assertIn('BIGFILE field:   "patchpatchpatch" at offset 1300 -> 0', out)
        self.assertIn("unloader image:  3002 bytes at offset 6000 (MZ executable)", out)
        self.assertIn("mode:            loose", out)

    def test_big_mode_single_file_round_trip(self):
        rc, out, err = self.pack("out/patch.exe", "--big")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.out_files(), ["patch.exe", "patch.exe.sha256"])
        self.assert_checksums("out/patch.exe", ["patch.exe"])
        stream = expected_stream(self.image, self.unloader, self.entries)
        self.assertEqual(self.read("out", "patch.exe"), stream)

        rc, out, err = self.run_tool("inspect", "out/patch.exe")
        self.assertEqual(rc, 0, err)
        data_start = len(self.image) + len(self.unloader) + len(directory(self.with_record()))
        self.assertIn('BIGFILE field:   "9002hpatchpatch" at offset 1300 -> 9002', out)
        self.assertIn("unloader image:  3002 bytes at offset 6000", out)
        self.assertIn(f"data start:      {data_start}\n", out)
        self.assertIn("volumes:         1 (all in this file)", out)
        rows = re.findall(r"^\s+(\d+)\s+(\d+)\s+(\S+)  (.+)$", out, re.M)
        offset = 0
        want = []
        for name, data in self.with_record():
            want.append((str(offset), str(len(data)), "0", name))
            offset += len(data)
        self.assertEqual(rows[:len(want)], want)
        self.assertRegex(out, r"0  present  out/patch.exe")

    def test_big_mode_volumes_cut_at_the_volume_size(self):
        size = 20000
        rc, out, err = self.pack("out/my-patch-000.exe", "--volume-size", str(size), "-v")
        self.assertEqual(rc, 0, err)
        stream = expected_stream(self.image, self.unloader, self.entries, size)
        count = -(-len(stream) // size)
        names = ["my-patch-000.exe"] + [f"my-patch-{n:03d}.bin" for n in range(1, count)]
        self.assertEqual(self.out_files(), sorted(names + ["my-patch-000.exe.sha256"]))
        self.assertEqual(out.split(), [f"out/{n}" for n in names] + ["out/my-patch-000.exe.sha256"])
        self.assert_checksums("out/my-patch-000.exe", names)
        made = sum(os.path.getsize(self.path("out", n)) for n in self.out_files())
        self.assertIn("patchpack pack: packed 'out/my-patch-000.exe': %d files, %d bytes, %d volumes (big mode)\n"
                      % (len(names) + 1, made, len(names)), err)
        # The same size in other words: KiB with decimals.
        rc, _, err = self.pack("out/my-patch-000.exe", "--volume-size", "19.53125k")
        self.assertEqual(rc, 0, err)
        self.assertIn("%d volumes (big mode)" % len(names), err)
        joined = b""
        for n, name in enumerate(names):
            part = self.read("out", name)
            if n < count - 1:
                self.assertEqual(len(part), size, name)
            joined += part
        self.assertEqual(joined, stream)

        rc, out, err = self.run_tool("inspect", "out/my-patch-000.exe")
        self.assertEqual(rc, 0, err)
        self.assertIn(f"volumes:         {count}\n", out)
        self.assertIn("0-2  f0_main.zip", out)
        self.assertIn("2-3  f0_fonts.zip", out)
        for n, name in enumerate(names):
            self.assertIn(f"{n:5d}  present  out/{name}", out)

        # Given without a directory, the companions are looked for beside it all the same.
        p = subprocess.run([*TOOL, "inspect", "my-patch-000.exe"], capture_output=True, text=True,
                           cwd=self.path("out"))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(f"{count - 1:5d}  present  {names[-1]}", p.stdout)

        os.remove(self.path("out", names[2]))
        rc, out, err = self.run_tool("inspect", "out/my-patch-000.exe")
        self.assertEqual(rc, 1)
        self.assertIn(f"    2  missing  out/{names[2]}", out)
        self.assertIn(f"\nfile not found 'out/{names[2]}'" + CLOSING, err)

    def test_without_the_integrity_record_the_container_is_laid_out_as_older_packs_did(self):
        stream = fixtures.container_file(self.image, self.unloader, self.entries)
        for options, output in ((["--big"], "patch.exe"), (["--volume-size", "20000"], "nir-000.exe")):
            with self.subTest(options=options):
                self.clear("out")
                rc, _, err = self.pack("out/" + output, "--no-integrity", "-q", *options)
                self.assertEqual(rc, 0, err)
                names = sorted(n for n in self.out_files() if not n.endswith(".sha256"))
                # Header word 0 and the entries alone, cut into volumes as ever.
                self.assertEqual(b"".join(self.read("out", n) for n in names), stream)
                self.assertEqual(len(names), 1 if options == ["--big"] else -(-len(stream) // 20000))
                rc, out, err = self.run_tool("verify", "--json", "out/" + output)
                self.assertEqual(rc, 0, out + err)
                doc = json.loads(out)
                self.assertEqual((doc["sound"], doc["integrity"]), (True, {"present": False}))
                self.clear("x")
                os.makedirs(self.path("x"), exist_ok=True)
                rc, _, err = self.run_tool("extract", "out/" + output, "x")
                self.assertEqual(rc, 0, err)
                self.assertEqual(self.listing("x"), sorted(n for n, _ in self.entries))
                for name, data in self.entries:
                    self.assertEqual(self.read("x", name), data, name)

    def test_data_ending_at_a_volume_boundary_make_no_empty_volume(self):
        # The record of three volumes holds two volume CRCs more than that of one.
        length = len(expected_stream(self.image, self.unloader, self.entries + [("zz.bin", b"")])) + 8
        size = length // 3 + 10
        extra = b"z" * (3 * size - length)  # makes the stream exactly three volumes
        self.write("in/zz.bin", extra)
        inputs = [os.path.join("in", n) for n, _ in self.entries] + ["in/zz.bin"]
        rc, _, err = self.pack("out/p-000.exe", "--volume-size", str(size), inputs=inputs)
        self.assertEqual(rc, 0, err)
        stream = expected_stream(self.image, self.unloader, self.entries + [("zz.bin", extra)], size)
        self.assertEqual(len(stream), 3 * size)
        self.assertEqual(self.out_files(), ["p-000.exe", "p-000.exe.sha256", "p-001.bin", "p-002.bin"])
        self.assertEqual(len(self.read("out", "p-002.bin")), size)
        rc, out, err = self.run_tool("inspect", "out/p-000.exe")
        self.assertEqual(rc, 0, err)
        self.assertIn("volumes:         3\n", out)

    def test_volume_size_that_holds_everything_gives_one_file_of_any_name(self):
        rc, _, err = self.pack("out/setup.exe", "--volume-size", "1m")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.out_files(), ["setup.exe", "setup.exe.sha256"])

    def test_entry_option_names_the_entry_and_keeps_the_order(self):
        rc, out, err = self.pack("out/p.exe", "--big", "--entry", "PATCH.INF", "in/patch.inf", "in/empty.txt",
                                 inputs=["in/f0_main.zip"])
        self.assertEqual(rc, 0, err)
        rc, out, err = self.run_tool("inspect", "out/p.exe")
        names = re.findall(r"^\s+\d+\s+\d+\s+\S+  (.+)$", out, re.M)
        self.assertEqual(names, [fixtures.INTEGRITY_NAME, "PATCH.INF", "empty.txt", "f0_main.zip"])

    def test_identical_inputs_give_identical_files(self):
        os.mkdir(self.path("out2"))
        for out_dir in ("out", "out2"):
            rc, _, err = self.pack(f"{out_dir}/p-000.exe", "--volume-size", "15000")
            self.assertEqual(rc, 0, err)
        for name in self.out_files():
            self.assertEqual(self.read("out", name), self.read("out2", name), name)

    def test_progress_goes_to_stderr_and_nothing_to_stdout(self):
        rc, out, err = self.pack("out/p.exe", "--big", "--progress")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "")
        self.assertIn("patchpack pack: writing 100%", err)
        rc, out, err = self.pack("out/p.exe", "--big", "--progress", "--quiet")
        self.assertEqual((rc, out, err), (0, "", ""))

    # --- what pack refuses ---------------------------------------------------

    def assert_refused(self, args, message, rc=1, inputs=None, bootstrap=None, unloader=None):
        if bootstrap is not None:
            self.write("boot.exe", bootstrap)
        if unloader is not None:
            self.write("unl.exe", unloader)
        got_rc, out, err = self.pack(*args, inputs=inputs)
        self.assertEqual(got_rc, rc, err)
        self.assertIn(message, err)
        self.assertEqual(self.out_files(), [], "nothing may be written")
        self.write("boot.exe", self.image)
        self.write("unl.exe", self.unloader)

    def test_bootstrap_images_with_wrong_markers_are_refused(self):
        no_unload = fake_bootstrap().replace(UNLOAD, b"\0" * len(UNLOAD))
        no_bigfile = fake_bootstrap().replace(BIGFILE, b"\0" * len(BIGFILE))
        cases = [
            ("no UNLOAD marker", no_unload, "has no UNLOAD marker"),
            ("no BIGFILE marker", no_bigfile, "has no BIGFILE marker"),
            ("UNLOAD twice", fake_bootstrap(extra=UNLOAD, extra_at=4000), "UNLOAD marker stands 2 times"),
            ("BIGFILE twice", fake_bootstrap(extra=BIGFILE, extra_at=4000), "BIGFILE marker stands 2 times"),
            ("BIGFILE: text before the marker", fake_bootstrap(extra=b"BIGFILE:", extra_at=100),
             "a \"BIGFILE:\" text at offset 100 of the bootstrap image stands before the BIGFILE marker"),
            ("BIGFILE: text behind the marker", fake_bootstrap(extra=b"BIGFILE:", extra_at=5000),
             "a second \"BIGFILE:\" text stands at offset 5000"),
            ("already packed", patched(self.image, 6000, 0), "already filled in (\"6000xxxxxxxxxxx\")"),
            ("not an executable", b"XX" + self.image[2:], "is not an executable"),
        ]
        for what, image, message in cases:
            for mode in (["--big"], []):
                with self.subTest(what=what, mode=mode):
                    self.assert_refused(["out/p.exe", *mode], message, bootstrap=image)

    def test_marker_across_a_search_chunk_boundary_is_refused_in_big_mode(self):
        image = fake_bootstrap(size=40000, bigfile_at=32000 - 3)
        self.assert_refused(["out/p.exe", "--big"], "straddles a boundary", bootstrap=image)
        self.write("boot.exe", image)
        rc, _, err = self.pack("out/p.exe")  # loose mode never searches for it
        self.assertEqual(rc, 0, err)

    def test_bad_unloader_images_are_refused(self):
        self.assert_refused(["out/p.exe"], "unloader image 'unl.exe' is not an executable", unloader=b"")
        self.assert_refused(["out/p.exe"], "unloader image 'unl.exe' is not an executable", unloader=b"\x7fELF....")
        # Every run writes the unloader image as uinst001.exe: a bootstrap there would install instead.
        self.pack("out/packed.exe")
        packed = self.read("out", "packed.exe")
        self.clear("out")
        cases = [("a bootstrap as linked", self.image, "UNLOAD"),
                 ("an already packed file", packed, "UNLOAD"),
                 ("a BIGFILE marker alone", b"MZ" + bytes(500) + BIGFILE + bytes(500), "BIGFILE"),
                 ("a packed BIGFILE field", b"MZ" + bytes(500) + b"BIGFILE:1234patchpatch\0", "BIGFILE")]
        for what, image, marker in cases:
            for mode in ([], ["--big"]):
                with self.subTest(what=what, mode=mode):
                    self.assert_refused(["out/p.exe", *mode], "the unloader image 'unl.exe' carries the bootstrap's "
                                        "%s marker: it is a bootstrap or an already packed file" % marker,
                                        unloader=image)
        # The words alone are no marker, for pack as for verify.
        self.write("unl.exe", b"MZ" + bytes(100) + b"UNLOAD: the files it names" + bytes(100))
        rc, _, err = self.pack("out/p.exe")
        self.assertEqual(rc, 0, err)
        rc, out, err = self.run_tool("verify", "out/p.exe")
        self.assertEqual(rc, 0, out + err)

    def test_entry_names_that_would_break_the_container_are_refused(self):
        cases = [
            ("..", "'..' is not a plain file name"),
            (".", "'.' is not a plain file name"),
            ("a/b.zip", "'a/b.zip' is not a plain file name"),
            ("..\\evil.exe", "'..\\evil.exe' is not a plain file name"),
            ("c:evil.exe", "'c:evil.exe' is not a plain file name"),
            ("nul.txt", "'nul.txt' is not a plain file name"),
            ("COM1", "'COM1' is not a plain file name"),
            ("", "'' is not a plain file name"),
            ("NUL .zip", "'NUL .zip' is not a plain file name"),
            ("n" * 255, "has 255 bytes in code page 1252; at most 254 are allowed"),
            # Names the target's code page cannot hold as they are meant.
            ("a\uff0fb.zip", "cannot be written in code page 1252"),
            ("\u3053.zip", "cannot be written in code page 1252"),
        ]
        for name, message in cases:
            if os.environ.get("PATCHPACK_RUNNER") and not name.isascii():
                # patchpack.exe's ANSI command line gets such a name as
                # Windows substitutes it ('a/b.zip', '?.zip'): refused too.
                message = ""
            with self.subTest(name=name):
                self.assert_refused(["out/p.exe", "--big", "--entry", name, "in/patch.inf"], message, inputs=[])
        if not os.environ.get("PATCHPACK_RUNNER"):
            self.assert_refused(["out/p.exe", "--big", "--codepage", "932", "--entry", "\u00dcbersicht.txt",
                                 "in/patch.inf"], "cannot be written in code page 932", inputs=[])
        self.assert_refused(["out/p.exe", "--big", "--entry", "PATCH.inf", "in/f0_main.zip"],
                            "the name 'patch.inf' is given twice ('PATCH.inf')", inputs=["in/patch.inf"])
        rc, _, err = self.pack("out/p.exe", "--big", "--force", "--entry", "n" * 254, "in/patch.inf", inputs=[])
        self.assertEqual(rc, 0, err)
        # 254 letters of two UTF-8 bytes each are 254 bytes in 1252.
        rc, _, err = self.pack("out/p.exe", "--big", "--force", "--entry", "\u00fc" * 254, "in/patch.inf", inputs=[])
        self.assertEqual(rc, 0, err)
        self.assertIn(b"\xfc" * 254 + b"\0", self.read("out", "p.exe"))
        os.remove(self.path("out", "p.exe"))
        os.remove(self.path("out", "p.exe.sha256"))
        # Loose mode: a copy beside the output under the output's name, or its
        # checksum file's, in any case (Windows takes them for one file).
        for name, message in (("P.EXE", "has the name of the output"),
                              ("p.exe.SHA256", "has the name of the output's checksum file")):
            with self.subTest(name=name):
                self.assert_refused(["out/p.exe", "--force", "--entry", name, "in/patch.inf"], message,
                                    inputs=["in/f0_main.zip"])

    @unittest.skipIf(len(TOOL) > 1, "a Windows command line holds at most 32,767 characters, too few for "
                                    "10,001 file names")
    def test_more_than_10000_entries_are_refused(self):
        os.mkdir(self.path("many"))
        names = [f"many/e{i}" for i in range(10000)]
        for n in names:
            open(self.path(n), "wb").close()
        self.assert_refused(["out/p.exe", "--big"],
                            "10000 files given; a container holds at most 9999 entries besides its integrity record",
                            inputs=names)
        rc, _, err = self.pack("out/p.exe", "--big", "--force", inputs=names[:9999])
        self.assertEqual(rc, 0, err)
        rc, out, err = self.run_tool("inspect", "out/p.exe")
        self.assertEqual(rc, 0, err)
        self.assertIn("entries:         10000\n", out)

    def test_offsets_of_2_to_the_31_are_refused(self):
        with open(self.path("in", "huge.bin"), "wb") as f:
            f.truncate(2**31 - 9002 - 100)  # sparse: only its size matters
        self.assert_refused(["out/p.exe", "--big"], "every offset must stay below 2^31",
                            inputs=["in/f0_main.zip", "in/huge.bin"])

    def test_volume_size_and_output_name_are_checked(self):
        data_start = len(self.image) + len(self.unloader) + len(directory(self.with_record()))
        self.assert_refused(["out/p-000.exe", "--volume-size", str(data_start - 1)],
                            f"is smaller than the bootstrap image, the unloader image and the directory "
                            f"({data_start} bytes)")
        # The integrity record lies in volume 0 as well.
        rc, _, err = self.pack("out/p-000.exe", "--volume-size", str(data_start))
        self.assertEqual(rc, 1)
        # Its size grows with the number of volumes, so the size asked for is
        # the least that holds the record of that many volumes.
        size = data_start
        for _ in range(5):
            found = re.search(r"the directory and the integrity record \((\d+) bytes\)", err)
            if not found:
                break
            self.assertGreater(int(found.group(1)), size)
            size = int(found.group(1))
            rc, _, err = self.pack("out/p-000.exe", "--volume-size", str(size))
        self.assertEqual(rc, 0, err)
        for f in self.out_files():
            os.remove(self.path("out", f))
        for name in ("out/patch.exe", "out/patch-001.exe", "out/-000.exe", "out/patch-000.bin"):
            with self.subTest(name=name):
                self.assert_refused([name, "--volume-size", "20000"], "must be named NAME-000.exe")

    def test_command_line_mistakes_are_usage_errors(self):
        cases = [
            (["pack", "--unloader", "unl.exe", "-o", "out/p.exe"], "--bootstrap FILE is missing"),
            (["pack", "--bootstrap", "boot.exe", "-o", "out/p.exe"], "--unloader FILE is missing"),
            (["pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe"], "--output FILE is missing"),
            (["pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "-o", "x", "--volume-size", "12q"],
             "'12q' is not a volume size"),
            (["pack", "--frobnicate"], "unknown option '--frobnicate'"),
            (["inspect"], "FILE is missing"),
            (["inspect", "a", "b"], "unexpected argument 'b'"),
            (["nosuch"], "unknown command 'nosuch'"),
            ([], "COMMAND is missing"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_tool(*args)
                self.assertEqual(rc, 2)
                self.assertIn(message, err)
                self.assertEqual(out, "")

    def foresee_temporary_names(self):
        """The run's own temporary names end in this tag: NAME.patchpack-tmp-t1."""
        os.environ["PATCHPACK_RUN_TAG"] = "t1"
        self.addCleanup(os.environ.pop, "PATCHPACK_RUN_TAG", None)

    def test_missing_inputs_and_unwritable_outputs_fail_cleanly(self):
        self.foresee_temporary_names()
        self.assert_refused(["out/p.exe", "--big"], "cannot open 'in/nothere.zip'", inputs=["in/nothere.zip"])
        rc, _, err = self.pack("nodir/p.exe", "--big")
        self.assertEqual(rc, 1)
        self.assertIn("the output folder 'nodir/' does not exist; nothing was written", err)
        # A failure after the first volume leaves none of them behind.
        os.mkdir(self.path("out", "p-002.bin.patchpack-tmp-t1"))
        rc, _, err = self.pack("out/p-000.exe", "--volume-size", "20000")
        self.assertEqual(rc, 1)
        self.assertEqual(self.out_files(), ["p-002.bin.patchpack-tmp-t1"])
        os.rmdir(self.path("out", "p-002.bin.patchpack-tmp-t1"))
        # In loose mode too: a copy that fails leaves neither the output nor the copies before it.
        os.mkdir(self.path("out", "f0_fonts.zip.patchpack-tmp-t1"))
        rc, _, err = self.pack("out/p.exe")
        self.assertEqual(rc, 1)
        self.assertIn("cannot create 'out/f0_fonts.zip.patchpack-tmp-t1'", err)
        self.assertEqual(self.out_files(), ["f0_fonts.zip.patchpack-tmp-t1"])

    def test_a_name_taken_by_a_directory_stops_the_pack_before_anything_is_renamed(self):
        # output, options, the name a directory takes
        cases = [("out/p-000.exe", ["--volume-size", "20000"], "p-002.bin"),
                 ("out/p.exe", [], "f0_fonts.zip"),
                 ("out/p.exe", ["--big"], "p.exe.sha256")]
        for output, options, taken in cases:
            with self.subTest(taken=taken):
                for name in self.out_files():
                    (os.rmdir if os.path.isdir(self.path("out", name)) else os.remove)(self.path("out", name))
                # What an earlier build left stays as it was.
                self.write(output, b"an earlier build")
                os.mkdir(self.path("out", taken))
                rc, _, err = self.pack(output, *options)
                self.assertEqual(rc, 1, err)
                self.assertIn("cannot write 'out/%s': a directory of that name is in the way" % taken, err)
                self.assertEqual(self.out_files(), sorted([os.path.basename(output), taken]))
                self.assertEqual(self.read(output), b"an earlier build")

    @unittest.skipIf(len(TOOL) > 1, "made with chattr on the host")
    def test_a_rename_that_fails_takes_back_the_files_renamed_before_it(self):
        locked = self.path("out", "p-002.bin")
        self.write(locked, b"locked")
        if subprocess.run(["chattr", "+i", locked], capture_output=True).returncode != 0:
            self.skipTest("chattr +i is not available here")
        try:
            rc, _, err = self.pack("out/p-000.exe", "--volume-size", "20000")
        finally:
            subprocess.run(["chattr", "-i", locked], capture_output=True)
        self.assertEqual(rc, 1, err)
        self.assertIn("cannot move the older 'out/p-002.bin' aside", err)
        self.assertIn("the 2 files of this build already renamed into place were removed again", err)
        self.assertEqual(self.out_files(), ["p-002.bin"])

    @unittest.skipIf(len(TOOL) > 1, "file modes are the host's")
    def test_an_input_that_cannot_be_opened_is_named_with_the_reason(self):
        os.chmod(self.path("in", "f0_fonts.zip"), 0)
        prefix = []
        if os.geteuid() == 0:
            # root reads every file: the tool runs as nobody.
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            if not shutil.which("setpriv") or subprocess.run([*prefix, "true"]).returncode != 0:
                self.skipTest("cannot run the tool as another user")
            for d in (self.dir, self.path("out")):
                os.chmod(d, 0o777)
        inputs = [os.path.join("in", n) for n, _ in self.entries]
        cases = [(["pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "-o", "out/p.exe", "--big", *inputs],
                  "patchpack pack: cannot open 'in/f0_fonts.zip': Permission denied"),
                 (["check", "--big", *inputs], "patchpack check: cannot read 'in/f0_fonts.zip': Permission denied")]
        for args, message in cases:
            with self.subTest(command=args[0]):
                p = subprocess.run([*prefix, *TOOL, *args], capture_output=True, text=True, cwd=self.dir)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(self.out_files(), [])

    def test_inspect_json_tells_the_same_as_the_text(self):
        rc, _, err = self.pack("out/p-000.exe", "--volume-size", "20000")
        self.assertEqual(rc, 0, err)
        rc, text, _ = self.run_tool("inspect", "out/p-000.exe")
        rc2, out, _ = self.run_tool("inspect", "--json", "out/p-000.exe")
        self.assertEqual((rc, rc2), (0, 0))
        doc = json.loads(out)
        self.assertTrue(doc["complete"])
        self.assertEqual(doc["mode"], "big")
        self.assertEqual(doc["markers"]["unload"]["value"], 6000)
        self.assertEqual(doc["unloader"], {"offset": 6000, "size": 3002, "executable": True})
        c = doc["container"]
        self.assertIn("volumes:         %d\n" % c["volumes"], text)
        self.assertIn("data start:      %d\n" % c["data_start"], text)
        rows = re.findall(r"^\s+(\d+)\s+(\d+)\s+(\S+)  (.+)$", text, re.M)
        self.assertEqual([(str(e["offset"]), str(e["size"]), e["name"]) for e in c["entries"]],
                         [(r[0], r[1], r[3]) for r in rows[:len(c["entries"])]])
        self.assertEqual([f["present"] for f in c["volume_files"]], [True] * c["volumes"])
        self.assertEqual(doc["signature"], {"present": False})
        os.remove(self.path("out", "p-001.bin"))
        rc, out, err = self.run_tool("inspect", "--json", "out/p-000.exe")
        doc = json.loads(out)
        self.assertEqual((rc, doc["complete"]), (1, False))
        self.assertEqual([f["present"] for f in doc["container"]["volume_files"]][:2], [True, False])
        rc, out, err = self.run_tool("inspect", "--json", "boot.exe")
        doc = json.loads(out)
        self.assertEqual((rc, doc["complete"]), (1, False))
        self.assertIn("is not filled in", doc["problem"])

    def test_inspect_refuses_what_is_not_a_built_file(self):
        rc, _, err = self.run_tool("inspect", "boot.exe")
        self.assertEqual(rc, 1)
        self.assertIn("UNLOAD field of 'boot.exe' is not filled in", err)
        rc, _, err = self.run_tool("inspect", "unl.exe")
        self.assertEqual(rc, 1)
        self.assertIn("has no UNLOAD marker", err)
        rc, _, err = self.run_tool("inspect", "nothere.exe")
        self.assertEqual(rc, 1)
        rc, _, err = self.pack("out/p.exe", "--big")
        data = bytearray(self.read("out", "p.exe"))
        data = data[:9002 + 5]  # directory cut short
        self.write("cut.exe", bytes(data))
        rc, out, err = self.run_tool("inspect", "cut.exe")
        self.assertEqual(rc, 1)
        self.assertIn("container of 'cut.exe' cannot be read", err)

    def test_help_and_version(self):
        for args in (["--help"], ["pack", "--help"], ["inspect", "--help"], ["verify", "--help"], ["check", "--help"],
                     ["extract", "--help"], ["zip", "--help"], ["zip", "list", "--help"], ["zip", "extract", "--help"]):
            with self.subTest(args=args):
                rc, out, err = self.run_tool(*args)
                self.assertEqual((rc, err), (0, ""), args)
                self.assertIn("usage: patchpack", out)
                self.assertIn("exit codes", out)
        rc, out, _ = self.run_tool("--version")
        self.assertEqual(rc, 0)
        self.assertRegex(out, r"^patchpack \d+\.\d+\.\d+\n$")


if __name__ == "__main__":
    fixtures.main()
