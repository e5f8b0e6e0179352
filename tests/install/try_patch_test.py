"""scripts/try-patch.sh on patches built with patchpack build: a big-mode
patch of two volumes like the demo's (the runtime library, setup, files the
installed product lends through patch.inf) and a loose code page 932 patch
with a Japanese file name. Its report must match the release, a wrong release
must be reported as a mismatch, and it must leave nothing behind."""

import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zlib

import kesrun
from kesrun import write

SOURCE = os.environ["KES_SOURCE"]
TRY = os.path.join(SOURCE, "scripts", "try-patch.sh")
PATCHPACK = os.path.join(kesrun.BUILD, "..", "host", "bin", "patchpack")
TREE = {"kesapp.dll": b"installed application " * 100, "res/one.res": b"1" * 3000,
        "res/two.res": b"2" * 5000, "other.dll": b"not lent to the patch"}


def build(project, toml):
    write(os.path.join(project, "patch.toml"), toml)
    proc = subprocess.run([PATCHPACK, "build", "--quiet", os.path.join(project, "patch.toml")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert proc.returncode == 0, proc.stdout.decode("utf-8", "replace")


def rows(report):
    """{name: (verdict, size, crc)} of the report's work-directory lines
    (None for what setup did not get)."""
    out = {}
    for m in re.finditer(r"^  (\w+) +(\d+|-)  ([0-9a-f]{8}|-) +(\S+)", report, re.M):
        got = m.group(2) != "-"
        out[m.group(4)] = (m.group(1), int(m.group(2)) if got else None, int(m.group(3), 16) if got else None)
    return out


def processes_of(scratch):
    """The command lines of processes whose environment names scratch (the
    bench's own: its display, wineserver and Wine programs)."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if scratch.encode() in f.read():
                    with open("/proc/%s/cmdline" % pid, "rb") as c:
                        found.append(c.read().replace(b"\0", b" ").decode("utf-8", "replace"))
        except OSError:
            pass
    return found


class TryPatch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(PATCHPACK):
            raise unittest.SkipTest("patchpack of the host build is missing (cmake --build --preset host)")
        cls.root = tempfile.mkdtemp(prefix="try-test-")
        cls.tree = os.path.join(cls.root, "installed")
        for name, data in TREE.items():
            write(os.path.join(cls.tree, name), data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def try_patch(self, *args):
        """(exit code, stdout) of one run, with a temporary folder of its own
        that must be empty afterwards."""
        scratch = tempfile.mkdtemp(dir=self.root)
        proc = subprocess.run([TRY] + list(args) + ["--build", kesrun.BUILD, "--patchpack", PATCHPACK],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=dict(os.environ, TMPDIR=scratch), timeout=300)
        out = proc.stdout.decode("utf-8")
        self.assertEqual(os.listdir(scratch), [], "left behind by: %s\n%s" % (args, out))
        return proc.returncode, out, proc.stderr.decode("utf-8")

    def test_big_patch_of_two_volumes_gets_exactly_the_release(self):
        project = os.path.join(self.root, "big")
        runtime, main = os.path.join(project, "release", "runtime"), os.path.join(project, "release", "main")
        write(os.path.join(runtime, "kor1.dll"), kesrun.runtime_dll())
        write(os.path.join(main, "setup.exe"), kesrun.setup_exe())
        write(os.path.join(main, "readme.txt"), b"read me")
        write(os.path.join(main, "data", "big.bin"), kesrun.noise(300000))
        write(os.path.join(main, "res", "two.res"), b"new resource")  # the payload's own, not the copy
        images = sum(os.path.getsize(os.path.join(kesrun.BIN, n)) for n in ("bootstrap.exe", "unloader.exe"))
        exe = os.path.join(project, "out", "kes-000.exe")
        build(project, "[patch]\noutput = 'out/kes-000.exe'\nmode = \"big\"\nvolume-size = %d\n"
                       "bootstrap = '%s'\nunloader = '%s'\nversions = [\"6.0.1\", \"6.0\"]\n"
                       "reuse = [\"kesapp.dll\", \"res/*.res\"]\n\n"
                       "[[archive]]\nname = \"f0_runtime.zip\"\nfrom = \"release/runtime\"\n\n"
                       "[[archive]]\nname = \"f0_main.zip\"\nfrom = \"release/main\"\n"
                       % (images + 200000, os.path.join(kesrun.BIN, "bootstrap.exe"),
                          os.path.join(kesrun.BIN, "unloader.exe")))
        self.assertTrue(os.path.exists(os.path.join(project, "out", "kes-001.bin")), "one volume only")

        code, out, err = self.try_patch(exe, self.tree, "--release", runtime, "--release", main, "--args", "/lang=en")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(out.splitlines()[-1], "RESULT: setup got exactly the release (9 files)", out)
        got = rows(out)
        for name, data in [("kesapp.dll", TREE["kesapp.dll"]), ("one.res", TREE["res/one.res"]),
                           ("two.res", TREE["res/two.res"]), ("res/two.res", b"new resource"),
                           ("readme.txt", b"read me"), ("kor1.dll", kesrun.runtime_dll())]:
            self.assertEqual(got.get(name), ("same", len(data), zlib.crc32(data)), name)
        self.assertNotIn("other.dll", got)
        self.assertEqual(got["setup.ini"][0], "bootstrap")
        self.assertIn("setup:       C:\\users\\", out)
        self.assertIn("\\sv1.tmp\\setup.exe /lang=en (stopped before it ran)", out)
        self.assertIn("  | big=1\n", out)
        self.assertIn("message boxes: 0\nexit code:   0\n", out)

        # A release that is not what the patch holds: one file changed, one
        # the patch lacks.
        wrong = os.path.join(self.root, "wrong-main")
        shutil.copytree(main, wrong)
        write(os.path.join(wrong, "readme.txt"), b"read me, changed")
        write(os.path.join(wrong, "new.txt"), b"not in the patch")
        code, out, err = self.try_patch(exe, self.tree, "--release", runtime, "--release", wrong,
                                        "--codepage", "1252",
                                        "--tmp", "C:\\Documents and Settings\\tester\\Local Settings\\Temp")
        self.assertEqual(code, 1, out + err)
        self.assertEqual(out.splitlines()[-1], "RESULT: setup did not get exactly the release: 2 files differ", out)
        got = rows(out)
        self.assertEqual(got["readme.txt"][0], "differs")
        self.assertEqual(got["new.txt"][0], "missing")
        self.assertIn("code page:   1252 (locale en_US.UTF-8, --codepage)", out)
        self.assertIn('setup:       "C:\\Documents and Settings\\tester\\Local Settings\\Temp\\sv1.tmp\\setup.exe" ',
                      out)

    def test_code_page_932_patch_with_a_japanese_name_gets_exactly_the_release(self):
        project = os.path.join(self.root, "cp932")
        release = os.path.join(project, "release")
        write(os.path.join(release, "kor1.dll"), kesrun.runtime_dll())
        write(os.path.join(release, "setup.exe"), kesrun.setup_exe())
        write(os.path.join(release, "はじめに.txt"), "はじめに".encode("utf-8"))
        build(project, "[patch]\noutput = 'out/kespatch.exe'\ncodepage = 932\n"
                       "bootstrap = '%s'\nunloader = '%s'\nversions = [\"6.0\"]\nreuse = [\"kesapp.dll\"]\n\n"
                       "[[archive]]\nname = \"f0_main.zip\"\nfrom = \"release\"\n"
                       % (os.path.join(kesrun.BIN, "bootstrap.exe"), os.path.join(kesrun.BIN, "unloader.exe")))
        exe = os.path.join(project, "out", "kespatch.exe")
        # The code page comes from the patch's checksum file.
        code, out, err = self.try_patch(exe, self.tree, "--release", release)
        self.assertEqual(code, 0, out + err)
        self.assertIn("code page:   932 (locale ja_JP.UTF-8, recorded in the patch)", out)
        self.assertIn("(loose mode)", out)
        data = "はじめに".encode("utf-8")
        self.assertEqual(rows(out).get("はじめに.txt"), ("same", len(data), zlib.crc32(data)), out)
        self.assertEqual(out.splitlines()[-1], "RESULT: setup got exactly the release (5 files)", out)

    def test_ctrl_c_removes_the_bench(self):
        """Ctrl+C once the bench is up (the patch then runs): the run ends
        with 130, and no file or process of its bench is left."""
        project = os.path.join(self.root, "interrupted")
        write(os.path.join(project, "release", "kor1.dll"), kesrun.runtime_dll())
        write(os.path.join(project, "release", "setup.exe"), kesrun.setup_exe())
        build(project, "[patch]\noutput = 'out/kespatch.exe'\nbootstrap = '%s'\nunloader = '%s'\n\n"
                       "[[archive]]\nname = \"f0_main.zip\"\nfrom = \"release\"\n"
                       % (os.path.join(kesrun.BIN, "bootstrap.exe"), os.path.join(kesrun.BIN, "unloader.exe")))
        scratch = tempfile.mkdtemp(dir=self.root)
        proc = subprocess.Popen(
            [TRY, os.path.join(project, "out", "kespatch.exe"), self.tree, "--build", kesrun.BUILD,
             "--patchpack", PATCHPACK], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, TMPDIR=scratch), start_new_session=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))  # as a terminal has it
        end = time.time() + 180
        while time.time() < end and proc.poll() is None and not glob.glob(os.path.join(scratch, "*", "bench", "env")):
            time.sleep(0.1)
        self.assertIsNone(proc.poll(), "ended before its bench was up")
        ours = processes_of(scratch)
        self.assertTrue(ours, "no process of the bench found")
        os.killpg(proc.pid, signal.SIGINT)
        _, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn(b"interrupted", err)
        self.assertEqual(os.listdir(scratch), [])
        end = time.time() + 20
        while processes_of(scratch) and time.time() < end:
            time.sleep(0.2)
        self.assertEqual(processes_of(scratch), [])

    def test_wrong_usage_is_refused_before_a_bench_is_made(self):
        exe = os.path.join(self.root, "not-a-patch.exe")
        write(exe, kesrun.bootstrap_image())
        for args, message in [
                ([exe, self.tree], "is not a complete built patch"),
                ([exe, self.tree, "--tmp", "Z:\\tmp"], "give a path on drive C: of the private prefix"),
                ([exe, self.tree, "--codepage", "437"], "not a code page this tool has a locale for"),
                ([exe, os.path.join(self.root, "nowhere")], "no such folder")]:
            with self.subTest(args=args[2:] or args[1:]):
                code, out, err = self.try_patch(*args)
                self.assertEqual(code, 2, out + err)
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
