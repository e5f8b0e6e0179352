"""patchpack check, and pack's check before it writes: what the bootstrap will do with a payload.

One table of cases. Each case is a payload with one fault; the test runs
"check" on the archives, then "pack" with them (an error refuses the pack and
nothing is written, a warning lets it pack), then "check" on the built file,
and looks for the same finding each time.
"""
import json
import os
import re

import fixtures
from fixtures import central_records, make_zip, noise, patch_entry, damage_entry_data, seven_zip, text

MANIFEST = b"6.0.1;6.0\r\nkesapp.dll\r\nres\\*.res\r\n"
SETUP = ("setup.exe", b"MZ" + noise(4000, 1))
RUNTIME = ("kor1.dll", b"MZ" + noise(3000, 2))
GOOD_MAIN = [SETUP, RUNTIME, ("data/readme.txt", text(3000, 3))]
LINE = re.compile(r"^(.+?): (error|warning): (.+)$")


def one(name, data):
    return make_zip([(name, data)])


def one_line(text):
    """The text form of a finding: control characters written as \\xNN."""
    return re.sub(r"[\x00-\x1f\x7f]", lambda m: "\\x%02x" % ord(m.group()), text)


def rename_local(archive, name):
    """The first entry's local header names another file than its central record."""
    data = bytearray(archive)
    local = central_records(archive)[0][1]
    data[local + 30:local + 30 + len(name)] = name
    return bytes(data)


def sevenzip(method=None, encryption=None):
    return lambda d: seven_zip(d, [("doc.txt", text(20000, 4))], method=method, password="pw" if encryption else None,
                               encryption=encryption)


# name, big mode, files (name -> bytes, or a callable taking the scratch
# directory; None removes a base file), what is expected:
# (severity, kind, file the finding names, entry or None).
# The base payload is f0_main.zip (setup.exe, kor1.dll, data/readme.txt) and patch.inf.
CASES = [
    # Errors: the patch fails on every machine.
    ("LZMA entry", True, {"f0_m.zip": sevenzip("LZMA")}, ("error", "skipped", "f0_m.zip", "doc.txt")),
    ("BZip2 entry", True, {"f0_m.zip": sevenzip("BZip2")}, ("error", "skipped", "f0_m.zip", "doc.txt")),
    ("Deflate64 entry", False, {"f0_m.zip": sevenzip("Deflate64")}, ("error", "skipped", "f0_m.zip", "doc.txt")),
    ("PPMd entry", True, {"f0_m.zip": sevenzip("PPMd")}, ("error", "skipped", "f0_m.zip", "doc.txt")),
    ("AES encryption", True, {"f0_m.zip": sevenzip(encryption="AES256")}, ("error", "skipped", "f0_m.zip", "doc.txt")),
    ("ZipCrypto encryption", False, {"f0_m.zip": sevenzip(encryption="ZipCrypto")},
     ("error", "skipped", "f0_m.zip", "doc.txt")),
    ("zip64 records", True, {"f0_m.zip": make_zip([("doc.txt", text(500, 5), {"zip64": True})])},
     ("error", "skipped", "f0_m.zip", "doc.txt")),
    ("version needed 6.3", True, {"f0_m.zip": patch_entry(one("doc.txt", text(500, 5)), 0, need=63)},
     ("error", "skipped", "f0_m.zip", "doc.txt")),
    ("big mode: no \".\" in the name", True, {"f0_m.zip": one("README", b"r")}, ("error", "left-out", "f0_m.zip", "README")),
    ("not a ZIP archive", True, {"f0_m.zip": noise(3000, 6)}, ("error", "unpack-fails", "f0_m.zip", None)),
    ("a member path of 320 characters (result 1004)", False,
     {"f0_m.zip": one("/".join("folder.%02d" % i for i in range(29)) + "/" + "x" * 26 + ".txt", b"x")},
     ("error", "unpack-fails", "f0_m.zip", None)),
    ("an entry's CRC fails", False,
     {"f0_m.zip": damage_entry_data(make_zip([("doc.txt", text(3000, 7))], compression=0), 0)},
     ("error", "damaged", "f0_m.zip", "doc.txt")),
    ("no setup.exe", True, {"f0_main.zip": make_zip([RUNTIME])}, ("error", "no-setup", "out/p.exe", None)),
    ("setup.exe only in a directory", False, {"f0_main.zip": make_zip([RUNTIME, ("disk1/setup.exe", b"MZ")])},
     ("error", "no-setup", "out/p.exe", None)),
    ("a local header that contradicts its record", True, {"f0_m.zip": rename_local(one("doc.txt", b"d"), b"Doc.txt")},
     ("error", "damaged", "f0_m.zip", "doc.txt")),
    ("a name that maps to nothing", True, {"f0_m.zip": one(";x.txt", b"x")},
     ("error", "unmappable", "f0_m.zip", ";x.txt")),
    ("a file where a directory must be", True, {"f0_m.zip": make_zip([("x.d", b"f"), ("x.d/y.txt", b"y")])},
     ("error", "file-and-directory", "f0_m.zip", "x.d/y.txt")),
    ("a directory where a file must be", False, {"f0_m.zip": make_zip([("y.d/z.txt", b"z"), ("Y.D", b"f")])},
     ("error", "file-and-directory", "f0_m.zip", "Y.D")),
    # Warnings: the patch installs, but not as the engineer may think.
    ("\":\" in the name", False, {"f0_m.zip": one("a:b.txt", b"a")}, ("warning", "renamed", "f0_m.zip", "a:b.txt")),
    ("\";\" in the name", True, {"f0_m.zip": one("v.txt;1", b"v")}, ("warning", "renamed", "f0_m.zip", "v.txt;1")),
    ("a device name", False, {"f0_m.zip": one("nul.txt", b"n")}, ("warning", "renamed", "f0_m.zip", "nul.txt")),
    ("a device name as a directory", True, {"f0_m.zip": one("aux/x.txt", b"x")},
     ("warning", "renamed", "f0_m.zip", "aux/x.txt")),
    ("a name that leaves the directory", True, {"f0_m.zip": one("../up.txt", b"u")},
     ("warning", "renamed", "f0_m.zip", "../up.txt")),
    ("a path too long below a usual temporary directory", True, {"f0_m.zip": one("folder/" * 27 + "x.txt", b"x")},
     ("warning", "long-path", "f0_m.zip", "folder/" * 27 + "x.txt")),
    ("a payload file in a folder that the flat copy also brings", True, {"f0_m.zip": one("res/kes019.res", b"new")},
     ("warning", "flat-copy", "f0_m.zip", "res/kes019.res")),
    ("a payload file at the top that a copy would bring", False, {"f0_m.zip": one("KesApp.dll", b"new")},
     ("warning", "shadows-copy", "f0_m.zip", "KesApp.dll")),
    ("a line end in the name", False, {"f0_m.zip": one("a\nb.txt", b"n")}, ("warning", "renamed", "f0_m.zip", "a\nb.txt")),
    ("a name stored by a FAT system", False, {"f0_m.zip": make_zip([("UPPER.TXT", b"u", {"system": 0})])},
     ("warning", "lower-cased", "f0_m.zip", "upper.txt")),
    ("the same file in two archives", True, {"f0_m.zip": one("SETUP.exe", b"MZ")},
     ("warning", "replaces", "f0_m.zip", "SETUP.exe")),
    ("a manifest line with \"..\"", True, {"patch.inf": MANIFEST + b"..\\..\\outside.txt\r\n"},
     ("error", "outside-program", "patch.inf", None)),
    ("a manifest line with \"..\" behind a leading separator", False, {"patch.inf": MANIFEST + b"/..\\x.dll\r\n"},
     ("error", "outside-program", "patch.inf", None)),
    ("a manifest line with a drive", False, {"patch.inf": MANIFEST + b"c:\\x\r\n"},
     ("error", "outside-program", "patch.inf", None)),
    ("no patch.inf", True, {"patch.inf": None}, ("warning", "no-manifest", "out/p.exe", None)),
    ("patch.inf without kor?.dll", False, {"f0_main.zip": make_zip([SETUP])}, ("error", "no-runtime", "out/p.exe", None)),
    ("patch.inf unpacked after the product lookup", True, {"patch.inf": None, "f0_late.zip": one("patch.inf", MANIFEST)},
     ("error", "late-manifest", "f0_late.zip", "patch.inf")),
    # Errors that pack refuses whatever --force says.
    ("f0_main.zip beside F0_MAIN.ZIP", True, {"F0_MAIN.ZIP": make_zip(GOOD_MAIN)},
     ("error", "given-twice", "F0_MAIN.ZIP", None)),
    ("a device name as an entry name", True, {"nul.txt": b"x"}, ("error", "not-plain", "nul.txt", None)),
    ("an entry name outside code page 1252", True, {"\u3053.txt": b"x"}, ("error", "code-page", "\u3053.txt", None)),
    # A font that is never registered.
    ("a font in a directory", False, {"f0_main.zip": make_zip(GOOD_MAIN + [("fonts/a.ttf", b"font")])},
     ("warning", "font-below", "f0_main.zip:fonts/a.ttf", None)),
    ("an empty archive", True, {"f0_m.zip": make_zip([])}, ("warning", "archive-warning", "f0_m.zip", None)),
    ("big mode: F0_ in capitals", True, {"F0_UPPER.ZIP": one("doc.txt", b"d")}, ("warning", "ignored", "F0_UPPER.ZIP", None)),
    ("big mode: PATCH.INF in capitals", True, {"patch.inf": None, "PATCH.INF": MANIFEST},
     ("warning", "ignored", "PATCH.INF", None)),
    ("big mode: a file that is no archive", True, {"readme.txt": b"read me"}, ("warning", "unused", "readme.txt", None)),
    ("loose mode: a file that is no archive", False, {"readme.txt": b"read me"},
     ("warning", "unused", "readme.txt", None)),
    ("loose mode: F0_ in capitals is taken", False, {"F0_UPPER.ZIP": one("README", b"r")},
     ("warning", "left-out", "F0_UPPER.ZIP", "README")),
]

# Names that the host takes but Windows refuses or shortens, as the bootstrap
# meets them under Wine (tests/packaging/windows_names_test.py runs the same
# table through the real bootstrap). A row: case, where the name stands
# ("zip": entries added to f0_main.zip, each a name or (name, "encrypted");
# "container": a big-mode container entry holding a small archive), the
# name the finding is on, its kind, and what the run does:
# ("stops", result code) the installation stops with "Could not unpack file";
# ("written", name) it goes on with the file under that name;
# ("lost", name) it goes on, the later entry replacing the earlier one;
# ("skipped", None) the entry is left out before its name is made;
# ("extract-fails", None) only -extract writes it, and cannot;
# ("not-copied", None) a loose-mode file that Windows cannot hold at all.
WINDOWS_NAMES = [
    ("'?' in a file name", "zip", ["a?b.txt"], "a?b.txt", "refused-name", ("stops", 502)),
    ("'*' in a file name", "zip", ["a*b.txt"], "a*b.txt", "refused-name", ("stops", 502)),
    ("'>' in a file name", "zip", ["a>b.txt"], "a>b.txt", "refused-name", ("stops", 502)),
    ("'<' taken literally", "zip", ["a\x16<b.txt"], "a\x16<b.txt", "refused-name", ("stops", 502)),
    ("'\"' in a file name", "zip", ['a"b.txt'], 'a"b.txt', "refused-name", ("stops", 502)),
    ("'|' in a file name", "zip", ["a|b.txt"], "a|b.txt", "refused-name", ("stops", 502)),
    ("a control character taken literally", "zip", ["a\x16\x1fb.txt"], "a\x16\x1fb.txt", "refused-name",
     ("stops", 502)),
    ("'?' in a directory name", "zip", ["d?x/y.txt"], "d?x/y.txt", "refused-name", ("stops", 2)),
    ("'|' in a directory entry", "zip", ["d|x.d/"], "d|x.d/", "refused-name", ("stops", 2)),
    ("a directory ending in a blank", "zip", ["dir /x.txt"], "dir /x.txt", "refused-name", ("stops", 502)),
    ("a directory ending in two dots", "zip", ["dd../x.txt"], "dd../x.txt", "refused-name", ("stops", 502)),
    ("a directory ending in a blank, one below it", "zip", ["a /b/c.txt"], "a /b/c.txt", "refused-name",
     ("stops", 2)),
    ("an encrypted entry with '?' is skipped", "zip", [("s?.txt", "encrypted")], "s?.txt", "skipped",
     ("skipped", None)),
    ("a trailing dot", "zip", ["notes.txt."], "notes.txt.", "trimmed", ("written", "notes.txt")),
    ("a trailing blank (one inside a name is no fault)", "zip", ["notes.txt ", "my notes.txt"], "notes.txt ",
     "trimmed", ("written", "notes.txt")),
    ("trailing dots and blanks", "zip", ["mix.txt. ."], "mix.txt. .", "trimmed", ("written", "mix.txt")),
    ("a directory ending in a dot", "zip", ["dir./x.txt"], "dir./x.txt", "trimmed", ("written", "dir/x.txt")),
    ("a directory entry ending in a blank", "zip", ["dbl.d /"], "dbl.d /", "trimmed", ("written", "dbl.d/")),
    ("a name the bootstrap repairs ending in a dot", "zip", ["a:b."], "a:b.", "renamed", ("written", "a_b")),
    ("a name Windows makes another entry's", "zip", ["same.txt", "same.txt."], "same.txt.", "collides",
     ("lost", "same.txt")),
    ("a directory Windows makes another's", "zip", ["dir./x.txt", "dir/x.txt"], "dir/x.txt", "collides",
     ("lost", "dir/x.txt")),
    ("container: '?' in an archive's name", "container", "f0_a?.zip", "f0_a?.zip", "refused-name",
     ("extract-fails", None)),
    ("container: '>' in an unused entry", "container", "notes>.txt", "notes>.txt", "refused-name",
     ("extract-fails", None)),
    ("container: an archive's name ending in a dot", "container", "f0_b.zip.", "f0_b.zip.", "trimmed",
     ("written", "f0_b.zip")),
    ("loose: '?' in an archive's file name", "loose", "f0_a?.zip", "f0_a?.zip", "refused-name",
     ("not-copied", None)),
    ("loose: a control character in an archive's file name", "loose", "f0_a\x01.zip", "f0_a\x01.zip",
     "refused-name", ("not-copied", None)),
    ("loose: an archive's file name ending in a dot", "loose", "f0_b.zip.", "f0_b.zip.", "trimmed",
     ("written", "f0_b.zip")),
]
ERROR_KINDS = ("refused-name", "collides", "skipped")


def windows_names_payload(where, names, base=GOOD_MAIN):
    """The f0_main.zip of a row (its names after the base entries, each
    holding data of its own: windows_names_data), and the container entry
    (name, archive) of a container row, or the file (name, archive) beside
    the bootstrap of a loose row."""
    if where in ("container", "loose"):
        return make_zip(base), (names, make_zip([("other.txt", b"other")]))
    archive = make_zip(base + [(n if isinstance(n, str) else n[0], windows_names_data(n)) for n in names])
    for i, n in enumerate(names):
        if not isinstance(n, str):
            archive = patch_entry(archive, len(base) + i, flags=1)
    return archive, None


def windows_names_data(name):
    return ("data of %r" % (name,)).encode()


# Files that patchpack.exe cannot be given: Windows opens nul.txt as the
# device, and its ANSI command line holds no name outside its code page.
WINDOWS_CANNOT_NAME = {"a device name as an entry name", "an entry name outside code page 1252"}


# patch.inf's file lines, and whether the bootstrap skips them as leaving the
# program directory (check names each such line).
MANIFEST_LINES = [
    ("\\x.dll", False), ("/res\\*.res", False), ("\\\\server\\share\\x.dll", False), ("sub\\x.dll", False),
    ("..\\x.dll", True), ("sub\\..\\..\\x.dll", True), ("/..\\x.dll", True), ("c:\\x.dll", True),
    ("x.dll:s", True), ("...\\x.dll", True),
]


class CheckTest(fixtures.PatchpackCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))

    def inputs(self, changes):
        files = {"f0_main.zip": make_zip(GOOD_MAIN), "patch.inf": MANIFEST}
        for name, data in changes.items():
            if data is None:
                files.pop(name)
            else:
                files[name] = data(self.dir) if callable(data) else data
        paths = []
        for name, data in files.items():
            paths.append(self.write(os.path.join("in", name), data))
        return paths

    def findings(self, args):
        rc, out, err = self.run_tool("check", "--json", *args)
        return rc, json.loads(out), err

    def assert_found(self, doc, expected, label=""):
        severity, kind, file, entry = expected
        hits = [f for f in doc["findings"] if f["kind"] == kind and f["file"].endswith(file)
                and f.get("entry") == entry]
        self.assertTrue(hits, "%s: no %s finding on %s:%s in %s" % (label, kind, file, entry,
                                                                     json.dumps(doc["findings"], indent=1)))
        self.assertEqual(hits[0]["severity"], severity)
        return hits[0]

    def test_a_container_past_2_31_is_refused_whatever_the_volumes(self):
        paths = self.inputs({})
        big = self.path("in", "f0_huge.zip")
        with open(big, "wb") as f:
            f.truncate(3_300_000_000)  # sparse: only its size is looked at before the refusal
        paths.append("in/f0_huge.zip")
        rc, doc, err = self.findings(["--big", "--volume-size", "650m", "-o", "out/p-000.exe"] + paths)
        self.assertEqual(rc, 1, err)
        found = self.assert_found(doc, ("error", "too-large", "out/p-000.exe", None))
        self.assertIn("volumes do not lift the limit", found["text"])
        self.assertFalse(found["force_lifts"])
        rc, _, err = self.pack("out/p-000.exe", "--volume-size", "650m", "--force", *paths)
        self.assertEqual((rc, self.listing("out")), (1, []), err)
        self.assertIn("volumes do not lift the limit", err)

    def test_a_damaged_runtime_archive_is_its_unpack_failure_not_a_missing_runtime(self):
        # The bootstrap lists the archive with kor1.dll in its sizing pass: a
        # listing that fails stops the run there with message 107, before the
        # product lookup could end it with 116.
        archive = bytearray(make_zip(GOOD_MAIN))
        archive[archive.rfind(b"PK\x05\x06") + 2] ^= 0x40
        for big in (False, True):
            with self.subTest(big=big):
                self.clear("out", "in")
                paths = self.inputs({"f0_main.zip": bytes(archive)})
                rc, doc, err = self.findings((["--big"] if big else []) + ["-o", "out/p.exe"] + paths)
                self.assertEqual(rc, 1, err)
                found = self.assert_found(doc, ("error", "unpack-fails", "f0_main.zip", None))
                self.assertIn("result 2", found["text"])
                self.assertEqual([], [f for f in doc["findings"] if f["kind"] == "no-runtime"])

    def test_each_fault_is_found_by_check_and_by_pack(self):
        for name, big, changes, expected in CASES:
            if name in WINDOWS_CANNOT_NAME and os.environ.get("PATCHPACK_RUNNER"):
                continue
            with self.subTest(case=name):
                self.clear("out", "in")
                paths = self.inputs(changes)
                mode = ["--big"] if big else []
                error = expected[0] == "error"

                rc, doc, err = self.findings(mode + ["-o", "out/p.exe"] + paths)
                self.assertEqual(rc, 1 if error else 0, err)
                finding = self.assert_found(doc, expected, "check")
                self.assertEqual(doc["errors"], sum(f["severity"] == "error" for f in doc["findings"]))
                # The text form: one line per finding in the compiler form, then the count.
                rc, out, _ = self.run_tool("check", *mode, "-o", "out/p.exe", *paths)
                lines = out.splitlines()
                where = one_line(finding["file"] + (":" + finding["entry"] if "entry" in finding else ""))
                # An error says whether pack --force packs it all the same.
                lifts = finding.get("force_lifts", True)
                suffix = "" if not error else (" [pack --force packs it all the same]" if lifts
                                               else " [pack refuses it, --force too]")
                self.assertIn("%s: %s: %s%s" % (where, expected[0], one_line(finding["text"]), suffix), lines)
                self.assertTrue(all(LINE.match(line) for line in lines[:-1]), out)
                self.assertRegex(lines[-1], r"^\d+ errors?, \d+ warnings?$")

                if error and not lifts:
                    # pack refuses it before its own check, in its own words naming the file.
                    for force in ([], ["--force"]):
                        rc, _, err = self.pack("out/p.exe", *mode, *force, *paths)
                        self.assertEqual((rc, self.listing("out")), (1, []), err)
                        self.assertIn(os.path.basename(expected[2]), err)
                    continue
                rc, _, err = self.pack("out/p.exe", *mode, *paths)
                self.assertIn("%s: %s: " % (where, expected[0]), err)
                if error:
                    self.assertEqual(rc, 1, err)
                    self.assertIn("refused", err)
                    self.assertEqual(self.listing("out"), [], "nothing may be written")
                    rc, _, err = self.pack("out/p.exe", *mode, "--force", *paths)
                self.assertEqual(rc, 0, err)
                self.assertIn("p.exe", self.listing("out"))

                # The built file tells the same about its archives.
                if expected[1] not in ("unused", "ignored"):
                    rc, doc, err = self.findings(["out/p.exe"])
                    self.assertEqual(rc, 1 if error else 0, err)
                    self.assert_found(doc, expected, "built file")

    def test_manifest_lines_that_leave_the_program_directory_are_named_in_a_written_and_a_stored_manifest(self):
        lines = b"".join(line.encode() + b"\r\n" for line, _ in MANIFEST_LINES)
        paths = self.inputs({"patch.inf": MANIFEST + lines})
        skipped = [line for line, outside in MANIFEST_LINES if outside]
        rc, _, err = self.pack("out/p.exe", "--big", "--force", *paths)
        self.assertEqual(rc, 0, err)
        # The manifest as the engineer wrote it, then as the built file stores it.
        for what, args in (("written", ["--big", "-o", "out/q.exe"] + paths), ("stored", ["out/p.exe"])):
            with self.subTest(manifest=what):
                rc, doc, err = self.findings(args)
                self.assertEqual(rc, 1, err)
                found = [f for f in doc["findings"] if f["kind"] == "outside-program"]
                self.assertEqual(len(found), len(skipped), json.dumps(doc["findings"], indent=1))
                for line, finding in zip(skipped, found):
                    self.assertEqual(finding["severity"], "error")
                    self.assertTrue(finding["file"].endswith("patch.inf"), finding)
                    self.assertIn("the line '%s'" % line, finding["text"])
                    self.assertIn("the files it names will be missing on every machine", finding["text"])

    def test_names_that_windows_refuses_or_shortens(self):
        for case, where, names, entry, kind, (outcome, value) in WINDOWS_NAMES:
            if where == "loose" and os.environ.get("PATCHPACK_RUNNER"):
                continue  # patchpack.exe: Windows cannot name such a file to begin with
            with self.subTest(case=case):
                self.clear("in", "out")
                main, extra = windows_names_payload(where, names)
                inputs = [self.write("in/f0_main.zip", main), self.write("in/patch.inf", MANIFEST)]
                if where == "container":
                    # Given as an entry name: Windows could not open a file of that name.
                    inputs = ["--big", "--entry", extra[0], self.write("in/other.zip", extra[1])] + inputs
                elif extra:
                    inputs.append(self.write("in/" + extra[0], extra[1]))
                error = kind in ERROR_KINDS
                rc, doc, err = self.findings(["-o", "out/p.exe"] + inputs)
                self.assertEqual(rc, 1 if error else 0, err)
                on = ((entry, "in/f0_main.zip") if not extra else
                      (None, "in/other.zip") if where == "container" else (None, "in/" + extra[0]))
                hits = [f for f in doc["findings"] if f.get("entry") == on[0] and f["file"].endswith(on[1])]
                kinds = [f["kind"] for f in hits]
                self.assertIn(kind, kinds, json.dumps(doc["findings"], indent=1))
                finding = hits[kinds.index(kind)]
                self.assertEqual(finding["severity"], "error" if error else "warning")
                unpacking = doc["archives"][0]["unpacking"]["code"]
                if outcome == "stops":
                    self.assertIn("stops the installation", finding["text"])
                    if extra:
                        self.assertIn("in the entry name '%s'" % entry, finding["text"])
                    self.assertIn("Errorcode 1003" if extra else "(result %d: " % value, finding["text"])
                    self.assertEqual(unpacking, 0 if extra else value)
                elif outcome == "written":
                    self.assertIn("s it as '%s'" % value if extra or kind == "renamed" else "written as '%s'" % value,
                                  finding["text"])
                    self.assertEqual(unpacking, 0)
                elif outcome == "lost":
                    self.assertIn("written as '%s'" % value, finding["text"])
                    self.assertIn("one of the two files is lost", finding["text"])
                    self.assertEqual(unpacking, 0)
                elif outcome == "skipped":
                    # Left out before its name is made: Windows never sees it.
                    self.assertEqual(kinds, ["skipped"])
                    self.assertEqual(unpacking, 1)
                elif outcome == "not-copied":
                    self.assertIn("in the file name '%s'" % entry, finding["text"])
                    self.assertIn("cannot be copied beside the bootstrap on Windows", finding["text"])
                else:
                    self.assertIn("-extract cannot write the entry", finding["text"])

                if not extra:
                    # zip list marks the entry with the same words and gives the name Windows makes.
                    rc, out, _ = self.run_tool("zip", "list", "--json", "in/f0_main.zip")
                    listing = json.loads(out)
                    listed = {e["name"]: e for e in listing["entries"]}[entry]
                    marks = listed["marks"]
                    if outcome == "lost":  # the collision is the payload's; the entry itself is only shortened
                        self.assertEqual([m["kind"] for m in marks], ["trimmed"] if value != entry else [])
                    else:
                        self.assertEqual([m["kind"] for m in marks], [kind])
                        self.assertEqual(marks[0]["text"], finding["text"])
                    self.assertEqual(listed.get("written_as"), value if outcome in ("written", "lost") else None)
                    self.assertEqual(listing["unpacking"]["code"], unpacking)
                    rc, out, _ = self.run_tool("zip", "list", "in/f0_main.zip")
                    rows = [line for line in out.splitlines() if ("  " + one_line(entry) + "  [") in line
                            or line.endswith("  " + one_line(entry))]
                    self.assertEqual(len(rows), 1, out)
                    for m in marks:
                        self.assertIn("  [%s]" % one_line(m["text"]), rows[0])

                rc, _, err = self.pack("out/p.exe", *inputs)
                if error:
                    self.assertEqual((rc, self.listing("out")), (1, []), err)
                    self.assertIn("refused", err)
                else:
                    self.assertEqual(rc, 0, err)
                    rc, doc, err = self.findings(["out/p.exe"])
                    self.assertEqual(rc, 0, err)
                    self.assertIn(kind, [f["kind"] for f in doc["findings"] if f.get("entry") == on[0]])

    def test_a_sound_payload_has_no_findings(self):
        for mode in ([], ["--big"]):
            with self.subTest(mode=mode):
                paths = self.inputs({})
                rc, doc, err = self.findings(mode + ["-o", "out/p.exe"] + paths)
                self.assertEqual((rc, doc["findings"], doc["errors"], doc["warnings"]), (0, [], 0, 0), err)
                self.assertEqual([a["unpacks"] for a in doc["archives"]], [True])
                self.assertEqual(doc["archives"][0]["runtime_library"], "kor1.dll")
                rc, out, err = self.run_tool("check", *mode, *paths)
                self.assertEqual((rc, out), (0, "0 errors, 0 warnings\n"))

    def test_a_file_written_by_three_archives_replaces_the_one_before(self):
        paths = self.inputs({"f0_m1.zip": one("doc.txt", b"1"), "f0_m2.zip": one("doc.txt", b"2"),
                             "f0_m3.zip": one("doc.txt", b"3")})
        rc, doc, err = self.findings(["--big", "-o", "out/p.exe"] + paths)
        self.assertEqual(rc, 0, err)
        replaced = {f["file"]: f["text"] for f in doc["findings"] if f["kind"] == "replaces"}
        self.assertEqual(sorted(replaced), ["in/f0_m2.zip", "in/f0_m3.zip"])
        self.assertIn("as in/f0_m1.zip:doc.txt is; this one is unpacked later", replaced["in/f0_m2.zip"])
        self.assertIn("as in/f0_m2.zip:doc.txt is; this one is unpacked later", replaced["in/f0_m3.zip"])

    def test_patch_inf_in_loose_mode_is_taken_without_a_word(self):
        paths = self.inputs({})
        rc, _, err = self.pack("out/p.exe", *paths)
        self.assertEqual((rc, err.startswith("patchpack pack: packed 'out/p.exe'"), err.count("\n")), (0, True, 1), err)

    def test_loose_output_named_f0_would_take_itself(self):
        paths = self.inputs({})
        rc, doc, _ = self.findings(["-o", "out/f0_patch.exe"] + paths)
        self.assertEqual(rc, 1)
        self.assert_found(doc, ("error", "takes-itself", "out/f0_patch.exe", None))
        rc, _, err = self.pack("out/f0_patch.exe", *paths)
        self.assertEqual(rc, 1, err)
        self.assertEqual(self.listing("out"), [])

    def test_two_loose_archives_that_windows_holds_as_one(self):
        paths = self.inputs({"f0_main.zip.": make_zip([("other.txt", b"other")])})
        rc, doc, _ = self.findings(["-o", "out/p.exe"] + paths)
        self.assertEqual(rc, 1)
        self.assert_found(doc, ("error", "collides", "in/f0_main.zip.", None))
        # Names that differ only in letter case are refused on their own ground, not as a collision.
        self.assertNotIn("collides", [f["kind"] for f in self.findings(
            ["-o", "out/p.exe"] + self.inputs({"F0_MAIN.ZIP": make_zip([("other.txt", b"other")])}))[1]["findings"]])

    def test_files_beside_a_loose_output_that_the_bootstrap_would_take(self):
        paths = self.inputs({"patch.inf": None})
        self.write("out/f0_old.zip", make_zip([("old.txt", b"old")]))
        self.write("out/Patch.Inf", MANIFEST)
        rc, doc, _ = self.findings(["-o", "out/p.exe"] + paths)
        self.assertEqual(rc, 0)
        self.assert_found(doc, ("warning", "beside", "out/f0_old.zip", None))
        self.assert_found(doc, ("warning", "beside", "out/Patch.Inf", None))
        self.assertNotIn("no-manifest", [f["kind"] for f in doc["findings"]])
        # An archive that this pack writes again is no stranger.
        self.write("out/f0_main.zip", b"an earlier build")
        rc, doc, _ = self.findings(["-o", "out/p.exe"] + paths)
        self.assertEqual(sorted(f["file"] for f in doc["findings"] if f["kind"] == "beside"),
                         ["out/Patch.Inf", "out/f0_old.zip"])

    def test_check_of_a_built_big_file_whose_container_is_incomplete(self):
        paths = self.inputs({"f0_pad.zip": make_zip([("pad.bin", noise(30000, 9))], compression=0)})
        rc, _, err = self.pack("out/p-000.exe", "--volume-size", "20000", *paths)
        self.assertEqual(rc, 0, err)
        os.remove(self.path("out", "p-001.bin"))
        rc, doc, _ = self.findings(["out/p-000.exe"])
        self.assertEqual(rc, 1)
        # One finding for the volume, nothing that follows from it.
        finding = self.assert_found(doc, ("error", "volume", "out/p-001.bin", None))
        self.assertIn("volume 1 is missing: the bootstrap stops", finding["text"])
        self.assertEqual(doc["errors"], 1, doc["findings"])

    def test_a_name_without_a_dot_in_a_built_file_is_an_error_only_where_the_record_stops_on_it(self):
        # The record as pack writes it (version 2), the older record of one
        # part, no record: only the second part makes the bootstrap stop at a
        # member it would leave out; the others leave it out, as check says.
        entries = [("patch.inf", MANIFEST), ("f0_main.zip", make_zip(GOOD_MAIN + [("README", b"r")]))]
        for version, severity in ((2, "error"), (1, "warning"), (0, "warning")):
            with self.subTest(version=version):
                if version:
                    stream = fixtures.packed_stream(self.image, self.unloader, entries, version=version)
                else:
                    stream = fixtures.container_file(self.image, self.unloader, entries)
                self.write("built/p%d.exe" % version, stream)
                rc, doc, err = self.findings(["built/p%d.exe" % version])
                self.assertEqual(rc, 1 if severity == "error" else 0, err)
                finding = self.assert_found(doc, (severity, "left-out", "f0_main.zip", "README"))
                self.assertEqual("stops the installation" in finding["text"], severity == "error", finding)

    def test_swapped_volumes_of_a_file_without_record_or_checksums_give_one_line_per_volume(self):
        # An older file: no integrity record, no checksum list. Many small members
        # in the swapped volumes would each make a finding of their own.
        members = [SETUP, RUNTIME] + [("m%03d.bin" % i, noise(300, i)) for i in range(200)]
        stream = fixtures.container_file(self.image, self.unloader,
                                         [("patch.inf", MANIFEST), ("f0_main.zip", make_zip(members, compression=0))])
        size = 20000
        self.assertGreater(len(stream), 3 * size)
        paths = []
        for n in range(0, -(-len(stream) // size)):
            paths.append(self.write("old/p-%03d.%s" % (n, "exe" if n == 0 else "bin"), stream[n * size:(n + 1) * size]))
        rc, out, err = self.run_tool("check", "old/p-000.exe")
        self.assertEqual(rc, 0, out + err)
        fixtures.swap_files(self.path(paths[1]), self.path(paths[2]))
        rc, doc, _ = self.findings(["old/p-000.exe"])
        self.assertEqual(rc, 1)
        text = json.dumps(doc["findings"], indent=1)
        # No line per entry, and nothing that only follows from the damage (no setup.exe, the runtime library).
        self.assertEqual([f for f in doc["findings"] if f.get("entry")], [], text)
        self.assertEqual({f["kind"] for f in doc["findings"]}, {"unpack-fails", "damaged"}, text)
        volumes = [f["text"] for f in doc["findings"] if f["kind"] == "damaged"]
        for n in (1, 2):
            hits = [t for t in volumes if "lie in 'old/p-%03d.bin'" % n in t]
            self.assertEqual(len(hits), 1, text)
            self.assertIn("entries damaged", hits[0])
        self.assertLessEqual(len(volumes), 3, text)

    def test_usage_errors(self):
        for args, message in ((["check"], "ARCHIVE or FILE is missing"), (["check", "--nope", "x"], "unknown option"),
                              (["check", "-o"], "--output needs FILE")):
            with self.subTest(args=args):
                rc, out, err = self.run_tool(*args)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn(message, err)
        os.mkdir(self.path("in"))
        for path, why in (("in/nothere.zip", "No such file or directory"), ("in", "it is a directory")):
            rc, out, err = self.run_tool("check", path)
            self.assertEqual(rc, 1)
            self.assertIn("cannot read '%s': %s" % (path, why), err)


if __name__ == "__main__":
    fixtures.main()
