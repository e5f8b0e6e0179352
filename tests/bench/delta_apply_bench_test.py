"""The delta applier's benchmark program (delta_apply_bench.exe) times only
work done: it ends 0 when every delta gave its new file exactly and the
archive gave the same files, and 1 when a delta is damaged or made against
another old file, or the archive lacks a file, so that a ratio never comes
from work left undone. The deltas are made with the host build's delta_tool
(skipped without it)."""

import os
import random
import subprocess
import unittest
import zipfile

import winebench
from winebench import BenchTest, bin_path, run, win_path

PROGRAM = bin_path("delta_apply_bench.exe")
DELTA_TOOL = os.path.join(winebench.BUILD, "..", "host", "bin", "delta_tool")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class DeltaApplyBench(BenchTest):
    def setUp(self):
        super().setUp()
        if not os.path.isfile(DELTA_TOOL):
            raise unittest.SkipTest("delta_tool of the host build is missing (cmake --build --preset host)")
        rng = random.Random(27)
        text = b"".join(b"line %d of an old file\n" % i for i in range(20000))
        old_a = rng.randbytes(200000) + text
        new_a = bytearray(old_a)
        for i in range(1000, len(new_a), 4099):
            new_a[i] ^= 0x5A
        old_b = text + rng.randbytes(50000)
        new_b = old_b[:30000] + rng.randbytes(3000) + old_b[30000:]
        self.files = {}
        for name, old, new in (("a.dll", old_a, bytes(new_a)), ("b.dll", old_b, new_b)):
            paths = {kind: os.path.join(self.scratch, kind + "-" + name) for kind in ("old", "new", "delta")}
            write(paths["old"], old)
            write(paths["new"], new)
            subprocess.run([DELTA_TOOL, "encode", paths["old"], paths["new"], paths["delta"]], check=True)
            self.files[name] = paths

    def bench(self, old=None, names=("a.dll", "b.dll")):
        """Runs two rounds; old: {name: path} of other old files. Returns
        the exit code and the output folder."""
        listing = os.path.join(self.scratch, "list.txt")
        with open(listing, "w") as f:
            for name, paths in self.files.items():
                f.write("%s\t%s\t%s\n" % (win_path((old or {}).get(name, paths["old"])), win_path(paths["delta"]),
                                          name))
        archive = os.path.join(self.scratch, "new.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name in names:
                z.write(self.files[name]["new"], name)
        out = os.path.join(self.scratch, "out")
        result = run(self.program(PROGRAM, "delta_apply_bench.exe"),
                     ["2", win_path(listing), win_path(archive), win_path(out)], timeout=60)
        self.assertFalse(result.timed_out, result.describe())
        return result.exit_code, out

    def test_sound_deltas_and_archive_give_a_figure_and_leave_no_file(self):
        code, out = self.bench()
        self.assertEqual(code, 0)
        self.assertEqual(sorted(os.listdir(out)), ["delta", "zip"])
        self.assertEqual(os.listdir(os.path.join(out, "delta")) + os.listdir(os.path.join(out, "zip")), [])

    def test_work_left_undone_fails(self):
        delta = self.files["a.dll"]["delta"]
        sound = open(delta, "rb").read()
        middle = len(sound) // 2
        damaged = sound[:middle] + bytes([sound[middle] ^ 1]) + sound[middle + 1:]
        cases = [
            # what, the delta of a.dll, the bench's arguments
            ("a damaged delta", damaged, {}),
            ("a delta against another old file", sound, {"old": {"a.dll": self.files["b.dll"]["old"]}}),
            ("an archive that lacks a file", sound, {"names": ("a.dll",)}),
        ]
        for what, delta_bytes, arguments in cases:
            with self.subTest(what):
                write(delta, delta_bytes)
                self.assertEqual(self.bench(**arguments)[0], 1)

if __name__ == "__main__":
    winebench.main()
