"""A patch that patchpack build makes against two installed releases
('previous'), run whole by the bootstrap under Wine in loose and big mode:
on a machine with either release, setup finds exactly the release's files,
the changed ones made from deltas and the unchanged one copied from the
installed product."""

import os
import re
import subprocess
import unittest

import kesrun
from kesrun import Scenario, read, write

from deltas_test import code, flip

# The release, by path below the work directory, and the two installed
# releases, by path below the program directory.
NEW_APP = code(11, 70000)
OLD_APP_A = NEW_APP[:30000] + code(12, 4000) + NEW_APP[31000:]
OLD_APP_B = NEW_APP[:50000] + code(13, 2000) + NEW_APP[50500:]
NEW_RES = code(14, 20000)
OLD_RES = NEW_RES[:9000] + b"the old resource's text" + NEW_RES[9100:]
SAME = code(15, 30000)
SETUP_FILES = {"setup.exe": None, "kesapp.dll": NEW_APP, "res/kes019.res": NEW_RES, "kesbase.rdb": SAME,
               "readme.txt": b"what is new\r\n"}
TREES = {
    "a": {"kesapp.dll": OLD_APP_A, "res/kes019.res": OLD_RES, "kesbase.rdb": SAME},
    "b": {"kesapp.dll": OLD_APP_B, "res/kes019.res": OLD_RES, "kesbase.rdb": SAME},
}


def release_files():
    files = dict(SETUP_FILES)
    files["setup.exe"] = kesrun.setup_exe()
    return files


def project(root, mode):
    for name, data in release_files().items():
        write(os.path.join(root, "release", "setup", name), data)
    write(os.path.join(root, "release", "runtime", "kor1.dll"), kesrun.runtime_dll())
    for tree, files in TREES.items():
        for name, data in files.items():
            write(os.path.join(root, "installed", tree, name), data)
    output = "dist/kdelta.exe"
    text = ('[patch]\noutput = "%s"\nmode = "%s"\n' % (output, mode) +
            'bootstrap = %s\nunloader = %s\nversions = ["6.0"]\n'
            % (repr(kesrun.bootstrap_path()), repr(os.path.join(kesrun.BIN, "unloader.exe"))) +
            'previous = { "6.0" = ["installed/a", "installed/b"] }\n'
            '\n[[archive]]\nname = "f0_runtime.zip"\nfrom = "release/runtime"\n'
            '\n[[archive]]\nname = "f0_setup.zip"\nfrom = "release/setup"\n')
    write(os.path.join(root, "patch.toml"), text.encode())
    built = subprocess.run([kesrun.host_patchpack(), "build", os.path.join(root, "patch.toml")],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return built, os.path.join(root, output)


def found_by_setup(workdir):
    found = {}
    for top, _, names in os.walk(workdir):
        for name in names:
            rel = os.path.relpath(os.path.join(top, name), workdir).replace(os.sep, "/")
            # Left out: what the run writes for setup, its mark ("~" and a
            # hexadecimal number), and the runtime archive's library.
            if rel not in ("setup.ini", "zel.ini", "patch.inf", "kor1.dll") and not re.fullmatch(r"~[0-9a-f]+", rel):
                found[rel] = read(os.path.join(top, name))
    return found


class BuiltDeltas(unittest.TestCase):
    def test_each_installed_release_gets_the_release(self):
        for mode in ("loose", "big"):
            with Scenario("built-deltas") as s:
                built, exe = project(s.root, mode)
                self.assertEqual(0, built.returncode, built.stderr)
                # Two files travel as deltas and one is copied from the product.
                self.assertRegex(built.stdout, r"\b1 reused\b")
                self.assertRegex(built.stdout, r"\b2 deltas\b")
                for tree in ("a", "b", "a, kesapp.dll changed"):
                    with self.subTest(mode=mode, installed=tree):
                        files = dict(TREES[tree[0]])
                        if "changed" in tree:
                            files["kesapp.dll"] = flip(files["kesapp.dll"], 500)
                        s.install_product(files)
                        run = s.start(exe)
                        report = run.wait_report()
                        found = found_by_setup(s.workdir) if report else None
                        run.end_setup()
                        events = run.wait()
                        texts = [b["text"] for b in kesrun.boxes(events)]
                        if "changed" in tree:
                            self.assertIsNone(report, "setup was started")
                            self.assertEqual(12, kesrun.exit_code(events), texts)
                            self.assertEqual(1, len(texts))
                            self.assertIn("kesapp.dll' is not the one this patch was made for", texts[0])
                        else:
                            self.assertIsNotNone(report, "setup was never started: %s" % texts)
                            self.assertEqual([], texts)
                            expected = release_files()
                            self.assertEqual(sorted(expected), sorted(found))
                            for name, data in expected.items():
                                self.assertTrue(found[name] == data, "%s is not the release's" % name)
                            self.assertEqual(0, kesrun.exit_code(events))
                        self.assertEqual([], os.listdir(s.tmp), "the run left files in TEMP")


if __name__ == "__main__":
    unittest.main()
