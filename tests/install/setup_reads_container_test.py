"""The product's setup reads the container too: setup.ini names the
bootstrap's file and the directory's offset, and setup looks its own files up
there by name and copies them across the volume files. The setup stand-in
does so as a setup that knows only the directory would, from files that
patchpack made with and without the integrity record, signed and unsigned,
in one volume and in three."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "signing"))
import kesrun  # noqa: E402
import signrig  # noqa: E402
from kesrun import Scenario, make_zip, read, win  # noqa: E402

INTEGRITY = kesrun.layout.INTEGRITY_NAME
SECOND_PART = kesrun.layout.GUARDS_NAME
FILLER = "~signature.bin"
DATA = kesrun.noise(600000, seed=29)  # setup's own data file, a container entry of its own
# The volume size of three volumes: the data file runs from volume 0 (or,
# signed, from the start of volume 1) into the last.
THREE = (len(DATA) // 2 + 4096) // 8 * 8

# volumes, integrity record, signed
CASES = [(volumes, record, signed) for volumes in (1, 3) for record in (True, False) for signed in (False, True)]


class SetupReadsTheContainer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.patchpack = kesrun.host_patchpack()
        cls._keys = tempfile.TemporaryDirectory(prefix="setup-container-keys-")
        cls.signing = None if signrig.tools_missing() else signrig.make_certificate(cls._keys.name)

    @classmethod
    def tearDownClass(cls):
        cls._keys.cleanup()

    def pack(self, s, volumes, record, signed):
        zips = os.path.join(s.root, "zips")
        runtime = make_zip(os.path.join(zips, "f0_runtime.zip"), [("kor1.dll", kesrun.runtime_dll())])
        main = make_zip(os.path.join(zips, "f0_main.zip"), [("setup.exe", kesrun.setup_exe())])
        manifest = os.path.join(zips, "patch.inf")
        kesrun.write(manifest, b"6.0\r\nx.dll\r\n")
        data = os.path.join(zips, "kesdata.cab")
        kesrun.write(data, DATA)
        medium = os.path.join(s.root, "medium")
        os.makedirs(medium)
        base = s.unique("kesreads")
        output = os.path.join(medium, base + ("-000.exe" if volumes > 1 else ".exe"))
        command = [self.patchpack, "pack", "--bootstrap", os.path.join(kesrun.BIN, "bootstrap.exe"),
                   "--unloader", os.path.join(kesrun.BIN, "unloader.exe"), "-o", output, "--quiet",
                   *(["--volume-size", str(THREE)] if volumes > 1 else ["--big"]),
                   *([] if record else ["--no-integrity"]),
                   *(["--sign-command", signrig.osslsigncode_command(*self.signing)] if signed else []),
                   manifest, runtime, main, data]
        p = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        made = sorted(n for n in os.listdir(medium) if not n.endswith(".sha256"))
        self.assertEqual(volumes, len(made), made)
        return output

    def test_setup_takes_its_files_from_the_container_that_setup_ini_names(self):
        for volumes, record, signed in CASES:
            with self.subTest(volumes=volumes, record=record, signed=signed):
                if signed and self.signing is None:
                    self.skipTest(signrig.tools_missing() + " is not installed")
                with Scenario("setup-reads") as s:
                    exe = self.pack(s, volumes, record, signed)
                    s.install_product({"x.dll": b"installed x"})
                    taken = os.path.join(s.root, "taken")
                    os.mkdir(taken)
                    run = s.start(exe, "/quiet", env={"KES_SETUP_TAKE": "KESDATA.CAB;patch.inf",
                                                      "KES_SETUP_TAKE_INTO": win(taken)})
                    report = run.wait_report()
                    self.assertIsNotNone(report, "setup was never started")
                    run.end_setup()
                    events = run.wait()
                    self.assertEqual(0, kesrun.exit_code(events))
                    self.assertEqual([], kesrun.boxes(events))

                    # What setup finds in the directory: the record and its
                    # second part first where there is one, under the header
                    # word "KIR2".
                    names = report["entries"].split("|")
                    payload = ["patch.inf", "f0_runtime.zip", "f0_main.zip", "kesdata.cab"]
                    self.assertEqual(payload, [n for n in names if n not in (INTEGRITY, SECOND_PART, FILLER)])
                    self.assertEqual(record, names[:2] == [INTEGRITY, SECOND_PART], names)
                    self.assertEqual(1 if record else 0, names.count(INTEGRITY), names)
                    self.assertEqual(signed and volumes > 1, FILLER in names, names)
                    self.assertEqual("%d %s" % (len(names), "3252494b" if record else "00000000"),
                                     report["container"])
                    # Its own files, byte for byte, across the volumes.
                    self.assertEqual(str(len(DATA)), report["take:KESDATA.CAB"])
                    self.assertEqual(DATA, read(os.path.join(taken, "KESDATA.CAB")))
                    self.assertEqual(b"6.0\r\nx.dll\r\n", read(os.path.join(taken, "patch.inf")))


if __name__ == "__main__":
    unittest.main()
