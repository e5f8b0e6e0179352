"""The names the real bootstrap writes under Wine, on machines of three ANSI
code pages (1252, 1250, 932: the Wine process's locale, made with localedef
into a folder of the build), for a table of names in each of the ways a ZIP
archive stores them (flag bit 11, a Unicode path field with its right and a
wrong CRC, the OEM code page of a DOS host), and what patchpack predicts for
the same archive with --codepage: they must agree, name for name, and every
name patchpack refuses must stop the installation with result 2."""
import json
import os
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.environ["KES_SOURCE"], "tests", "install"))

import unittest

import kesrun
from kesrun import Scenario

UNPACK_FAILED = "Could not unpack file 'f0_main.zip'. Program aborted.\nErrorcode: 2"

# (locale, ANSI code page, OEM code page)
MACHINES = [("de_DE", 1252, 850), ("pl_PL", 1250, 852), ("ja_JP", 932, 932)]

# A few rows whose outcome is known beforehand: the prediction itself is
# held to them, so that a machine that silently kept 1252 cannot agree.
ANCHORS = {
    1252: {"latin1-bit11": "latin1-bit11/Übersicht.txt", "japanese-bit11": None, "solidus-bit11": None,
           "latin1-dos": "latin1-dos/Übersicht.txt", "latin1-wrongcrc": "latin1-wrongcrc/s-latin1-wrongcrc.txt",
           "invalid-bit11": None, "overlong-field": None, "yensign-bit11": "yensign-bit11/x¥.txt"},
    1250: {"central-bit11": "central-bit11/Łódź.txt", "central-dos": "central-dos/Łódź.txt",
           "japanese-field": None},
    932: {"japanese-bit11": "japanese-bit11/はじめに.txt", "trail5c-dos": "trail5c-dos/ソ表.txt",
          "trail5c-field": "trail5c-field/ソ表.txt", "solidus-bit11": "solidus-bit11/a／b.txt",
          "yen-bit11": "yen-bit11/￥.txt", "yensign-bit11": None, "latin1-bit11": None},
}

NAMES = [
    ("ascii", "readme.txt".encode()),
    ("latin1", "Übersicht.txt".encode()),
    ("central", "Łódź.txt".encode()),
    ("cyrillic", "Привет.txt".encode()),
    ("japanese", "はじめに.txt".encode()),
    ("trail5c", "ソ表.txt".encode()),        # 83 5C 95 5C in 932
    ("solidus", "a／b.txt".encode()),       # full-width solidus: never a '/'
    ("yen", "￥.txt".encode()),              # full-width yen sign
    ("yensign", "x¥.txt".encode()),          # 932 would write it as a backslash by best fit
    ("invalid", b"bad\xc3(.txt"),
    ("overlong", b"x\xc0\xaf.txt"),
]

ENCODINGS = ["bit11", "field", "wrongcrc", "dos"]


def zip_archive(entries):
    """A stored ZIP of (stored name, data, flags, host, central extra) rows."""
    local, central = b"", b""
    for name, data, flags, host, extra in entries:
        crc = zlib.crc32(data)
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, 0, 0x21, crc, len(data), len(data),
                             len(name), 0) + name + data
        central += struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, 20, host, 20, flags, 0, 0, 0x21, crc,
                               len(data), len(data), len(name), len(extra), 0, 0, 0, 0, offset) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    return local + central + end


def unicode_path_field(stored, utf8, right=True):
    crc = zlib.crc32(stored) ^ (0 if right else 1)
    body = struct.pack("<BI", 1, crc) + utf8
    return struct.pack("<HH", 0x7075, len(body)) + body


def rows(oem):
    """(row id, stored name, flags, host, extra) for every name and encoding
    that can be made for a machine whose OEM code page is oem."""
    out = []
    for key, bare in NAMES:
        for encoding in ENCODINGS:
            # Each row in a folder of its own, so that rows of one name do
            # not meet in one installation.
            row = "%s-%s" % (key, encoding)
            name = row.encode() + b"/" + bare
            stored = ("%s/s-%s.txt" % (row, row)).encode()
            if encoding == "bit11":
                out.append((row, name, 0x800, 3, b""))
            elif encoding in ("field", "wrongcrc"):
                out.append((row, stored, 0, 3, unicode_path_field(stored, name, encoding == "field")))
            else:
                try:
                    out.append((row, name.decode("utf-8").encode("cp%d" % oem), 0, 0, b""))
                except (UnicodeDecodeError, UnicodeEncodeError):
                    pass  # no DOS host could have stored it
    return out


def payload(entries):
    """The archive with setup.exe and each row's entry, its data the row id."""
    return zip_archive([(b"setup.exe", kesrun.setup_exe(), 0, 3, b"")] +
                       [(stored, row.encode(), flags, host, extra) for row, stored, flags, host, extra in entries])


def locales():
    """A folder of the build with the three locales, made once."""
    where = os.path.join(kesrun.BUILD, "locales")
    for locale, _, _ in MACHINES:
        if not os.path.isdir(os.path.join(where, locale + ".UTF-8")):
            os.makedirs(where, exist_ok=True)
            subprocess.run(["localedef", "-i", locale, "-f", "UTF-8", os.path.join(where, locale + ".UTF-8")],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return where


class NamesAsTheBootstrapWritesThem(unittest.TestCase):
    def predict(self, s, archive, ansi, oem):
        """{row id: name patchpack predicts (UTF-8), or None when it refuses it}."""
        proc = subprocess.run([kesrun.host_patchpack(), "zip", "list", "--json", "--codepage", str(ansi),
                               "--oem-codepage", str(oem), archive], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        doc = json.loads(proc.stdout)
        out = {}
        for e in doc["entries"]:
            refused = any(m["kind"] == "code-page" for m in e["marks"])
            # Each row's data is its id; the listing names the entry, the
            # stored name carries the id for the field rows.
            out[e["name"]] = None if refused else e["written_as"]
        return out

    def setup_started(self, run, timeout=60):
        """True once the stand-in's report is complete (its file list holds
        the names in the machine's code page: it is read as bytes)."""
        end = time.time() + timeout
        while time.time() < end:
            done = os.path.exists(run.report_path) and b"end=1" in kesrun.read(run.report_path)
            if done or run.process.poll() is not None:
                time.sleep(0.2)
                return os.path.exists(run.report_path) and b"end=1" in kesrun.read(run.report_path)
            time.sleep(0.1)
        return False

    def install(self, s, exe):
        run = s.start(exe)
        files = None
        if self.setup_started(run):
            files = {}
            for top, _, names in os.walk(s.workdir):
                for name in names:
                    path = os.path.join(top, name)
                    files[os.path.relpath(path, s.workdir)] = kesrun.read(path)
            run.end_setup()
        events = run.wait()
        return files, [b["text"] for b in kesrun.boxes(events)]

    def test_every_name_is_written_as_patchpack_predicts(self):
        where = locales()
        for locale, ansi, oem in MACHINES:
            made = rows(oem)
            with self.subTest(code_page=ansi), Scenario("cpnames") as s:
                s.env["LOCPATH"] = where
                s.env["LC_ALL"] = locale + ".UTF-8"
                # The prediction, row by row: each row alone with setup.exe.
                predicted = {}
                for row in made:
                    archive = os.path.join(s.root, "row-%s.zip" % row[0])
                    kesrun.write(archive, payload([row]))
                    listed = self.predict(s, archive, ansi, oem)
                    names = [n for n in listed if n != "setup.exe"]
                    self.assertEqual(len(names), 1, (row[0], listed))
                    predicted[row[0]] = listed[names[0]]
                for row, name in ANCHORS[ansi].items():
                    self.assertEqual(predicted[row], name, row)
                # One installation with every row patchpack lets through.
                accepted = [row for row in made if predicted[row[0]] is not None]
                exe = kesrun.loose_patch(s, [], manifest=None)
                kesrun.write(os.path.join(os.path.dirname(exe), "f0_main.zip"), payload(accepted))
                files, boxes = self.install(s, exe)
                self.assertEqual(boxes, [])
                self.assertIsNotNone(files, "setup was not started")
                written = {data.decode(): name for name, data in files.items()
                           if name not in ("setup.exe", "setup.ini", "zel.ini") and not name.startswith("~")}
                self.assertEqual(written, {row[0]: predicted[row[0]] for row in accepted})
                # Each refused row stops the installation on its own.
                for row in made:
                    if predicted[row[0]] is not None:
                        continue
                    with self.subTest(row=row[0]):
                        exe = kesrun.loose_patch(s, [], manifest=None)
                        kesrun.write(os.path.join(os.path.dirname(exe), "f0_main.zip"), payload([row]))
                        files, boxes = self.install(s, exe)
                        self.assertIsNone(files, "setup was started with %s" % sorted(files or []))
                        self.assertEqual(boxes, [UNPACK_FAILED])


    def test_archives_of_common_tools_are_written_as_predicted(self):
        """Info-ZIP zip, 7zz, bsdtar and Python's zipfile, each on the same
        tree of names, on a 1252 and a 932 machine."""
        import shutil
        import zipfile
        where = locales()
        trees = {1252: ["Übersicht.txt", "Größe.xml", "plain.txt", "ÿ.txt"],
                 932: ["はじめに.txt", "ソ表.txt", "plain.txt", "ｱｲ.txt"]}
        tools = {
            "infozip": lambda src, out: ["zip", "-q", "-r", out, "."],
            "7zz": lambda src, out: ["7zz", "a", "-tzip", "-bd", "-bso0", out, "."],
            "bsdtar": lambda src, out: ["bsdtar", "--format", "zip", "-cf", out] + sorted(os.listdir(src)),
        }
        for locale, ansi, oem in (MACHINES[0], MACHINES[2]):
            for tool in ["infozip", "7zz", "bsdtar", "python"]:
                if tool != "python" and shutil.which({"infozip": "zip"}.get(tool, tool)) is None:
                    continue
                with self.subTest(code_page=ansi, tool=tool), Scenario("cptools") as s:
                    s.env["LOCPATH"] = where
                    s.env["LC_ALL"] = locale + ".UTF-8"
                    src = os.path.join(s.root, "tree")
                    os.makedirs(src)
                    kesrun.write(os.path.join(src, "setup.exe"), kesrun.setup_exe())
                    tree = trees[ansi]
                    for name in tree:
                        kesrun.write(os.path.join(src, name), name.encode())
                    archive = os.path.join(s.root, "f0_main.zip")
                    if tool == "python":
                        with zipfile.ZipFile(archive, "w") as z:
                            for name in sorted(os.listdir(src)):
                                z.write(os.path.join(src, name), name)
                    else:
                        subprocess.run(tools[tool](src, archive), cwd=src, check=True,
                                       env=dict(os.environ, LC_ALL="C.UTF-8"))
                    proc = subprocess.run([kesrun.host_patchpack(), "zip", "list", "--json", "--codepage", str(ansi),
                                           archive], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    doc = json.loads(proc.stdout)
                    refused = [e["name"] for e in doc["entries"] if any(m["kind"] == "code-page" for m in e["marks"])]
                    want = sorted(e["written_as"] for e in doc["entries"] if e["name"] != "setup.exe")
                    exe = kesrun.loose_patch(s, [], manifest=None)
                    shutil.copy(archive, os.path.join(os.path.dirname(exe), "f0_main.zip"))
                    files, boxes = self.install(s, exe)
                    self.assertEqual(refused, [])
                    self.assertEqual(boxes, [])
                    got = sorted(n for n in (files or {})
                                 if n not in ("setup.exe", "setup.ini", "zel.ini") and not n.startswith("~"))
                    self.assertEqual(got, want)
                    if tool == "infozip" and got != sorted(tree):
                        # Stored as UTF-8 bytes without saying so: written as
                        # the machine's code page reads them, and check says so.
                        marks = [m["kind"] for e in doc["entries"] for m in e["marks"]]
                        self.assertIn("unmarked-utf8", marks)
                        continue
                    # The names as they were meant.
                    self.assertEqual(got, sorted(tree))

    def test_a_leading_dot_component_is_dropped_as_check_says(self):
        """bsdtar run on "." stores every name behind "./": the bootstrap
        writes each entry where the name without it points, and check has
        nothing to say about it."""
        import shutil
        if shutil.which("bsdtar") is None:
            self.skipTest("bsdtar is not installed")
        with Scenario("dotprefix") as s:
            src = os.path.join(s.root, "tree")
            os.makedirs(os.path.join(src, "sub"))
            kesrun.write(os.path.join(src, "setup.exe"), kesrun.setup_exe())
            kesrun.write(os.path.join(src, "x.txt"), b"x")
            kesrun.write(os.path.join(src, "sub", "y.txt"), b"y")
            exe = kesrun.loose_patch(s, [], manifest=None)
            archive = os.path.join(os.path.dirname(exe), "f0_main.zip")
            subprocess.run(["bsdtar", "--format", "zip", "-cf", archive, "."], cwd=src, check=True)
            proc = subprocess.run([kesrun.host_patchpack(), "zip", "list", "--json", archive], stdout=subprocess.PIPE)
            doc = json.loads(proc.stdout)
            self.assertEqual([e["name"] for e in doc["entries"] if e["marks"]], [])
            self.assertEqual(sorted(e["written_as"] for e in doc["entries"] if not e["name"].endswith("/")),
                             ["setup.exe", "sub/y.txt", "x.txt"])
            files, boxes = self.install(s, exe)
            self.assertEqual(boxes, [])
            self.assertEqual(sorted(n for n in files if n not in ("setup.ini", "zel.ini") and not n.startswith("~")),
                             ["setup.exe", os.path.join("sub", "y.txt"), "x.txt"])


    def test_extract_writes_container_names_as_pack_stored_them(self):
        """pack --codepage N stores each entry name in that code page, and
        "-extract" on such a machine writes it as it was meant."""
        where = locales()
        names = {1252: ["Übersicht.txt", "ÿ.txt"], 1250: ["Łódź.txt", "Übersicht.txt"],
                 932: ["はじめに.txt", "ソ表.txt", "ｱｲ.txt"]}
        for locale, ansi, oem in MACHINES:
            with self.subTest(code_page=ansi), Scenario("cpextract") as s:
                s.env["LOCPATH"] = where
                s.env["LC_ALL"] = locale + ".UTF-8"
                inputs = os.path.join(s.root, "in")
                os.makedirs(inputs)
                args = []
                for name in names[ansi]:
                    path = os.path.join(inputs, "%d.dat" % len(args))
                    kesrun.write(path, name.encode())
                    args += ["--entry", name, path]
                medium = os.path.join(s.root, "medium")
                os.makedirs(medium)
                exe = os.path.join(medium, "p.exe")
                proc = subprocess.run([kesrun.host_patchpack(), "pack", "--bootstrap", kesrun.bootstrap_path(),
                                       "--unloader", os.path.join(kesrun.BIN, "unloader.exe"), "--big", "--force",
                                       "--quiet", "--codepage", str(ansi), "-o", exe] + args,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                out = os.path.join(s.root, "out")
                os.makedirs(out)
                events = s.start(exe, "-extract " + kesrun.win(out), hold_setup=False).wait()
                self.assertEqual([b["text"] for b in kesrun.boxes(events)], [])
                self.assertEqual(sorted(os.listdir(out)), sorted(names[ansi]))
                for name in names[ansi]:
                    self.assertEqual(kesrun.read(os.path.join(out, name)), name.encode())


if __name__ == "__main__":
    unittest.main()
