"""patchpack zip list: every entry as the bootstrap's reader lists it, marked
with what the bootstrap's unpacking ("*.*") does with it, and result codes
printed with their meanings; --json gives the same facts."""
import json
import re

import fixtures
from fixtures import damage_entry_data, make_zip, patch_entry, seven_zip, text

ROW = re.compile(r"^ *(\d+)  (.*)$")


class ZipListTest(fixtures.PatchpackCase):
    def listed(self, name):
        rc, out, err = self.run_tool("zip", "list", name)
        rows = {}
        for line in out.splitlines():
            m = ROW.match(line)
            if m:
                # NAME, then each mark as "  [text]"
                name, *marks = m.group(2).split("  [")
                rows[name] = [mark[:-1] for mark in marks]
        return rc, rows, out, err

    def test_each_entry_is_marked_with_what_the_bootstrap_does(self):
        archive = make_zip([
            ("setup.exe", b"MZ" + text(2000, 1)),
            ("README", b"read me"),
            ("a:b;1.txt", b"renamed"),
            ("../up.txt", b"leaves"),
            ("DOS.TXT", b"fat", {"system": 0}),
            ("Unix.TXT", b"unix keeps its case"),
            ("sub/", b""),
            ("crc.txt", text(3000, 2), {"compress": 0}),
            ("secret.txt", b"pretend encrypted"),
            ("con.log", b"a device"),
            ("lpt1/x.txt", b"a device as a directory"),
        ])
        archive = damage_entry_data(archive, 7)
        archive = patch_entry(archive, 8, flags=1)
        self.write("a.zip", archive)
        rc, rows, out, err = self.listed("a.zip")
        self.assertEqual(rc, 1, err)  # the bootstrap's unpacking fails on the damaged entry
        # Name as listed -> the mark's words (empty: no mark).
        cases = {
            "setup.exe": [],
            "README": ["left out: the bootstrap unpacks only names with a \".\""],
            "a:b;1.txt": ["the bootstrap writes it as 'a_b'"],
            "../up.txt": ["the bootstrap writes it as 'up.txt': the name would leave the work directory"],
            "dos.txt": ["stored as 'DOS.TXT' by a system whose names the bootstrap lower-cases"],
            "Unix.TXT": [],
            "sub/": [],
            "crc.txt": ["damaged (result 103: an entry's CRC does not match)"],
            "secret.txt": ["the bootstrap cannot decode this entry and leaves it out: \"skipping: secret.txt encrypted\""],
            "con.log": ["the bootstrap writes it as '_con.log': Windows would open the name as a device"],
            "lpt1/x.txt": ["the bootstrap writes it as '_lpt1/x.txt': Windows would open the name as a device"],
        }
        self.assertEqual(sorted(rows), sorted(cases))
        for name, marks in cases.items():
            with self.subTest(entry=name):
                self.assertEqual(len(rows[name]), len(marks), rows[name])
                for got, want in zip(rows[name], marks):
                    self.assertIn(want, got)
        self.assertIn("\nlisted 11 entries (result 1111, the listing's usual end)\n", out)
        self.assertNotIn("no entry was selected", out)
        self.assertIn("\nunpacking as the bootstrap does (tested): result 103 (an entry's CRC does not match)\n", out)

        rc, out, err = self.run_tool("zip", "list", "--json", "a.zip")
        self.assertEqual(rc, 1, err)
        doc = json.loads(out)
        self.assertEqual(doc["result"], {"code": 1111, "meaning": "the listing's usual end: every entry listed"})
        self.assertEqual(doc["unpacking"]["code"], 103)
        self.assertFalse(doc["unpacking"]["unpacks"])
        entries = {e["name"]: e for e in doc["entries"]}
        self.assertEqual(sorted(entries), sorted(cases))
        self.assertEqual(entries["dos.txt"]["stored_name"], "DOS.TXT")
        self.assertEqual(entries["a:b;1.txt"]["written_as"], "a_b")
        self.assertFalse(entries["README"]["selected"])
        self.assertTrue(entries["secret.txt"]["encrypted"])
        self.assertEqual(entries["crc.txt"]["method"], "stored")
        self.assertEqual(entries["crc.txt"]["test_result"], 103)
        self.assertEqual([m["kind"] for m in entries["secret.txt"]["marks"]], ["skipped"])
        self.assertEqual(entries["setup.exe"]["marks"], [])

    def test_methods_the_reader_does_not_decode_are_marked_with_its_reason(self):
        cases = [("LZMA", None, "unsupported compression method 14"),
                 ("BZip2", None, "unsupported compression method 12"),
                 ("Deflate64", None, "unsupported compression method 9"),
                 ("PPMd", None, "unsupported compression method 98"),
                 (None, "AES256", "unsupported compression method 99"),
                 (None, "ZipCrypto", "encrypted")]
        for method, encryption, reason in cases:
            with self.subTest(method=method, encryption=encryption):
                self.write("m.zip", seven_zip(self.dir, [("doc.txt", text(20000, 3))], method=method,
                                              password="pw" if encryption else None, encryption=encryption))
                rc, rows, out, err = self.listed("m.zip")
                self.assertEqual(rc, 0, err)
                self.assertEqual(len(rows["doc.txt"]), 1, out)
                self.assertIn("leaves it out", rows["doc.txt"][0])
                self.assertIn(reason, rows["doc.txt"][0])
                self.assertIn("unpacking as the bootstrap does (tested): result 1 (warning:", out)
        self.write("z64.zip", make_zip([("doc.txt", b"x", {"zip64": True})]))
        rc, rows, out, _ = self.listed("z64.zip")
        self.assertIn("needs version 4.5", rows["doc.txt"][0])
        self.assertIn("a zip64 entry, and the bootstrap reads no zip64", rows["doc.txt"][0])

    def test_an_archive_level_warning_does_not_hide_a_skipped_entry(self):
        # Bytes in front of the archive: every call of the reader warns (result 1).
        # The skipped entry's name holds what a pattern takes as wildcards
        # (and what Windows refuses in a name, which a skipped entry never meets).
        odd = "b*[1]?.txt"
        archive = patch_entry(make_zip([("a.txt", b"a"), (odd, b"b"), ("b1x.txt", b"c")]), 1, flags=1)
        self.write("x.zip", b"junk in front" + archive)
        rc, rows, out, err = self.listed("x.zip")
        self.assertEqual(rc, 0, err)
        self.assertEqual(rows["a.txt"], [])
        self.assertEqual(rows["b1x.txt"], [])
        self.assertEqual(len(rows[odd]), 1, rows[odd])
        self.assertIn("encrypted", rows[odd][0])
        self.assertIn("extra bytes at beginning", err)

    def test_the_faults_among_many_entries_are_found_each(self):
        names = ["d%d/f%03d.txt" % (i % 3, i) for i in range(300)] + ["d1", "d1.txt", "d1.txt.bak"]
        faults = {"d0/f000.txt", "d1/f151.txt", "d2/f299.txt", "d1.txt"}
        archive = make_zip([(n, n.encode()) for n in names])
        for i, n in enumerate(names):
            if n in faults:
                archive = patch_entry(archive, i, flags=1)
        self.write("many.zip", archive)
        rc, rows, out, err = self.listed("many.zip")
        self.assertEqual(rc, 0, err)
        marked = {n for n, marks in rows.items() if any("leaves it out" in m for m in marks)}
        self.assertEqual(marked, faults)

    def test_what_is_no_zip_archive_fails_with_the_code_and_its_meaning(self):
        self.write("n.zip", b"not an archive at all" * 10)
        rc, out, err = self.run_tool("zip", "list", "n.zip")
        self.assertEqual(rc, 1)
        self.assertIn("result 2 (error in the archive", out)
        self.assertIn("end-of-central-directory record not found", err)
        rc, out, err = self.run_tool("zip", "list", "missing.zip")
        self.assertEqual(rc, 1)
        self.assertIn("result 1001 (the archive was found neither under its path nor with \".zip\" appended)", out)

    def test_extract_prints_its_result_with_the_meaning(self):
        self.write("a.zip", make_zip([("a.txt", b"a")]))
        rc, out, err = self.run_tool("zip", "extract", "a.zip", "out")
        self.assertEqual((rc, out), (0, "result 0 (no error)\n"), err)
        self.assertEqual(self.read("out", "a.txt"), b"a")
        # A DIR that cannot be made or entered is a failure, not a usage error.
        for target in ("a.zip", "nodir/sub"):
            with self.subTest(target=target):
                rc, out, err = self.run_tool("zip", "extract", "a.zip", target)
                self.assertEqual((rc, out), (1, ""))
                self.assertIn("cannot make or enter the directory '%s'" % target, err)

    def test_usage(self):
        for args in (["zip"], ["zip", "list"], ["zip", "list", "a", "b"], ["zip", "list", "--frob", "a"],
                     ["zip", "extract", "a"]):
            with self.subTest(args=args):
                rc, out, err = self.run_tool(*args)
                self.assertEqual((rc, out), (2, ""))
                self.assertRegex(err, r"^patchpack zip: [^\n]*\. Try 'patchpack zip --help'\.\n$")
        rc, out, _ = self.run_tool("zip", "--help")
        self.assertEqual(rc, 0)
        self.assertIn("exit codes", out)


if __name__ == "__main__":
    fixtures.main()
