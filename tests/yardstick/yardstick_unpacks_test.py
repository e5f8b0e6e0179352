"""The benchmark's yardstick really unpacks: every byte of stored and deflated
entries, small and over a megabyte, and it fails on what it cannot do, so
that a fast figure never comes from work left undone."""

import os
import random
import zipfile

import winebench
from winebench import BenchTest, bin_path, run, win_path

YARDSTICK = bin_path("bare_extract.exe")


def make_zip(path, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6)), data, compress_type=method)


class Yardstick(BenchTest):
    def unpack(self, *archives, options=()):
        out = os.path.join(self.scratch, "out")
        os.makedirs(out, exist_ok=True)
        result = run(self.program(YARDSTICK, "bare_extract.exe"), list(options) + [win_path(a) for a in archives],
                     cwd=out, timeout=60)
        self.assertFalse(result.timed_out, result.describe())
        return result.exit_code, out

    def test_stored_and_deflated_entries_come_out_byte_for_byte(self):
        rng = random.Random(5)
        text = b"".join(b"line %d\n" % i for i in range(300000))
        deflated = [("big.bin", rng.randbytes(1500000) + text), ("small.txt", b"small"), ("empty", b"")]
        stored = [("stored.bin", rng.randbytes(2300000))]
        first = os.path.join(self.scratch, "first.zip")
        second = os.path.join(self.scratch, "second.zip")
        make_zip(first, deflated)
        make_zip(second, stored, zipfile.ZIP_STORED)
        code, out = self.unpack(first, second)
        self.assertEqual(code, 0)
        self.assertEqual(sorted(os.listdir(out)), sorted(n for n, _ in deflated + stored))
        for name, data in deflated + stored:
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_a_damaged_entry_or_a_name_with_a_directory_fails(self):
        bad = os.path.join(self.scratch, "bad.zip")
        make_zip(bad, [("a.txt", b"hello hello hello hello")], zipfile.ZIP_STORED)
        data = bytearray(open(bad, "rb").read())
        data[data.find(b"hello")] ^= 1  # the CRC no longer matches
        open(bad, "wb").write(bytes(data))
        self.assertEqual(self.unpack(bad)[0], 1)
        nested = os.path.join(self.scratch, "nested.zip")
        make_zip(nested, [("dir/a.txt", b"x")])
        self.assertEqual(self.unpack(nested)[0], 1)
        self.assertEqual(self.unpack(os.path.join(self.scratch, "missing.zip"))[0], 1)

    def test_with_dirs_names_in_directories_come_out_in_them(self):
        entries = [("d%d/sub/f%d.txt" % (i % 3, i), b"file %d" % i) for i in range(9)]
        nested = os.path.join(self.scratch, "dirs.zip")
        make_zip(nested, entries)
        code, out = self.unpack(nested, options=["--dirs"])
        self.assertEqual(code, 0)
        for name, data in entries:
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)


if __name__ == "__main__":
    winebench.main()
