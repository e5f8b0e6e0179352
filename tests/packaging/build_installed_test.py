"""patchpack build against installed releases ('previous'): the mistakes of
the keys named at their place, every file planned as reused, delta or
whole, the hand-written reuse lines checked, and check --installed on the
built patch.
"""
import hashlib
import json
import os
import random
import re
import shutil
import unittest

import fixtures
from fixtures import PatchpackCase, noise

WINDOWS = bool(os.environ.get("PATCHPACK_RUNNER"))

def code(size, seed):
    """Bytes like machine code: deflate shrinks them, a changed copy gives a small delta."""
    r = random.Random(seed)
    alphabet = bytes([0x8B, 0x45, 0xE8, 0x00, 0x10, 0x20, 0x55, 0x89, 0xC3, 0x90, 0x74, 0x0F])
    return bytes(r.choice(alphabet) for _ in range(size))

def changed(data, seed):
    r = random.Random(seed)
    b = bytearray(data)
    for _ in range(6):
        b[r.randrange(len(b))] = r.randrange(256)
    return bytes(b)

BASE = code(80000, 1)
RES1, RES2, OLD019, NEW019 = code(9000, 2), code(9000, 3), code(4000, 4), code(4000, 5)

HEAD = '''[patch]
output = "dist/kpatch.exe"
mode = "big"
bootstrap = "boot.exe"
unloader = "unl.exe"
versions = ["K6.0.9", "K6.0.1"]
'''
PREVIOUS = 'previous = { "K6.0.9" = "installed/a", "K6.0.1" = ["installed/b"] }\n'
ARCHIVES = '''
[[archive]]
name = "f0_runtime.zip"
from = "release/runtime"

[[archive]]
name = "f0_setup.zip"
from = "release/setup"
'''

# A mistake of the new keys: the lines of [patch] after its head, the place
# and the message after "patch.toml:".
MISTAKES = [
    ('previous = { "K6.0.9" = "installed/a" }\n',
     "7:12: error: the version 'K6.0.1' of 'versions' has no folder in 'previous' (a key that it begins with)"),
    ('previous = { "K6.0" = "nowhere" }\n', "7:23: error: the folder 'nowhere' is not there"),
    ('previous = { "K6.0" = ["installed/a", "installed/none"] }\n',
     "7:39: error: the folder 'installed/none' is not there"),
    ('previous = { "K6.0" = "installed/a", "K7" = "installed/b" }\n',
     "7:38: error: the key 'K7' of 'previous' begins no version of 'versions'"),
    ('previous = { "K6.0" = [] }\n', "7:23: error: 'previous' gives the version key 'K6.0' no folder"),
    ('previous = "installed/a"\n', "7:12: error: 'previous' must be a table from version key to folder"),
    ('previous = { "K6.0" = "installed/a/kesapp.dll" }\n', "7:23: error: 'installed/a/kesapp.dll' is not a folder"),
    ('ship-whole = ["*.dll"]\n', "7:14: error: 'ship-whole' needs 'previous'"),
    ('previous = { "K6" = "installed/a" }\ncounterpart = { "kesapp.dll" = "../kesapp.dll" }\n',
     "8:32: error: 'counterpart' path '../kesapp.dll' is no path below the program directory"),
    ('previuos = { "K6" = "installed/a" }\n', "7:1: error: unknown key 'previuos' in [patch]; did you mean 'previous'?"),
]

class BuildInstalledTest(PatchpackCase):
    def setUp(self):
        super().setUp()
        release = {
            "release/runtime/kor1.dll": noise(1500, 1),
            "release/setup/setup.exe": noise(3000, 2),
            "release/setup/kesapp.dll": changed(BASE, 10),
            "release/setup/same1.res": RES1,
            "release/setup/same2.res": RES2,
            "release/setup/res/kes019.res": NEW019,
            "release/setup/readme.txt": b"new in this release\r\n",
        }
        installed = {
            "kesapp.dll": None,
            "res/same1.res": RES1,
            "res/same2.res": RES2,
            "kes019.res": OLD019,
            "kor1.dll": noise(1500, 1),
        }
        for name, data in release.items():
            self.write(name, data)
        for tree, seed in (("a", 11), ("b", 12)):
            for name, data in installed.items():
                self.write("installed/%s/%s" % (tree, name), data if data is not None else changed(BASE, seed))

    def project(self, extra="", head=HEAD):
        self.write("patch.toml", (head + extra + ARCHIVES).encode())

    def tool(self, *args, env=None):
        import subprocess
        p = subprocess.run([*fixtures.TOOL, *args], capture_output=True, text=True, cwd=self.dir,
                           stdin=subprocess.DEVNULL, env={**os.environ, **(env or {})})
        return p.returncode, p.stdout, p.stderr

    def test_mistakes_of_the_installed_keys_name_their_place(self):
        for extra, message in MISTAKES:
            with self.subTest(message=message):
                self.project(extra)
                rc, out, err = self.tool("build", "patch.toml")
                self.assertEqual(rc, 1, err)
                self.assertTrue(err.startswith("patch.toml:" + message), err)
        # Beside patch-inf, whatever the versions say.
        self.write("hand.inf", b"K6\r\n")
        self.write("patch.toml", (HEAD.replace('versions = ["K6.0.9", "K6.0.1"]\n', 'patch-inf = "hand.inf"\n') +
                                  'previous = { "K6" = "installed/a" }\n' + ARCHIVES).encode())
        rc, out, err = self.tool("build", "patch.toml")
        self.assertEqual(rc, 1, err)
        self.assertTrue(err.startswith("patch.toml:7:12: error: 'previous' plans patch.inf's reuse lines; it cannot "
                                       "be given beside 'patch-inf'"), err)

    def plan(self, *args):
        rc, out, err = self.tool("build", "--plan", "--json", *args, "patch.toml")
        self.assertEqual(rc, 0, err)
        return json.loads(out)

    def test_the_plan_lists_every_file_as_reused_delta_or_whole(self):
        self.project(PREVIOUS + 'ship-whole = ["kesapp.dll"]\n')
        doc = self.plan()
        fates = {f["name"]: f["fate"] for f in doc["installed"]["files"]}
        self.assertEqual(fates, {"kor1.dll": "whole", "setup.exe": "whole", "kesapp.dll": "delta",
                                 "same1.res": "reused", "same2.res": "reused", "res/kes019.res": "whole",
                                 "readme.txt": "whole"})
        delta = [f for f in doc["installed"]["files"] if f["fate"] == "delta"][0]
        self.assertLess(delta["delta"] * 4, delta["deflated"] * 3)
        self.assertEqual(delta["whole_copy"], "~whole-00001.bin")
        # res/kes019.res travels, so no "*.res" line takes the two.
        self.assertEqual(doc["installed"]["planned_lines"], ["res\\same1.res", "res\\same2.res"])
        self.assertGreater(doc["installed"]["bytes_saved"], 0)
        members = [m["name"] for a in doc["archives"] for m in a["members"]]
        self.assertEqual(sorted(members), ["kor1.dll", "readme.txt", "res/kes019.res", "setup.exe"])
        entries = [e["name"] for e in doc["entries"]]
        self.assertEqual(entries, ["patch.inf", "f0_runtime.zip", "f0_setup.zip", "~deltas.idx", "~delta-00001.kdl",
                                   "~delta-00002.kdl", "~whole-00001.bin"])
        self.assertEqual([l["line"] for l in doc["patch_inf"]["lines"]], ["res\\same1.res", "res\\same2.res"])
        self.assertEqual(doc["errors"], 0, doc["findings"])
        rc, out, err = self.tool("build", "--plan", "patch.toml")
        self.assertRegex(out, r"delta +80000  kesapp\.dll  \(\d+ bytes of deltas against \d+ deflated, shipped whole")
        self.assertRegex(out, r"reused +9000  same1\.res  \(patch\.inf copies res\\same1\.res\)")
        self.assertRegex(out, r"bytes saved against the whole files: \d+")

    def test_hand_written_lines_are_checked_against_the_installed_releases(self):
        # The flat copy of the old kes019.res lands over the release's res/kes019.res.
        self.project(PREVIOUS + 'reuse = ["kes019.res", "help/*.hlp"]\n')
        doc = self.plan()
        kinds = sorted((f["kind"], f["severity"]) for f in doc["findings"] if f["file"].startswith("patch.toml:"))
        self.assertEqual(kinds, [("reuse-differs", "error"), ("reuse-differs", "error"),
                                 ("reuse-takes-nothing", "error"), ("reuse-takes-nothing", "error")])
        rc, out, err = self.tool("build", "patch.toml")
        self.assertEqual(rc, 1, err)
        self.assertIn("patch.toml:8:10: error: the reuse line 'kes019.res' copies", err)
        self.assertIn("patch.toml:8:24: error: the reuse line 'help/*.hlp' takes no file of", err)
        self.assertFalse(os.path.exists(self.path("dist", "kpatch.exe")))
        rc, out, err = self.tool("build", "--force", "patch.toml")
        self.assertEqual(rc, 0, err)

    def test_check_installed_finds_what_a_machine_would_meet(self):
        self.project(PREVIOUS)
        rc, out, err = self.tool("build", "patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertIn("2 reused, 1 delta", out)
        for tree in ("a", "b"):
            rc, out, err = self.tool("check", "--installed", "installed/" + tree, "dist/kpatch.exe")
            self.assertEqual((rc, out.splitlines()[-1]), (0, "0 errors, 0 warnings"), out + err)
            # The work directory that machine's setup finds is the release, file by file.
            rc, out, err = self.tool("verify", "--installed", "installed/" + tree, "--project", "patch.toml",
                                     "dist/kpatch.exe")
            self.assertEqual(rc, 0, out + err)
            self.assertIn("result:     sound", out)
        # Another hotfix level of kesapp.dll, a reused file changed on that machine.
        shutil.copytree(self.path("installed", "a"), self.path("installed", "c"))
        self.write("installed/c/kesapp.dll", changed(BASE, 13))
        self.write("installed/c/res/same2.res", RES1)
        rc, out, err = self.tool("check", "--json", "--installed", "installed/c", "dist/kpatch.exe")
        self.assertEqual(rc, 1, out + err)
        kinds = sorted((f["kind"], f["entry"]) for f in json.loads(out)["findings"])
        self.assertEqual(kinds, [("delta-mismatch", "kesapp.dll"), ("reuse-mismatch", "same2.res")])

    def test_the_same_bytes_at_every_thread_count(self):
        self.project(PREVIOUS)
        env = {"SOURCE_DATE_EPOCH": "1700000000"}
        digests = []
        for threads in ("1", "8"):
            rc, out, err = self.tool("build", "--threads", threads, "patch.toml", env=env)
            self.assertEqual(rc, 0, err)
            digests.append(hashlib.sha256(self.read("dist", "kpatch.exe")).hexdigest())
        self.assertEqual(digests[0], digests[1])

    def test_loose_mode_puts_the_deltas_beside_the_output_and_guards_them(self):
        self.project(PREVIOUS, head=HEAD.replace('mode = "big"', 'mode = "loose"'))
        rc, out, err = self.tool("build", "patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.listing("dist"), ["f0_runtime.zip", "f0_setup.zip", "kpatch.exe", "kpatch.exe.sha256",
                                                "patch.inf", "~delta-00001.kdl", "~delta-00002.kdl", "~deltas.idx"])
        self.write("dist/~delta-00007.kdl", b"from an earlier build")
        rc, out, err = self.tool("build", "patch.toml")
        self.assertEqual(rc, 1, err)
        self.assertIn("~delta-00007.kdl: error: lies beside the output", err)
        rc, out, err = self.tool("build", "--clean", "patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("~delta-00007.kdl", self.listing("dist"))
        rc, out, err = self.tool("check", "--installed", "installed/b", "dist/kpatch.exe")
        self.assertEqual(rc, 0, out + err)

    def test_an_archive_that_carries_a_deltas_target_is_an_error(self):
        self.project(PREVIOUS, head=HEAD.replace('mode = "big"', 'mode = "loose"'))
        rc, out, err = self.tool("build", "patch.toml")
        self.assertEqual(rc, 0, err)
        self.write("f0_more.zip", fixtures.make_zip([("kesapp.dll", b"an archive's copy")]))
        args = ["check", "--big"]
        for name in ("patch.inf", "f0_runtime.zip", "f0_setup.zip", "~deltas.idx", "~delta-00001.kdl",
                     "~delta-00002.kdl"):
            args += ["--entry", name, os.path.join("dist", name)]
        rc, out, err = self.tool(*args, "--json", "f0_more.zip")
        self.assertEqual(rc, 1, out + err)
        kinds = [(f["kind"], f["entry"]) for f in json.loads(out)["findings"] if f["severity"] == "error"]
        self.assertEqual(kinds, [("delta-target", "kesapp.dll")])

if __name__ == "__main__":
    fixtures.main()
