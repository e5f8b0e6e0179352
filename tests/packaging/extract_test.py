"""patchpack extract: the container entries of a built file written into a
directory as the bootstrap's -extract writes them, byte for byte; every
entry that cannot be written whole fails the command and leaves nothing."""
import os
import shutil
import struct

import fixtures
from fixtures import container_file, make_zip, noise, read_directory, swap_files, write_over

VOLUME = 20000


class ExtractTest(fixtures.PatchpackCase):
    def setUp(self):
        super().setUp()
        self.entries = [("patch.inf", b"6.0\r\nx.dll\r\n"),
                        ("f0_main.zip", make_zip([("setup.exe", noise(30000, 1)), ("kor1.dll", noise(2000, 2))],
                                                 compression=0)),
                        ("empty.txt", b""),
                        ("f0_fonts.zip", make_zip([("a.ttf", noise(9000, 3))], compression=0))]
        for name, data in self.entries:
            self.write(os.path.join("in", name), data)
        os.mkdir(self.path("dist"))
        rc, _, err = self.pack("dist/p-000.exe", "--volume-size", str(VOLUME),
                               *[os.path.join("in", n) for n, _ in self.entries])
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.listing("dist"), ["p-000.exe", "p-000.exe.sha256", "p-001.bin", "p-002.bin"])
        os.mkdir(self.path("out"))

    def assert_extracted(self, where):
        self.assertEqual(self.listing(where), sorted(n for n, _ in self.entries))
        for name, data in self.entries:
            self.assertEqual(self.read(where, name), data, name)

    def test_a_three_volume_file_comes_back_byte_for_byte(self):
        rc, out, err = self.run_tool("extract", "-v", "dist/p-000.exe", "out")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.split(), ["out/" + n for n, _ in self.entries])
        self.assert_extracted("out")
        # Without DIR: the current directory.
        os.mkdir(self.path("here"))
        rc, out, err = self.run_tool("extract", "../dist/p-000.exe", cwd=self.path("here"))
        self.assertEqual((rc, out, err), (0, "", ""))
        self.assert_extracted("here")

    def test_what_cannot_be_extracted_fails_and_leaves_nothing(self):
        cases = [
            ("a volume missing", lambda: os.remove(self.path("dist", "p-002.bin")), "p-002.bin"),
            ("a volume cut short", lambda: os.truncate(self.path("dist", "p-001.bin"), 5000), "p-001.bin"),
            # The container opens; the one entry whose file cannot be made fails, the others are written.
            ("a directory in the place of an entry", lambda: os.mkdir(self.path("out", "f0_fonts.zip")),
             "'f0_fonts.zip' (%d bytes) cannot be written whole" % len(dict(self.entries)["f0_fonts.zip"])),
        ]
        for what, harm, words in cases:
            with self.subTest(case=what):
                self.tearDown()  # each case on a build of its own
                self.setUp()
                harm()
                rc, out, err = self.run_tool("extract", "dist/p-000.exe", "out")
                self.assertEqual(rc, 1, err)
                self.assertIn(words, err)
                # Entries wholly in volume 0 may come out; nothing short stays behind.
                for name in self.listing("out"):
                    if not os.path.isdir(self.path("out", name)):
                        self.assertEqual(self.read("out", name), dict(self.entries)[name], name)

    def mutations(self):
        """(what, damage to the copy in dir "case") for a table of damaged files:
        the directory's fields, bytes flipped over every volume, volumes cut,
        grown, swapped or missing, the checksum file."""
        volume0 = self.read("dist", "p-000.exe")
        at = volume0.find(b"BIGFILE:") + 8
        field = volume0[at:at + 15]
        container = int(field[:field.index(b"h") if b"h" in field else 4])
        data_start, records = read_directory(volume0)
        v = lambda d, n: os.path.join(d, "p-%03d.%s" % (n, "exe" if n == 0 else "bin"))

        def flip(n, place):
            def damage(d):
                with open(v(d, n), "r+b") as f:
                    f.seek(place)
                    byte = f.read(1)
                    f.seek(place)
                    f.write(bytes([byte[0] ^ 0x04]))
            return damage

        def count(n):
            return lambda d: write_over(v(d, 0), container + 4, struct.pack("<I", n))

        def bigfile_plus_one(d):
            write_over(v(d, 0), at, str(container + 1).encode())

        def duplicated_record(d):
            # The second record stands twice: the directory one record longer.
            with open(v(d, 0), "rb") as f:
                data = bytearray(f.read())
            second = data[records[1].at:records[2].at]
            data[records[2].at:records[2].at] = second
            data[container + 4:container + 8] = struct.pack("<I", len(records) + 1)
            with open(v(d, 0), "wb") as f:
                f.write(data[:VOLUME])

        def grown(extra):
            return lambda d: open(v(d, 2), "ab").write(b"\0" * extra)

        rows = [("entry count %d" % n, count(n)) for n in (0, 1, 3, len(records) + 1)]
        rows += [("BIGFILE value one too high", bigfile_plus_one), ("a record duplicated", duplicated_record),
                 ("the last volume 5,000 bytes longer", grown(5000)), ("the last volume 1 byte longer", grown(1)),
                 ("volume 1 cut by one byte", lambda d: os.truncate(v(d, 1), VOLUME - 1)),
                 ("volume 2 missing", lambda d: os.remove(v(d, 2))),
                 ("volumes 1 and 2 swapped", lambda d: swap_files(v(d, 1), v(d, 2))),
                 ("the checksum file gone, a byte of volume 1 flipped",
                  lambda d: (os.remove(os.path.join(d, "p-000.exe.sha256")), flip(1, 7000)(d)))]
        # A byte flipped in each directory byte's place, then over the stream.
        rows += [("directory byte %d flipped" % p, flip(0, p)) for p in range(container, data_start, 5)]
        for n, size in enumerate(len(self.read("dist", name)) for name in ("p-000.exe", "p-001.bin", "p-002.bin")):
            start = data_start if n == 0 else 0
            rows += [("byte %d of volume %d flipped" % (p, n), flip(n, p))
                     for p in range(start, size, max(1, (size - start) // 6))]
        return rows

    def test_extract_and_verify_agree_on_every_mutation(self):
        rc, _, err = self.run_tool("verify", "dist/p-000.exe")
        self.assertEqual(rc, 0, err)
        # The images in front of the directory are covered by the record's
        # second part (the fields a signer rewrites left out): without the
        # checksum file too, a changed image byte is found.
        unseen = lambda d: (os.remove(os.path.join(d, "p-000.exe.sha256")), write_over(os.path.join(d, "p-000.exe"), 100, b"\x01"))
        for what, damage, expected in [(w, h, 1) for w, h in self.mutations()] + [("an image byte, no checksums", unseen, 1)]:
            with self.subTest(mutation=what):
                case = self.path("case")
                shutil.rmtree(case, ignore_errors=True)
                shutil.copytree(self.path("dist"), case)
                damage(case)
                verified, _, _ = self.run_tool("verify", "case/p-000.exe")
                out = self.path("out-case")
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                extracted, _, err = self.run_tool("extract", "case/p-000.exe", "out-case")
                self.assertEqual((verified, extracted), (expected, expected), err)
                self.assertFalse(os.path.exists(os.path.join(out, fixtures.INTEGRITY_NAME)))
                self.assertFalse(os.path.exists(os.path.join(out, fixtures.GUARDS_NAME)))

    def test_refusals(self):
        os.mkdir(self.path("loose"))
        rc, _, err = self.pack("loose/p.exe", "in/f0_main.zip")
        self.assertEqual(rc, 0, err)
        cases = [
            (["loose/p.exe", "out"], "is a loose-mode file"),
            (["boot.exe", "out"], "is not filled in"),
            (["nothere.exe", "out"], "cannot open"),
            (["dist/p-000.exe", "nodir"], "could not change directory (nodir)"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_tool("extract", *args)
                self.assertEqual(rc, 1)
                self.assertIn(words, err)
                self.assertEqual(self.listing("out"), [])
        self.assertFalse(os.path.exists(self.path("nodir")))
        for args in ([], ["a", "b", "c"], ["--frob", "a"]):
            rc, out, err = self.run_tool("extract", *args)
            self.assertEqual((rc, out), (2, ""))

    def test_names_the_bootstrap_refuses_are_refused_and_the_rest_written(self):
        entries = [("good.txt", b"good"), ("../evil.txt", b"evil"), ("sub/x.txt", b"sub"), ("c:y.txt", b"drive"),
                   ("Same.txt", b"first"), ("same.TXT", b"second")]
        self.write("made.exe", container_file(self.image, self.unloader, entries))
        os.mkdir(self.path("deep"))
        os.mkdir(self.path("deep", "out"))
        rc, out, err = self.run_tool("extract", "../made.exe", "out", cwd=self.path("deep"))
        self.assertEqual(rc, 1)
        for name in ("../evil.txt", "sub/x.txt", "c:y.txt"):
            self.assertIn("'%s' is not a plain file name" % name, err)
        self.assertIn("'same.TXT' is not written: the bootstrap copies 'Same.txt'", err)
        self.assertIn("4 of 6 entries not written whole", err)
        self.assertEqual(self.listing("deep", "out"), ["Same.txt", "good.txt"])
        self.assertEqual(self.read("deep", "out", "Same.txt"), b"first")
        self.assertEqual(self.listing("deep"), ["out"])


if __name__ == "__main__":
    fixtures.main()
