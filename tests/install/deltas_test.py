"""Patches whose changed files travel as deltas, run whole under Wine in
loose and big mode: the deltas are applied against whichever of two
installed releases the machine has, and setup finds exactly the release's
new files; an installed file that is not the one the patch was made for
stops the run with message 120 and exit code 12, unless a whole copy is
shipped; a damaged delta is named with the damaged-entry box; a planned
reuse copy of another content stops the run as well."""

import os
import subprocess
import unittest
import zlib

import kesrun
from kesrun import Scenario, make_zip, read, win, write

CLOSING = "\n\nerror: One or more files are missing or damaged! Please ensure that all necessary files are present."
NOT_FOR_THIS = ("The installed file '%s' is not the one this patch was made for. "
                "The patch cannot be installed on this computer.")


def delta_tool():
    path = os.path.join(kesrun.BUILD, "..", "host", "bin", "delta_tool")
    if not os.path.isfile(path):
        raise unittest.SkipTest("delta_tool of the host build is missing (cmake --build --preset host)")
    return path


def code(seed, size):
    """Bytes that look a little like a program: runs of noise with calls in them."""
    data = bytearray(kesrun.noise(size, seed))
    for i in range(0, size - 5, 97):
        data[i] = 0xE8
    return bytes(data)


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


# Two installed releases of the product: x.dll differs between them, the
# resource below res\ and the planned reuse file do not.
OLD_A = code(1, 60000)
OLD_B = OLD_A[:20000] + code(2, 3000) + OLD_A[20000:]
NEW_X = OLD_A[:30000] + code(3, 5000) + OLD_A[31000:]
OLD_RES = code(4, 9000)
NEW_RES = OLD_RES[:4000] + b"new resource text" + OLD_RES[4000:]
PLANNED = b"the planned reuse file, as the release has it\r\n" * 40
SETUP = None


def release(x=OLD_A, planned=PLANNED):
    return {"x.dll": x, "res/kes019.res": OLD_RES, "plan.dll": planned, "other.dll": b"not taken"}


class Patch:
    """The payload of a patch with deltas: (name, bytes) pairs of its
    archives, manifest, index, deltas and whole copies."""

    def __init__(self, root, whole=False):
        tool = delta_tool()
        work = os.path.join(root, "deltas")
        os.makedirs(work, exist_ok=True)
        self.files = {}

        def encode(name, old, new):
            paths = [os.path.join(work, n) for n in (name + ".old", name + ".new", name)]
            write(paths[0], old)
            write(paths[1], new)
            subprocess.run([tool, "encode"] + paths, check=True)
            self.files[name] = read(paths[2])
            return "source\t%s\t%d\t%08x\t%d\t%s\n" % (
                "x.dll" if name.startswith("~x") else "res\\kes019.res", len(old), crc(old),
                len(self.files[name]), name)

        records = "target\tx.dll\t%d\t%08x%s\n" % (len(NEW_X), crc(NEW_X), "\t~x.whole" if whole else "")
        records += encode("~x_a.kdl", OLD_A, NEW_X) + encode("~x_b.kdl", OLD_B, NEW_X)
        records += "target\tres\\kes019.res\t%d\t%08x\n" % (len(NEW_RES), crc(NEW_RES))
        records += encode("~res.kdl", OLD_RES, NEW_RES)
        records += "reuse\tplan.dll\t%d\t%08x\n" % (len(PLANNED), crc(PLANNED))
        write(os.path.join(work, "records.txt"), records)
        subprocess.run([tool, "index", os.path.join(work, "records.txt"), os.path.join(work, "~deltas.idx")],
                       check=True)
        self.files["~deltas.idx"] = read(os.path.join(work, "~deltas.idx"))
        if whole:
            self.files["~x.whole"] = NEW_X
        zips = os.path.join(root, "zips")
        self.files["f0_runtime.zip"] = read(make_zip(os.path.join(zips, "r.zip"), [("kor1.dll", kesrun.runtime_dll())]))
        # Padding in front of the deltas keeps them out of the volumes' checked windows.
        self.files["f0_main.zip"] = read(make_zip(os.path.join(zips, "m.zip"), [
            ("setup.exe", kesrun.setup_exe()), ("readme.txt", b"read me"),
            ("pad.bin", kesrun.noise(30000, 9))], method=0))
        self.files["patch.inf"] = b"6.0\r\nplan.dll\r\n"

    def order(self):
        return ["patch.inf", "f0_runtime.zip", "f0_main.zip"] + sorted(
            n for n in self.files if n.startswith("~"))


# What setup finds in the work directory (besides setup.ini, zel.ini and the
# run's mark), by path below it.
EXPECTED = {"x.dll": NEW_X, "res/kes019.res": NEW_RES, "plan.dll": PLANNED, "readme.txt": b"read me",
            "patch.inf": b"6.0\r\nplan.dll\r\n"}


def found_by_setup(workdir):
    found = {}
    for top, _, names in os.walk(workdir):
        for name in names:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, workdir).replace(os.sep, "/")
            if rel in ("setup.ini", "zel.ini", "setup.exe", "kor1.dll", "pad.bin") or rel.startswith("~"):
                continue
            found[rel] = read(path)
    return found


def flip(data, at):
    return data[:at] + bytes([data[at] ^ 0x40]) + data[at + 1:]


class Deltas(unittest.TestCase):
    def medium(self, s, mode, patch, damage=None):
        """Writes the patch in mode ("loose" or "big"); damage names a file or
        entry whose middle byte is flipped. Returns the bootstrap's path and
        the paths the damaged-entry box must name."""
        medium = os.path.join(s.root, "medium")
        files = dict(patch.files)
        if mode == "loose":
            exe = os.path.join(medium, s.unique("patch") + ".exe")
            write(exe, kesrun.loose_bootstrap(kesrun.unloader_image()))
            for name, data in files.items():
                write(os.path.join(medium, name), flip(data, len(data) // 2) if name == damage else data)
            return exe, [win(os.path.join(medium, damage))] if damage else []
        exe, _ = kesrun.big_bootstrap(medium, s.unique("kesdelta"), [(n, files[n]) for n in patch.order()],
                                      kesrun.unloader_image(), volumes=3, record=True)
        if not damage:
            return exe, []
        paths = sorted(os.path.join(medium, n) for n in os.listdir(medium))
        stream = b"".join(read(p) for p in paths)
        size = len(read(paths[0]))
        start = stream.find(files[damage])
        self.assertGreaterEqual(start, 0)
        self.assertEqual(-1, stream.find(files[damage], start + 1))
        at = start + len(files[damage]) // 2
        self.assertGreater(at % size, 4096, "the flipped byte lies in a volume's checked window")
        volume = paths[at // size]
        data = read(volume)
        write(volume, flip(data, at % size))
        first, last = start // size, (start + len(files[damage]) - 1) // size
        return exe, [win(paths[n]) for n in range(first, last + 1)]

    def test_runs(self):
        program = lambda s: win(os.path.join(s.root, "Kes Product", "program"))  # noqa: E731
        # what, installed release, whole copy shipped, damaged file, expected box (None: setup runs)
        cases = [
            ("release A", release(), False, None, None),
            ("release B", release(OLD_B), False, None, None),
            ("x.dll changed by one byte", release(flip(OLD_A, 100)), False, None,
             lambda s, named: (NOT_FOR_THIS % (program(s) + "\\x.dll"), 12)),
            ("x.dll changed, with a whole copy", release(flip(OLD_A, 100)), True, None, None),
            ("x.dll missing, with a whole copy", {k: v for k, v in release().items() if k != "x.dll"}, True, None,
             None),
            ("damaged delta", release(), False, "~x_a.kdl",
             lambda s, named: ("".join("\nfile damaged '%s'" % n for n in named) + CLOSING, -1)),
            ("damaged whole copy, taken", release(flip(OLD_A, 100)), True, "~x.whole",
             lambda s, named: ("".join("\nfile damaged '%s'" % n for n in named) + CLOSING, -1)),
            ("damaged index", release(), False, "~deltas.idx",
             lambda s, named: ("".join("\nfile damaged '%s'" % n for n in named) + CLOSING, -1)),
            ("planned reuse file of another content", release(planned=PLANNED[:-1] + b"?"), False, None,
             lambda s, named: (NOT_FOR_THIS % (program(s) + "\\plan.dll"), 12)),
        ]
        patches = {}
        for mode in ("loose", "big"):
            for what, installed, whole, damage, box in cases:
                with self.subTest(mode=mode, case=what), Scenario("deltas") as s:
                    if whole not in patches:
                        patches[whole] = Patch(s.root, whole)
                    exe, named = self.medium(s, mode, patches[whole], damage)
                    s.install_product(installed)
                    run = s.start(exe)
                    report = run.wait_report()
                    found = found_by_setup(s.workdir) if report else None
                    run.end_setup()
                    events = run.wait()
                    texts = [b["text"] for b in kesrun.boxes(events)]
                    if box is None:
                        self.assertIsNotNone(report, "setup was never started: %s" % texts)
                        self.assertEqual([], texts)
                        self.assertEqual(sorted(EXPECTED), sorted(found))
                        for name, data in EXPECTED.items():
                            self.assertTrue(found[name] == data, "%s is not the release's" % name)
                        self.assertEqual(0, kesrun.exit_code(events))
                    else:
                        text, exit_code = box(s, named)
                        self.assertIsNone(report, "setup was started")
                        self.assertEqual([text], texts)
                        self.assertEqual(exit_code, kesrun.exit_code(events))
                    self.assertEqual([], os.listdir(s.tmp), "the run left files in TEMP")

    def test_a_full_drive_while_the_deltas_write_gives_the_disk_space_message(self):
        """The temporary drive T: is a 4 MiB file system. 1,500 targets of 100 bytes, all
        made by one delta, pass the free-space check (1 KiB each) but take a 4 KiB block
        each: the drive fills while the deltas write, and the run ends with message 103
        naming the drive, leaving nothing on it."""
        tool = delta_tool()
        with Scenario("deltas-full", private_prefix=True) as s:
            drive = os.path.join(s.root, "small")
            os.makedirs(drive)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", drive],
                              stderr=subprocess.DEVNULL).returncode != 0:
                self.skipTest("no tmpfs can be mounted here")
            try:
                os.symlink(drive, os.path.join(s.prefix, "dosdevices", "t:"))
                medium = os.path.join(s.root, "medium")
                new = NEW_RES[:100]
                paths = [os.path.join(s.root, n) for n in ("old", "new", "~t.kdl")]
                write(paths[0], OLD_RES)
                write(paths[1], new)
                subprocess.run([tool, "encode"] + paths, check=True)
                delta = read(paths[2])
                source = "source\tx.dll\t%d\t%08x\t%d\t~t.kdl\n" % (len(OLD_RES), crc(OLD_RES), len(delta))
                records = "".join("target\tt%04d.txt\t%d\t%08x\n" % (n, len(new), crc(new)) + source
                               for n in range(1500))
                write(os.path.join(s.root, "records.txt"), records)
                write(os.path.join(medium, "~t.kdl"), delta)
                subprocess.run([tool, "index", os.path.join(s.root, "records.txt"), os.path.join(medium, "~deltas.idx")],
                               check=True)
                exe = kesrun.loose_patch(s, kesrun.standard_archives(), manifest="6.0\n")
                s.install_product({"x.dll": OLD_RES})
                s.workdir = os.path.join(drive, "sv1.tmp")
                report, events, _ = s.run_to_end(exe, env={"TMP": "T:\\"}, hold_setup=False)
                self.assertIsNone(report, "setup was started")
                self.assertEqual(["The temporary drive T: is full. Program aborted."],
                                 [b["text"] for b in kesrun.boxes(events)])
                self.assertEqual(6, kesrun.exit_code(events))
                self.assertEqual([], os.listdir(drive))
            finally:
                s.close_prefix()
                subprocess.run(["umount", "-l", drive])


if __name__ == "__main__":
    unittest.main()
