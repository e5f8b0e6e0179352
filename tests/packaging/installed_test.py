"""patchpack extract --installed, verify --installed and inspect on patches
with deltas: the work directory rebuilt as the bootstrap fills it on a
machine with a given release installed, compared with the release.

The fixtures: an installed release (its program directory) and a new
release; the deltas and their index written here from their drawings
(bootstrap/payload/delta/format.h and index.h), so that patchpack.exe meets
the same fixtures under Wine; the payload packed by patchpack in big and in
loose mode.
"""
import json
import os
import shutil
import struct
import zlib

import fixtures
from fixtures import make_zip, noise


def leb(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def raw_deflate(data):
    if not data:
        return b""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def make_delta(old, new):
    """A delta of new against old: one block (new below 1 MiB) whose diff
    bytes run along the old file from its start and whose extra bytes give
    the rest of the new file."""
    assert len(new) <= 1 << 20
    d = min(len(old), len(new))
    e = len(new) - d
    diff = bytes((new[i] - old[i]) & 0xFF for i in range(d))
    values, places, run = bytearray(), bytearray(), 0
    for byte in diff:
        if byte:
            values.append(byte)
            places += leb(run)
            run = 0
        else:
            run += 1
    # The control triple (d, e, no seek), the diff as values and places, the extra bytes.
    streams = [leb(d), leb(e), leb(0), bytes(values), bytes(places), new[d:]]
    packed = [raw_deflate(s) for s in streams]
    fields = [len(streams[0]), len(packed[0]), len(streams[1]), len(packed[1]), len(streams[2]), len(packed[2]),
              d, len(values), len(packed[3]), len(packed[4]), e, len(packed[5])]
    body = b"".join(leb(f) for f in fields) + b"".join(packed) if new else b""
    rest = struct.pack("<IIIIIII", 36 + len(body), len(old), zlib.crc32(old), len(new), zlib.crc32(new), 0,
                       1 if new else 0) + body
    return struct.pack("<II", 0x314C444B, zlib.crc32(rest)) + rest


def index_text(text):
    data = text.encode() + b"\0"
    return struct.pack("<H", len(data)) + data


def make_index(lines):
    """The deltas' index of lines: ["target", TARGET, NEWSIZE, NEWCRC(, WHOLE)],
    ["source", COUNTERPART, OLDSIZE, OLDCRC, DELTASIZE, DELTA] (of the target
    before it), ["reuse", NAME, SIZE, CRC]; CRCs in hexadecimal."""
    targets, reuse = [], []
    for line in lines:
        if line[0] == "target":
            targets.append([line, []])
        elif line[0] == "source":
            targets[-1][1].append(line)
        else:
            reuse.append(line)
    body = b""
    for (_, target, size, crc, *whole), sources in targets:
        body += struct.pack("<IIHH", int(size), int(crc, 16), len(sources), 1 if whole else 0) + index_text(target)
        if whole:
            body += index_text(whole[0])
        for _, counterpart, size, crc, delta_size, delta in sources:
            body += struct.pack("<III", int(size), int(crc, 16), int(delta_size)) + index_text(counterpart) + \
                index_text(delta)
    for _, name, size, crc in reuse:
        body += struct.pack("<II", int(size), int(crc, 16)) + index_text(name)
    rest = struct.pack("<III", 20 + len(body), len(targets), len(reuse)) + body
    return b"KDX1" + struct.pack("<I", zlib.crc32(rest)) + rest


def edited(data, seed, every=997):
    out = bytearray(data)
    for i in range(seed, len(out), every):
        out[i] ^= 0x5A
    return bytes(out)


def crc(data):
    return "%08x" % (zlib.crc32(data) & 0xFFFFFFFF)


class InstalledCase(fixtures.PatchpackCase):
    def setUp(self):
        super().setUp()
        b = noise(3000, 13)
        old_a, old_r = noise(40000, 11), noise(6000, 12)
        # The installed release's program directory, and what is not part of
        # the new release at all (no line takes it).
        self.installed = {"a.dll": old_a, "b.dll": b, "res/r.res": old_r, "res/k.res": noise(500, 14),
                          "old.dll": noise(900, 15)}
        self.release = {"a.dll": edited(old_a, 5), "b.dll": b, "res/r.res": edited(old_r, 9),
                        "setup.exe": noise(7000, 16), "kor1.dll": noise(1500, 17), "c.txt": b"new\r\n",
                        "res/k.res": noise(500, 14)}
        self.put("installed", self.installed)
        self.put("release", self.release)

    def put(self, folder, files):
        for name, data in files.items():
            self.write(os.path.join(folder, name), data)

    def delta(self, name, old, new):
        """A delta of new against old; its path."""
        return self.write("work/" + name, make_delta(old, new))

    def index(self, lines):
        self.records = lines
        return self.write("work/~deltas.idx", make_index(lines))

    def payload(self, against=None, whole=False, reuse_lines=("b.dll",), planned=("b.dll",), carry=()):
        """The payload: deltas of a.dll and res\\r.res (against the files of
        against, by default the installed ones), the index (with a whole copy
        of a.dll when whole), patch.inf with reuse_lines, the archives of
        the release's other files and of the names in carry. (name, path)."""
        against = against or self.installed
        entries, records = [], []
        for n, (target, name) in enumerate([("a.dll", "a.dll"), ("res\\r.res", "res/r.res")], 1):
            old, new = against[name], self.release[name]
            entry = "~delta-%05d.kdl" % n
            path = self.delta(entry, old, new)
            records.append(["target", target, len(new), crc(new)] + (["~whole-%05d" % n] if whole else []))
            records.append(["source", target, len(old), crc(old), os.path.getsize(self.path(path)), entry])
            entries.append((entry, path))
            if whole:
                entries.append(("~whole-%05d" % n, self.write("work/~whole-%05d" % n, new)))
        for name in planned:
            records.append(["reuse", name, len(self.release[name]), crc(self.release[name])])
        entries.insert(0, ("~deltas.idx", self.index(records)))
        self.write("work/patch.inf", ("6.0\r\n" + "".join(line + "\r\n" for line in reuse_lines)).encode())
        entries.append(("patch.inf", self.path("work", "patch.inf")))
        entries.append(("f0_kor.zip", self.write("work/f0_kor.zip", make_zip([("kor1.dll", self.release["kor1.dll"])]))))
        carried = ["setup.exe", "c.txt", "res/k.res"] + list(carry)
        entries.append(("f0_main.zip",
                        self.write("work/f0_main.zip", make_zip([(n, self.release[n]) for n in carried]))))
        return entries

    def pack_payload(self, mode, entries, name="out"):
        """The patch in mode "big" or "loose" in folder name; the bootstrap file's path."""
        folder = self.path(name)
        if os.path.exists(folder):
            shutil.rmtree(folder)
        os.mkdir(folder)
        output = os.path.join(name, "p.exe")
        if mode == "big":
            args = ["--big"]
            for entry, path in entries:
                args += ["--entry", entry, path]
        else:
            args = [self.path(path) for entry, path in entries if entry.startswith("f0_") or entry == "patch.inf"]
        rc, _, err = self.pack(output, *args)
        self.assertEqual(rc, 0, err)
        if mode == "loose":
            for entry, path in entries:
                if entry.startswith("~"):
                    shutil.copyfile(self.path(path), self.path(name, entry))
        return output

    def tree(self, folder):
        out = {}
        for root, _, files in os.walk(self.path(folder)):
            for f in files:
                full = os.path.join(root, f)
                with open(full, "rb") as h:
                    out[os.path.relpath(full, self.path(folder)).replace(os.sep, "/")] = h.read()
        return out


class ExtractInstalledTest(InstalledCase):
    def test_the_full_work_directory_in_big_and_loose_mode(self):
        for mode in ("big", "loose"):
            with self.subTest(mode=mode):
                bootstrap = self.pack_payload(mode, self.payload())
                shutil.rmtree(self.path("wd"), ignore_errors=True)
                os.mkdir(self.path("wd"))
                rc, out, err = self.run_tool("extract", "-v", "--installed", "installed", bootstrap, "wd")
                self.assertEqual((rc, err), (0, ""))
                got = self.tree("wd")
                # The release whole: deltas applied (one in a folder), b.dll
                # copied from the installed release, the archives unpacked;
                # patch.inf as the bootstrap leaves it there.
                expected = dict(self.release)
                expected["patch.inf"] = self.read("work", "patch.inf")
                self.assertEqual(sorted(got), sorted(expected))
                for name, data in expected.items():
                    self.assertEqual(got[name], data, name)
                self.assertEqual(sorted(out.split()), sorted("wd/" + n for n in expected))

    def test_extract_without_installed_writes_the_entries_as_stored(self):
        entries = self.payload()
        bootstrap = self.pack_payload("big", entries)
        os.mkdir(self.path("wd"))
        rc, _, err = self.run_tool("extract", bootstrap, "wd")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.listing("wd"), sorted(e for e, _ in entries))

    def test_a_run_that_would_stop_leaves_nothing(self):
        other = dict(self.installed, **{"a.dll": noise(40000, 99)})
        cases = [
            ("a folder that is not empty", self.payload(), "is not empty"),
            ("a delta made against another file", self.payload(against=other),
             "installed/a.dll' is not the one this patch was made for"),
        ]
        for what, entries, words in cases:
            with self.subTest(case=what):
                bootstrap = self.pack_payload("big", entries)
                shutil.rmtree(self.path("wd"), ignore_errors=True)
                os.mkdir(self.path("wd"))
                if what.startswith("a folder"):
                    self.write("wd/mine.txt", b"mine")
                rc, _, err = self.run_tool("extract", "--installed", "installed", bootstrap, "wd")
                self.assertEqual(rc, 1, err)
                self.assertIn(words, err)
                self.assertEqual(self.listing("wd"), ["mine.txt"] if what.startswith("a folder") else [])


class VerifyInstalledTest(InstalledCase):
    def verify(self, bootstrap, *args):
        rc, out, err = self.run_tool("verify", bootstrap, *args)
        return rc, [line for line in out.splitlines() if "FAILED" in line], out, err

    def test_a_sound_patch_verifies_against_the_release(self):
        for mode in ("big", "loose"):
            with self.subTest(mode=mode):
                bootstrap = self.pack_payload(mode, self.payload())
                rc, failed, out, err = self.verify(bootstrap, "--installed", "installed", "--release", "release")
                self.assertEqual((rc, failed, err), (0, [], ""), out)
                self.assertIn("installed: the work directory is the release (2 files made by deltas, 1 copied", out)

    def test_a_patch_that_the_release_does_not_come_out_of_fails(self):
        other = dict(self.installed, **{"a.dll": noise(40000, 99)})
        cases = [
            # A hand-written line takes the installed b.dll, which is not the
            # release's, and nothing else brings the release's.
            ("a reuse line spoils a file", lambda: self.write("installed/b.dll", noise(3000, 77)),
             dict(planned=()), "'b.dll' differs"),
            # The flat copy brings the installed res\k.res to the top, beside
            # the release's new one in its folder.
            ("a reuse line shadows a file", lambda: self.write("release/res/k.res", noise(500, 78)),
             dict(reuse_lines=("b.dll", "res\\k.res"), carry=()),
             "'k.res' at the top of the work directory is taken from"),
            ("a delta made against another file", lambda: None, dict(against=other),
             "installed/a.dll' is not the one this patch was made for"),
            ("a planned reuse file changed on the machine", lambda: self.write("installed/b.dll", noise(3000, 77)),
             dict(), "installed/b.dll' is not the one this patch was made for"),
            ("a file missing from the payload", lambda: self.write("release/d.txt", b"forgotten"), dict(),
             "'d.txt' is missing from the work directory"),
        ]
        for what, change, options, words in cases:
            with self.subTest(case=what):
                self.tearDown()
                self.setUp()
                change()
                bootstrap = self.pack_payload("big", self.payload(**options))
                rc, failed, out, err = self.verify(bootstrap, "--installed", "installed", "--release", "release")
                self.assertEqual(rc, 1, out)
                self.assertTrue(any(words in line for line in failed), out)
                self.assertIn("is not sound", err)

    def test_the_json_form_gives_each_tree_and_each_difference(self):
        self.write("release/d.txt", b"forgotten")
        bootstrap = self.pack_payload("loose", self.payload())
        rc, out, err = self.run_tool("verify", "--json", bootstrap, "--installed", "installed", "--release", "release")
        self.assertEqual(rc, 1, err)
        doc = json.loads(out)
        tree = doc["installed"][0]
        self.assertEqual((tree["dir"], tree["reaches_setup"], tree["as_release"]), ("installed", True, False))
        self.assertEqual(sorted(m["target"] for m in tree["made_by_deltas"]), ["a.dll", "res\\r.res"])
        self.assertEqual(tree["copied"], [{"name": "b.dll", "source": "installed/b.dll", "line": "b.dll"}])
        self.assertEqual([(d["name"], d["kind"]) for d in tree["differences"]], [("d.txt", "missing")])
        self.assertEqual((doc["sound"], doc["deltas"]["index_present"], doc["deltas"]["problems"]), (False, True, []))

    def test_each_installed_release_is_checked_in_turn(self):
        # A second release installed elsewhere: its own deltas, both
        # records in one index.
        second = dict(self.installed, **{"a.dll": edited(self.installed["a.dll"], 3, 501)})
        self.put("second", second)
        entries = self.payload()
        records = list(self.records)
        extra = self.delta("~delta-00003.kdl", second["a.dll"], self.release["a.dll"])
        at = [i for i, line in enumerate(records) if line[0] == "source" and line[1] == "a.dll"][0]
        records.insert(at + 1, ["source", "a.dll", len(second["a.dll"]), crc(second["a.dll"]),
                             os.path.getsize(self.path(extra)),
                             "~delta-00003.kdl"])
        entries[0] = ("~deltas.idx", self.index(records))
        entries.append(("~delta-00003.kdl", extra))
        bootstrap = self.pack_payload("big", entries)
        rc, failed, out, err = self.verify(bootstrap, "--installed", "installed", "--installed", "second",
                                           "--release", "release")
        self.assertEqual((rc, failed), (0, []), out)
        self.assertEqual(out.count("the work directory is the release"), 2, out)
        # The second tree changed on that machine: only it fails.
        self.write("second/a.dll", noise(100, 5))
        rc, failed, out, err = self.verify(bootstrap, "--installed", "installed", "--installed", "second",
                                           "--release", "release")
        self.assertEqual(rc, 1, out)
        self.assertEqual(len(failed), 1, out)
        self.assertIn("second: the bootstrap would stop before setup", failed[0])

    def test_the_release_can_come_from_the_project_file(self):
        self.write("patch.toml", b'[patch]\noutput = "dist/p.exe"\nversions = ["6.0"]\nreuse = ["b.dll"]\n'
                                 b'[[archive]]\nname = "f0_main.zip"\nfrom = "release"\n')
        bootstrap = self.pack_payload("big", self.payload())
        rc, failed, out, err = self.verify(bootstrap, "--installed", "installed", "--project", "patch.toml")
        self.assertEqual((rc, failed, err), (0, [], ""), out)
        rc, _, err = self.run_tool("verify", bootstrap, "--installed", "installed")
        self.assertEqual(rc, 2)
        self.assertIn("--installed needs the release", err)

    def test_a_damaged_delta_is_named(self):
        for mode in ("big", "loose"):
            with self.subTest(mode=mode):
                entries = self.payload()
                path = dict(entries)["~delta-00002.kdl"]
                data = bytearray(self.read(path))
                data[len(data) // 2] ^= 0x40
                self.write(path, bytes(data))
                bootstrap = self.pack_payload(mode, entries)
                rc, failed, out, err = self.verify(bootstrap)
                self.assertEqual(rc, 1, out)
                named = "out/p.exe:~delta-00002.kdl" if mode == "big" else "out/~delta-00002.kdl"
                self.assertTrue(any("delta " + named + " is damaged" in line for line in failed), out)
                shutil.rmtree(self.path("wd"), ignore_errors=True)
                os.mkdir(self.path("wd"))
                rc, _, err = self.run_tool("extract", "--installed", "installed", bootstrap, "wd")
                self.assertEqual(rc, 1, err)
                self.assertIn(named + " is damaged", err)
                self.assertEqual(self.listing("wd"), [])


class InspectDeltasTest(InstalledCase):
    def test_inspect_shows_each_delta(self):
        bootstrap = self.pack_payload("big", self.payload(whole=True))
        rc, out, err = self.run_tool("inspect", bootstrap)
        self.assertEqual((rc, err), (0, ""))
        a_old, a_new = self.installed["a.dll"], self.release["a.dll"]
        size = os.path.getsize(self.path("work", "~delta-00001.kdl"))
        self.assertIn("  target a.dll: %d bytes, CRC-32 0x%s, whole copy ~whole-00001" % (len(a_new), crc(a_new)), out)
        self.assertIn("~delta-00001.kdl against a.dll (%d bytes, CRC-32 0x%s)" % (len(a_old), crc(a_old)), out)
        self.assertIn("%10d  ~delta-00001.kdl" % size, out)
        self.assertIn("  reuse  b.dll: 3000 bytes", out)
        rc, out, err = self.run_tool("inspect", "--json", bootstrap)
        self.assertEqual(rc, 0, err)
        deltas = json.loads(out)["deltas"]
        self.assertEqual(deltas["index_present"], True)
        first = deltas["targets"][0]
        self.assertEqual((first["target"], first["new_size"], first["new_crc"], first["whole"]),
                         ("a.dll", len(a_new), "0x" + crc(a_new), "~whole-00001"))
        self.assertEqual(first["deltas"], [{"counterpart": "a.dll", "old_size": len(a_old),
                                            "old_crc": "0x" + crc(a_old), "delta": "~delta-00001.kdl",
                                            "delta_size": size}])
        self.assertEqual(deltas["targets"][1]["target"], "res\\r.res")
        self.assertEqual(deltas["reuse"], [{"name": "b.dll", "size": 3000, "crc": "0x" + crc(self.installed["b.dll"])}])

    def test_a_whole_copy_stands_in_for_a_changed_installed_file(self):
        other = dict(self.installed, **{"a.dll": noise(40000, 99)})
        bootstrap = self.pack_payload("big", self.payload(against=other, whole=True))
        rc, out, err = self.run_tool("verify", bootstrap, "--installed", "installed", "--release", "release")
        self.assertEqual((rc, err), (0, ""), out)


if __name__ == "__main__":
    fixtures.main()
