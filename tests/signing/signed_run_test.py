"""The real bootstrap under Wine, from signed files that patchpack made: a
single-volume file and one of three volumes install (setup is started with
the payload and the product's files in place) and give back every entry byte
for byte with -extract, and osslsigncode verifies volume 0 of both."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "install"))
sys.path.insert(0, HERE)
import kesrun  # noqa: E402
import signrig  # noqa: E402
from kesrun import Scenario, make_zip, read, win  # noqa: E402

FILLER = "~signature.bin"


class SignedRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = signrig.tools_missing()
        if missing:
            raise unittest.SkipTest(missing + " is not installed")
        cls.patchpack = kesrun.host_patchpack()
        cls._keys = tempfile.TemporaryDirectory(prefix="signed-run-keys-")
        cls.cert, cls.key = signrig.make_certificate(cls._keys.name)

    @classmethod
    def tearDownClass(cls):
        cls._keys.cleanup()

    def payload(self, s):
        """The entries of the patch: (name, path) pairs, in pack order."""
        zips = os.path.join(s.root, "zips")
        runtime = make_zip(os.path.join(zips, "f0_runtime.zip"), [("kor1.dll", kesrun.runtime_dll())])
        main = make_zip(os.path.join(zips, "f0_main.zip"),
                        [("setup.exe", kesrun.setup_exe()), ("noise.bin", kesrun.noise(400000)),
                         ("last.txt", b"last")])
        manifest = os.path.join(zips, "patch.inf")
        kesrun.write(manifest, b"6.0\r\nx.dll\r\n")
        return [("patch.inf", manifest), ("f0_runtime.zip", runtime), ("f0_main.zip", main)]

    def pack(self, s, name, entries, *options):
        medium = os.path.join(s.root, "medium")
        os.makedirs(medium, exist_ok=True)
        output = os.path.join(medium, name)
        p = subprocess.run([self.patchpack, "pack", "--bootstrap", kesrun.bootstrap_path(), "--unloader",
                            os.path.join(kesrun.BIN, "unloader.exe"), "-o", output, "--quiet", *options,
                            "--sign-command", signrig.osslsigncode_command(self.cert, self.key),
                            *[path for _, path in entries]], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        rc, text = signrig.verify(output, self.cert)
        self.assertEqual(rc, 0, text)
        # patchpack's own check of the whole file accounts for the signature.
        p = subprocess.run([self.patchpack, "verify", "--json", output], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        signature = json.loads(p.stdout)["signature"]
        self.assertEqual((signature["present"], signature["accounted"]), (True, True), signature)
        return output, medium

    def install(self, s, exe):
        s.install_product({"x.dll": b"installed x"})
        run = s.start(exe, "/quiet")
        report = run.wait_report()
        self.assertIsNotNone(report, "setup was never started")
        self.assertEqual(win(s.workdir) + "\\setup.exe /quiet", report["cmdline"])
        files = report["file"]
        for name in ("kor1.dll", "setup.exe", "last.txt", "x.dll", "patch.inf"):
            self.assertIn(name, files)
        self.assertEqual(400000, files["noise.bin"])
        self.assertNotIn(FILLER, files)
        run.end_setup()
        events = run.wait()
        self.assertEqual(0, kesrun.exit_code(events))
        self.assertEqual([], kesrun.boxes(events))
        self.assertFalse(os.path.exists(s.workdir))

    def extract(self, s, exe, entries):
        target = kesrun.extract_cleanly(self, s, exe)
        for name, path in entries:
            self.assertEqual(read(os.path.join(target, name)), read(path), name)
        return sorted(os.listdir(target)), target

    def test_signed_single_volume_installs_and_extracts(self):
        with Scenario("signed-one") as s:
            entries = self.payload(s)
            exe, medium = self.pack(s, s.unique("signed") + ".exe", entries, "--big")
            self.assertEqual([os.path.basename(exe), os.path.basename(exe) + ".sha256"], sorted(os.listdir(medium)))
            self.install(s, exe)
            names, _ = self.extract(s, exe, entries)
            self.assertEqual(sorted(n for n, _ in entries), names)

    def test_signed_three_volumes_install_and_extract(self):
        with Scenario("signed-three") as s:
            entries = self.payload(s)
            # Volume 0 holds the images, patch.inf and the runtime archive;
            # the main archive, too large for what is left, fills volumes 1 and 2.
            main = os.path.getsize(entries[2][1])
            size = (main // 2 + 4096) // 8 * 8
            base = s.unique("signed")
            exe, medium = self.pack(s, base + "-000.exe", entries, "--volume-size", str(size))
            volumes = sorted(n for n in os.listdir(medium) if not n.endswith(".sha256"))
            self.assertEqual([base + "-000.exe", base + "-001.bin", base + "-002.bin"], volumes)
            self.assertEqual([size, size], [os.path.getsize(os.path.join(medium, v)) for v in volumes[:2]])
            self.install(s, exe)
            names, target = self.extract(s, exe, entries)
            self.assertEqual(sorted([n for n, _ in entries] + [FILLER]), names)
            # The filler holds zeros up to the signature, then the signature:
            # the tail of volume 0.
            filler = read(os.path.join(target, FILLER))
            _, table, table_size = signrig.read_pe(read(exe))
            self.assertEqual(read(exe)[size - len(filler):], filler)
            self.assertEqual(filler[:len(filler) - table_size], b"\0" * (len(filler) - table_size))
            self.assertEqual(table + table_size, size)

    def signature_size(self, s, entries):
        """The size of the signature, from the same payload signed in one volume."""
        exe, _ = self.pack(s, s.unique("trial") + ".exe", entries, "--big")
        return signrig.read_pe(read(exe))[2]

    def data_start(self, names, volumes):
        """Where the payload's data begin: behind the images, a directory of
        these names and the integrity record (its own record and its second
        part first) of that many volumes."""
        image = os.path.getsize(kesrun.bootstrap_path()) + os.path.getsize(os.path.join(kesrun.BIN, "unloader.exe"))
        every = [kesrun.layout.INTEGRITY_NAME, kesrun.layout.GUARDS_NAME] + names
        record = 16 + 8 * len(every) + 4 * volumes + 4 + kesrun.layout.guards_size(len(every))
        return image + 8 + sum(8 + len(n) + 1 for n in every) + record

    def test_room_for_the_signature_only_installs_and_extracts(self):
        # Volume 0 holds the images, the directory and the filler: every
        # entry the bootstrap unpacks lies in volume 1 and on.
        with Scenario("signed-bare") as s:
            entries = self.payload(s)
            table_size = self.signature_size(s, entries)
            behind = sum(os.path.getsize(path) for _, path in entries)
            volumes = 2
            for _ in range(10):  # the record grows by 4 bytes a volume
                start = self.data_start([FILLER, "patch.inf", "f0_runtime.zip", "f0_main.zip"], volumes)
                size = (start + 7) // 8 * 8 + table_size
                if 1 + -(-behind // size) == volumes:
                    break
                volumes = 1 + -(-behind // size)
            exe, medium = self.pack(s, s.unique("bare") + "-000.exe", entries, "--volume-size", str(size))
            self.assertEqual(os.path.getsize(exe), size)
            self.install(s, exe)
            names, target = self.extract(s, exe, entries)
            self.assertEqual(read(os.path.join(target, FILLER)), read(exe)[start:])

    def test_an_entry_ending_where_the_signature_begins_installs_and_extracts(self):
        with Scenario("signed-edge") as s:
            entries = self.payload(s)
            table_size = self.signature_size(s, entries)
            # The runtime archive, stored, padded so that it ends on the
            # 8-byte boundary where the signature of volume 0 begins.
            runtime = entries[1][1]
            main = os.path.getsize(entries[2][1])
            volumes = 2
            for _ in range(10):  # the record grows by 4 bytes a volume
                data_start = self.data_start(["patch.inf", "f0_runtime.zip", FILLER, "f0_main.zip"], volumes)
                make_zip(runtime, [("kor1.dll", kesrun.runtime_dll())], method=zipfile.ZIP_STORED)
                end = data_start + os.path.getsize(entries[0][1]) + os.path.getsize(runtime)
                make_zip(runtime, [("kor1.dll", kesrun.runtime_dll()),
                                   ("pad.txt", b"p" * ((-end - 46 - 30 - 14) % 8))], method=zipfile.ZIP_STORED)
                end = data_start + os.path.getsize(entries[0][1]) + os.path.getsize(runtime)
                size = end + table_size
                if 1 + -(-main // size) == volumes:
                    break
                volumes = 1 + -(-main // size)
            self.assertEqual(end % 8, 0)
            base = s.unique("edge")
            exe, medium = self.pack(s, base + "-000.exe", entries, "--volume-size", str(size))
            self.assertEqual(os.path.getsize(exe), size)
            _, table, _ = signrig.read_pe(read(exe))
            self.assertEqual(table, end)
            self.install(s, exe)
            names, target = self.extract(s, exe, entries)
            self.assertEqual(read(os.path.join(target, FILLER)), read(exe)[end:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
