"""The real bootstrap under Wine, from patches that patchpack build made of an
example project: loose, big, several volumes and signed several volumes each
install (setup started with the release's files and the product's reused
file in place) and give back every file byte for byte; patchpack and
patchpack.exe build the same bytes."""

import hashlib
import json
import os
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "signing"))
import kesrun  # noqa: E402
import signrig  # noqa: E402
from kesrun import Scenario, read, write  # noqa: E402

EPOCH = {"SOURCE_DATE_EPOCH": "1700000000"}


class BuiltPatches(unittest.TestCase):
    def release(self, s):
        """The example project's release folders; returns {name in payload: bytes}."""
        files = {
            "runtime/kor1.dll": kesrun.runtime_dll(),
            "setup/setup.exe": kesrun.setup_exe(),
            "setup/readme.txt": b"read me\r\n" * 300,
            # Small enough that volume 0 can be filled to within 5 %.
            **{"setup/data/noise-%02d.bin" % i: kesrun.noise(10000, i) for i in range(40)},
            "setup/data/text.txt": b"a line of the release notes\r\n" * 9000,
            "setup/debug.pdb": b"left out",
        }
        for name, data in files.items():
            write(os.path.join(s.root, "project", "release", name), data)
        return {n.split("/", 1)[1]: d for n, d in files.items() if not n.endswith(".pdb")}

    def project(self, s, mode, output, extra=""):
        body = ('[patch]\noutput = "%s"\nmode = "%s"\nbootstrap = %s\nunloader = %s\n'
                'versions = ["6.0"]\nreuse = ["x.dll"]\n%s\n'
                '[[archive]]\nname = "f0_runtime.zip"\nfrom = "release/runtime"\n\n'
                '[[archive]]\nname = "f0_setup.zip"\nfrom = "release/setup"\nexclude = ["*.pdb"]\n'
                % (output, mode, toml_string(kesrun.bootstrap_path()),
                   toml_string(os.path.join(kesrun.BIN, "unloader.exe")), extra))
        path = os.path.join(s.root, "project", "patch.toml")
        write(path, body.encode())
        return path

    def build(self, tool, project, *args):
        p = subprocess.run([*tool, "build", *args, os.path.basename(project)], capture_output=True, text=True,
                           env={**kesrun.bench_env(), **EPOCH}, cwd=os.path.dirname(project),
                           stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        return p.stdout

    def install(self, s, exe, release):
        s.install_product({"x.dll": b"installed x"})
        run = s.start(exe, "/quiet")
        report = run.wait_report()
        self.assertIsNotNone(report, "setup was never started")
        files = report["file"]
        # Setup's stand-in lists the files at the top of the work directory.
        for name, data in release.items():
            if "/" not in name:
                self.assertEqual(files.get(name), len(data), (name, sorted(files)))
        self.assertIn("x.dll", files)
        self.assertIn("patch.inf", files)
        run.end_setup()
        events = run.wait()
        self.assertEqual(0, kesrun.exit_code(events))
        self.assertEqual([], kesrun.boxes(events))

    def extract(self, s, exe, release):
        """-extract writes the container entries; their archives hold the release byte for byte."""
        target = kesrun.extract_cleanly(self, s, exe)
        unpacked = {}
        for name in sorted(os.listdir(target)):
            if name.startswith("f0_"):
                with zipfile.ZipFile(os.path.join(target, name)) as z:
                    for member in z.namelist():
                        unpacked[member] = z.read(member)
        self.assertEqual(sorted(unpacked), sorted(release))
        for name, data in release.items():
            self.assertEqual(unpacked[name], data, name)
        self.assertEqual(read(os.path.join(target, "patch.inf")), b"6.0\r\nx.dll\r\n")
        return sorted(os.listdir(target))

    def test_loose_patch_installs(self):
        with Scenario("build-loose") as s:
            release = self.release(s)
            project = self.project(s, "loose", "dist/patch.exe")
            self.build([kesrun.host_patchpack()], project)
            dist = os.path.join(s.root, "project", "dist")
            self.assertEqual(["f0_runtime.zip", "f0_setup.zip", "patch.exe", "patch.exe.sha256", "patch.inf"],
                             sorted(os.listdir(dist)))
            self.install(s, os.path.join(dist, "patch.exe"), release)

    def test_big_patch_installs_and_extracts(self):
        with Scenario("build-big") as s:
            release = self.release(s)
            project = self.project(s, "big", "dist/patch.exe")
            self.build([kesrun.host_patchpack()], project)
            exe = os.path.join(s.root, "project", "dist", "patch.exe")
            self.install(s, exe, release)
            self.assertEqual(["f0_runtime.zip", "f0_setup.zip", "patch.inf"], self.extract(s, exe, release))

    def test_patch_of_volumes_installs_and_extracts_and_both_tools_build_it_alike(self):
        with Scenario("build-volumes") as s:
            release = self.release(s)
            project = self.project(s, "big", "dist/kpatch-000.exe", 'volume-size = "200k"')
            dist = os.path.join(s.root, "project", "dist")
            digests = []
            for tool in ([os.path.join(kesrun.BIN, "patchpack.exe")], [kesrun.host_patchpack()]):
                if tool[0].endswith(".exe"):
                    tool = [os.path.join(os.environ["KES_SOURCE"], "tests", "wine", "run-in-wine.sh")] + tool
                self.build(tool, project)
                digests.append({n: hashlib.sha256(read(os.path.join(dist, n))).hexdigest()
                                for n in sorted(os.listdir(dist))})
            self.assertEqual(digests[0], digests[1])
            self.assertGreaterEqual(len(digests[0]), 4, digests[0])
            exe = os.path.join(dist, "kpatch-000.exe")
            self.install(s, exe, release)
            self.extract(s, exe, release)

    def test_signed_patch_of_volumes_fills_volume_0_and_installs(self):
        missing = signrig.tools_missing()
        if missing:
            self.skipTest(missing + " is not installed")
        with Scenario("build-signed") as s:
            release = self.release(s)
            cert, key = signrig.make_certificate(s.root)
            size = 256 * 1024
            project = self.project(s, "big", "dist/kpatch-000.exe",
                                   'volume-size = %d\nsign-command = %s'
                                   % (size, toml_string(signrig.osslsigncode_command(cert, key))))
            # A plan runs no signer: it says where the signature goes; the
            # build learns its size and cuts the archive that meets it.
            out = self.build([kesrun.host_patchpack()], project, "--plan")
            self.assertIn("signature: volume 0 ends with the certificate table", out)
            summary = json.loads(self.build([kesrun.host_patchpack()], project, "--json"))
            self.assertEqual(summary["signature"]["cut"]["archive"], "f0_setup.zip")
            exe = os.path.join(s.root, "project", "dist", "kpatch-000.exe")
            volumes = [n for n in os.listdir(os.path.dirname(exe)) if not n.endswith(".sha256")]
            self.assertEqual(summary["volumes"], len(volumes))
            rc, text = signrig.verify(exe, cert)
            self.assertEqual(rc, 0, text)
            self.install(s, exe, release)
            names = self.extract(s, exe, release)
            self.assertEqual(["f0_runtime.zip", "f0_setup-2.zip", "f0_setup.zip", "patch.inf", "~signature.bin"],
                             names)
            filler = os.path.getsize(os.path.join(s.root, "extracted", "~signature.bin"))
            table = signrig.read_pe(read(exe))[2]
            self.assertLessEqual(filler - table, size * 5 // 100, "the filler is at most 5 % of a volume")


def toml_string(text):
    """text as a TOML literal string (no escapes), or a basic one where it holds a quote."""
    if "'" not in text:
        return "'" + text + "'"
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


if __name__ == "__main__":
    unittest.main(verbosity=2)
