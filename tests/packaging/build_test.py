"""patchpack build and init: a project file and release folders in, a packed
and verified patch out; mistakes in the project named with FILE:LINE:COL.
"""
import hashlib
import json
import os
import re
import shutil
import unittest
import zipfile

import fixtures
from fixtures import PatchpackCase, noise, text

PROJECT_HEAD = '''[patch]
output = "dist/kpatch-000.exe"
mode = "big"
bootstrap = "boot.exe"
unloader = "unl.exe"
versions = ["K6.0.9", "K6.0.1"]
reuse = ["kesbase.rdb", "res/*.res"]
'''
ARCHIVES = '''
[[archive]]
name = "f0_runtime.zip"
from = "release/runtime"

[[archive]]
name = "f0_setup.zip"
from = "release/setup"
exclude = ["*.pdb"]
'''

# One mistake per line: the project's text, the message (after
# "patch.toml:"), and the exit code.
MISTAKES = [
    ("[patch\noutput = 'x'\n", "1:7: error: ", 1),
    ('[patch]\nouput = "dist/p.exe"\n', "2:1: error: unknown key 'ouput' in [patch]; did you mean 'output'?", 1),
    ('[patch]\noutput = "p.exe"\nVersions = ["K"]\n',
     "3:1: error: unknown key 'Versions' in [patch]; did you mean 'versions'?", 1),
    ('[patch]\noutput = "p.exe"\n[[archive]]\nname = "f0_a.zip"\nform = "release/setup"\n',
     "5:1: error: unknown key 'form' in [[archive]]; did you mean 'from'?", 1),
    ('[patch]\noutput = "p.exe"\n[[archives]]\nname = "f0_a.zip"\n',
     "3:3: error: unknown key 'archives'; did you mean 'archive'?", 1),
    ('[patch]\noutput = "p.exe"\ncolour = 3\n', "3:1: error: unknown key 'colour' in [patch]", 1),
    ('[patch]\noutput = "p.exe"\nmode = 1\n', "3:8: error: 'mode' must be a string", 1),
    ('[patch]\noutput = "p.exe"\nmode = "huge"\n', "3:8: error: 'mode' is \"loose\" or \"big\", not \"huge\"", 1),
    ('[patch]\nmode = "big"\n', "1:1: error: 'output' is missing in [patch]", 1),
    ('[patch]\noutput = "p.exe"\nvolume-size = "1400k"\n', "3:15: error: 'volume-size' needs mode = \"big\"", 1),
    ('[patch]\noutput = "p.exe"\nmode = "big"\nvolume-size = "14q"\n',
     "4:15: error: 'volume-size' must be a size such as \"1400k\", \"650m\" or a number of bytes", 1),
    ('[patch]\noutput = "p.exe"\ncodepage = 1200\n',
     "3:12: error: 'codepage' 1200 is no ANSI code page of Windows (874, 932, 936, 949, 950, 1250 to 1258)", 1),
    ('[patch]\noutput = "p.exe"\nversions = "K6"\n', "3:12: error: 'versions' must be an array of strings", 1),
    ('[patch]\noutput = "p.exe"\nsign-command = "sign {in} {out}"\n',
     "3:16: error: 'sign-command' signs big-mode patches only (mode = \"big\")", 1),
    ('[patch]\noutput = "p.exe"\n[[archive]]\nname = "f0_a.zip"\nfrom = "nowhere"\n',
     "5:8: error: the folder 'nowhere' is not there", 1),
    ('[patch]\noutput = "p.exe"\n[[archive]]\nname = "f0_a.zip"\nfrom = "release/setup"\nlevel = 10\n',
     "6:9: error: 'level' must be a number from 0 (stored) to 9", 1),
    ('[patch]\noutput = "p.exe"\n[[archive]]\nfrom = "release/setup"\n', "3:1: error: 'name' is missing in [[archive]]", 1),
    ('[patch]\noutput = "p.exe"\n[[entry]]\nname = "notes.txt"\nfile = "notes.txt"\n',
     "3:1: error: [[entry]] makes a container entry, which needs mode = \"big\"", 1),
    ('[patch]\noutput = "p.exe"\n', "1:1: error: no [[archive]]: a patch needs at least its setup archive", 1),
    ('[patch]\noutput = "p.exe"\nreuse = ["x.dll"]\n' + ARCHIVES,
     "3:9: error: 'reuse' needs 'versions': they are the first line of patch.inf", 1),
    # patch.inf's own rules, found when it is composed.
    ('[patch]\noutput = "p.exe"\nbootstrap = "boot.exe"\nunloader = "unl.exe"\nversions = []\n' + ARCHIVES,
     "5:12: error: 'versions' is empty: the bootstrap would find no installed product", 1),
    ('[patch]\noutput = "p.exe"\nbootstrap = "boot.exe"\nunloader = "unl.exe"\nversions = ["K6;1"]\n' + ARCHIVES,
     "5:12: error: the version 'K6;1' holds ';', which separates the versions", 1),
    ('[patch]\noutput = "p.exe"\nbootstrap = "boot.exe"\nunloader = "unl.exe"\nversions = ["K"]\n'
     "reuse = ['x.dll', '../x.dll']\n" + ARCHIVES,
     "6:19: error: the reuse line '../x.dll' could reach outside the program folder", 1),
    ('[patch]\noutput = "p.exe"\nbootstrap = "boot.exe"\nunloader = "unl.exe"\nversions = ["K"]\n'
     "reuse = ['filter/import/.../x.flt']\n" + ARCHIVES,
     "6:10: error: the reuse line 'filter/import/.../x.flt' could reach outside the program folder", 1),
    ('[patch]\noutput = "p.exe"\nbootstrap = "boot.exe"\nunloader = "unl.exe"\nversions = ["K"]\n'
     "reuse = ['res/']\n" + ARCHIVES,
     "6:10: error: the reuse line 'res/' names a folder without a pattern in it", 1),
    ('[patch]\noutput = "p.exe"\nbootstrap = "boot.exe"\nunloader = "unl.exe"\nversions = ["K"]\n'
     "reuse = ['" + "x" * 260 + "']\n" + ARCHIVES,
     "6:10: error: the reuse line '" + "x" * 260 + "' is longer than 259 characters", 1),
]

# An include or exclude item that meets no file of release/setup (which holds
# setup.exe, readme.txt, Data/ and debug.pdb): the item named, by its place,
# in an error for a literal path (the file named would not be shipped), in a
# warning for a pattern; the exit code.
IDLE_GLOBS = [
    ('include = ["setup.exe", "kes0166.dll"]', '"kes0166.dll"', "error: include", 1),
    ('include = ["nosuchdir/**", "**"]', '"nosuchdir/**"', "warning: include", 0),
    ('exclude = ["*.pdb", "*.map"]', '"*.map"', "warning: exclude", 0),
    ('exclude = ["debug.pdb", "Data/notes.doc"]', '"Data/notes.doc"', "error: exclude", 1),
]
# One project, two language editions: each variant overrides keys of [patch]
# and of the archive f0_lang.zip.
VARIANTS = PROJECT_HEAD.replace('mode = "big"', 'mode = "loose"') + ARCHIVES + '''
[[archive]]
name = "f0_lang.zip"
from = "release/lang-en"

[variant.de]
output = "dist/de/kpatch.exe"
archive."f0_lang.zip".from = "release/lang-de"

[variant.ja]
output = "dist/ja/kpatch.exe"
codepage = 932
versions = ["K6.0.9 ja"]
'''
# A row: the arguments after "build", the exit code, a text that stderr
# starts with (None: the build succeeds), and the outputs it leaves.
VARIANT_RUNS = [
    (["--all"], 0, None, ["dist/de/kpatch.exe", "dist/ja/kpatch.exe"]),
    (["--variant", "de", "--set", "output=dist/set/kpatch.exe"], 0, None, ["dist/set/kpatch.exe"]),
    ([], 1, "patchpack build: patch.toml has variants (de, ja): build one with --variant NAME, or every one with --all",
     []),
    (["--variant", "french"], 1, "--variant french: error: the project has no variant 'french' (it has de, ja)", []),
    (["--variant", "jp"], 1, "--variant jp: error: the project has no variant 'jp'; did you mean 'ja'?", []),
    (["--variant", "de", "--set", "codepage=1200"], 1,
     "--set codepage=1200: error: 'codepage' 1200 is no ANSI code page of Windows", []),
    (["--variant", "de", "--set", "colour=red"], 1, "--set colour=red: error: unknown key 'colour'", []),
    (["--variant", "de", "--set", 'archive."f0_lnag.zip".level=0'], 1,
     '--set archive."f0_lnag.zip".level=0: error: no [[archive]] is named \'f0_lnag.zip\'; did you mean \'f0_lang.zip\'?',
     []),
    (["--all", "--set", "output=dist/one.exe"], 1,
     "patchpack build: the variants de and ja both write dist/one.exe", []),
]

# Hostile projects, one per line: what the case adds to the release folders
# (name: bytes, or name: ("link", target)), the project's [patch] lines and
# archives, and a line that must stand in what build says on stderr (exit 1,
# nothing written). A project value is named at its place.
HOSTILE = [
    ({}, 'output = "release/setup/out/p.exe"\n', ARCHIVES,
     "patch.toml:2:10: error: the output 'release/setup/out/p.exe' lies inside the release folder "
     "'release/setup' of the archive 'f0_setup.zip' (line 10): the next build would pack this one's files"),
    ({"release/setup/passwd.txt": ("link", "../../outside.txt")}, 'output = "dist/p.exe"\n', ARCHIVES,
     "patchpack build: 'release/setup/passwd.txt' is a symbolic link to '{dir}/outside.txt', outside the release "
     "folder"),
    ({"release/setup/Readme.TXT": b"the other readme"}, 'output = "dist/p.exe"\n', ARCHIVES,
     "f0_setup.zip:readme.txt (release/setup/readme.txt): error: written as 'readme.txt', as "
     "f0_setup.zip:Readme.TXT is; this one is unpacked later and replaces it, although the names differ: Windows "
     "takes names without regard to case, so one of the two files is lost"),
    ({}, 'output = "dist/' + "x" * 10_000_000 + '.exe"\n', ARCHIVES,
     "patch.toml:2:10: error: 'output' dist/" + "x" * 355 + "... (10000009 bytes) has a name of 10000004 bytes; a "
     "file or folder name holds at most 255"),
    ({}, 'output = "dist/p.exe"\nmode = "' + "b" * 5000 + '"\n', ARCHIVES,
     "patch.toml:3:8: error: 'mode' is \"loose\" or \"big\", not \"" + "b" * 360 + "... (5000 bytes)\""),
    ({}, 'output = "dist/kpatch-000.exe"\nmode = "big"\nvolume-size = 4096\n', ARCHIVES,
     "patch.toml:4:15: error: 'volume-size' 4096 is smaller than what volume 0 must hold: the bootstrap image, the "
     "unloader image, the directory and the integrity record (9"),
    ({}, 'output = "dist/kpatch.exe"\nmode = "big"\nvolume-size = "100k"\n', ARCHIVES,
     "patch.toml:2:10: error: the patch needs 3 volumes of 102400 bytes, so 'output' must be named NAME-000.exe"),
    ({}, 'output = "dist/p.exe"\n', ARCHIVES + '[[archive]]\nname = "F0_Setup.zip"\nfrom = "release/setup"\n',
     "patch.toml:15:8: error: the name 'F0_Setup.zip' is given twice (line 11); names are looked up without "
     "regard to case"),
    ({}, 'output = "dist/p.exe"\n', ARCHIVES.replace("f0_setup.zip", "f0_set/up.zip"),
     "patch.toml:11:8: error: 'f0_set/up.zip' is not a plain file name"),
    ({}, 'output = "dist/p.exe"\nmode = "big"\n', ARCHIVES + '[[entry]]\nname = "~Integrity.bin"\nfile = "boot.exe"\n',
     "patch.toml:16:8: error: the name '~Integrity.bin' is the one the container gives its own entry"),
]

# Names against the target's code page: the bytes Windows there writes, or
# None where the code page has no exact form (never a best-fit look-alike:
# glibc's CP932 would give the yen sign as a backslash).
NAMES = ["caf\u00e9.txt", "\u0141\u00f3d\u017a.txt", "\u65e5\u672c.txt", "\u00a5.txt", "a\uff0fb.txt"]
CODE_PAGES = {
    1252: [b"caf\xe9.txt", None, None, b"\xa5.txt", None],
    1250: [b"caf\xe9.txt", b"\xa3\xf3d\x9f.txt", None, None, None],
    932: [None, None, b"\x93\xfa\x96{.txt", None, b"a\x81^b.txt"],
}
# patchpack.exe reads the folder in the system's ANSI code page: under the
# bench's Wine no name beyond ASCII comes through exactly, and each is
# refused (never taken under a look-alike). The project file is UTF-8 for
# both tools, so patch.inf shows the same conversion from both.
WINDOWS = bool(os.environ.get("PATCHPACK_RUNNER"))


def readable_here(name):
    return not WINDOWS or name.isascii()


# Code page options, and what every command that takes them says: None
# where it takes them, else the words of its refusal. The command line and
# the project (codepage, oem-codepage) are held to the one rule.
NO_ANSI = "is no ANSI code page of Windows (874, 932, 936, 949, 950, 1250 to 1258)"
NOT_KNOWN = "is not a code page patchpack knows"
CODE_PAGE_OPTIONS = [
    (1252, None, None),
    (1252, 437, None),
    (1250, 852, None),
    (932, None, None),
    (874, 1252, None),
    (437, None, NO_ANSI),
    (437, 437, NO_ANSI),
    (850, 850, NO_ANSI),
    (1200, None, NO_ANSI),
    (1252, 12, NOT_KNOWN),
]
# A name stored by a DOS-family host: byte 0x9B is U+00A2 in 437, U+00F8 in 850.
DOS_NAME = b"\x9b.txt"


def dos_archive():
    archive = bytearray(fixtures.make_zip([("x.txt", b"dos")]))
    for signature, at in ((b"PK\x03\x04", 30), (b"PK\x01\x02", 46)):
        pos = archive.find(signature)
        archive[pos + at:pos + at + 5] = DOS_NAME
        if signature == b"PK\x01\x02":
            archive[pos + 5] = 0  # made by MS-DOS
    return bytes(archive)


class BuildTest(PatchpackCase):
    def setUp(self):
        super().setUp()
        self.files = {
            "release/runtime/kor1.dll": noise(1800, 1),
            "release/setup/setup.exe": noise(48000, 2),
            "release/setup/readme.txt": text(20000, 3),
            "release/setup/Data/big.txt": text(300000, 4),
            "release/setup/Data/noise.bin": noise(120000, 5),
            "release/setup/debug.pdb": b"left out",
        }
        for name, data in self.files.items():
            self.write(name, data)

    def project(self, body):
        self.write("patch.toml", body.encode())
        return "patch.toml"

    def build(self, *args, env=None):
        return self.run_env(env, "build", *args)

    def run_env(self, env, *args):
        import subprocess
        p = subprocess.run([*fixtures.TOOL, *args], capture_output=True, text=True, cwd=self.dir,
                           stdin=subprocess.DEVNULL, env={**os.environ, **(env or {})})
        return p.returncode, p.stdout, p.stderr

    def test_mistakes_in_the_project_name_their_place(self):
        for body, message, code in MISTAKES:
            with self.subTest(message=message):
                self.project(body)
                rc, out, err = self.build("patch.toml")
                self.assertEqual(rc, code, err)
                self.assertTrue(err.startswith("patch.toml:" + message), err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertFalse(os.path.exists(self.path("p.exe")))

    def test_hostile_projects_are_refused_with_their_place(self):
        self.write("outside.txt", b"not part of the release")
        for files, patch, archives, message in HOSTILE:
            # Wine shows patchpack.exe the file a link leads to, never the link.
            if WINDOWS and any(isinstance(d, tuple) for d in files.values()):
                continue
            with self.subTest(message=message[:80]):
                shutil.rmtree(self.path("dist"), ignore_errors=True)
                made = []
                for name, data in files.items():
                    if isinstance(data, tuple):
                        os.symlink(data[1], self.path(name))
                    else:
                        self.write(name, data)
                    made.append(self.path(name))
                self.project("[patch]\nbootstrap = \"boot.exe\"\nunloader = \"unl.exe\"\n".replace(
                    "[patch]\n", "[patch]\n" + patch) + archives)
                rc, out, err = self.build("patch.toml")
                for m in made:
                    os.remove(m)
                self.assertEqual(rc, 1, err[:2000])
                self.assertIn(message.replace("{dir}", os.path.realpath(self.dir)), err, err[:2000])
                self.assertLess(len(err), 4000, "a long value is cut")
                self.assertNotIn("archive-", err, "findings name the archive as the project does")
                self.assertFalse(os.path.exists(self.path("dist")))
                self.assertFalse(os.path.exists(self.path("release", "setup", "out")))

    def test_a_glob_that_meets_no_file_is_named_at_its_place(self):
        for line, item, kind, code in IDLE_GLOBS:
            with self.subTest(line=line):
                body = (PROJECT_HEAD + '\n[[archive]]\nname = "f0_runtime.zip"\nfrom = "release/runtime"\n'
                        '\n[[archive]]\nname = "f0_setup.zip"\nfrom = "release/setup"\n' + line + "\n")
                self.project(body)
                shutil.rmtree(self.path("dist"), ignore_errors=True)
                at = body.index(item)
                place = "%d:%d" % (body.count("\n", 0, at) + 1, at - body.rfind("\n", 0, at))
                rc, out, err = self.build("patch.toml")
                self.assertEqual(rc, code, err)
                self.assertIn("patch.toml:%s: %s %s " % (place, kind, item), err)
                self.assertEqual(os.path.exists(self.path("dist", "kpatch-000.exe")), code == 0, err)
                rc, out, err = self.build("-q", "patch.toml")
                self.assertEqual(rc, code, err)
                self.assertEqual("warning" in err, False, err)

    def write_languages(self):
        self.write("release/lang-en/strings.res", b"en")
        self.write("release/lang-de/strings.res", b"de")

    def test_variants_build_one_project_as_several_patches(self):
        self.write_languages()
        for args, code, message, outputs in VARIANT_RUNS:
            with self.subTest(args=args):
                shutil.rmtree(self.path("dist"), ignore_errors=True)
                self.project(VARIANTS)
                rc, out, err = self.build(*args, "patch.toml")
                self.assertEqual(rc, code, err)
                if message is not None:
                    self.assertTrue(err.startswith(message), err)
                built = [line.split(":")[0][len("built "):] for line in out.splitlines() if line.startswith("built ")]
                self.assertEqual(built, outputs, out)
                for output in outputs:
                    self.assertTrue(os.path.exists(self.path(output)), output)
        # Each variant took its own keys.
        self.build("--all", "patch.toml")
        with zipfile.ZipFile(self.path("dist", "de", "f0_lang.zip")) as z:
            self.assertEqual(z.read("strings.res"), b"de")
        with zipfile.ZipFile(self.path("dist", "ja", "f0_lang.zip")) as z:
            self.assertEqual(z.read("strings.res"), b"en")
        self.assertEqual(self.read("dist", "ja", "patch.inf").split(b"\r\n")[0], b"K6.0.9 ja")
        self.assertEqual(self.read("dist", "de", "patch.inf").split(b"\r\n")[0], b"K6.0.9;K6.0.1")

    def test_a_mistake_in_a_variant_names_its_place(self):
        self.write_languages()
        self.project(VARIANTS.replace('output = "dist/ja/kpatch.exe"', 'ouptut = "dist/ja/kpatch.exe"'))
        at = VARIANTS.index('output = "dist/ja/kpatch.exe"')
        rc, out, err = self.build("--all", "patch.toml")
        self.assertEqual(rc, 1, err)
        self.assertEqual(err, "patch.toml:%d:1: error: unknown key 'ouptut' in [variant.ja]; did you mean 'output'?\n"
                         % (VARIANTS.count("\n", 0, at) + 1))
        self.assertFalse(os.path.exists(self.path("dist")), "no variant is built before all are read")

    def test_quiet_holds_for_every_variant(self):
        self.write_languages()
        # A pattern that meets no file: one warning for each variant.
        self.project(VARIANTS.replace('exclude = ["*.pdb"]', 'exclude = ["*.pdb", "*.map"]'))
        rc, out, err = self.build("--all", "--quiet", "patch.toml")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(len(out.splitlines()), 2, out)
        rc, out, err = self.build("--all", "patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertEqual(err.count('warning: exclude "*.map"'), 2, err)

    def test_reuse_takes_the_lines_the_bootstrap_takes(self):
        # A folder as deep as it goes, and a separator at the start: the
        # bootstrap copies their files, so build writes them.
        self.project(PROJECT_HEAD.replace('"dist/kpatch-000.exe"', '"dist/patch.exe"').replace('"big"', '"loose"')
                     .replace('reuse = ["kesbase.rdb", "res/*.res"]', 'reuse = ["filter/import/*.flt", "/kes.ini"]')
                     + ARCHIVES)
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.read("dist", "patch.inf"), b"K6.0.9;K6.0.1\r\nfilter\\import\\*.flt\r\n\\kes.ini\r\n")

    def test_loose_build_puts_archives_and_patch_inf_beside_the_output(self):
        self.project(PROJECT_HEAD.replace('"dist/kpatch-000.exe"', '"dist/patch.exe"').replace('"big"', '"loose"')
                     + ARCHIVES)
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"^built dist/patch.exe: 5 files, 489800 bytes, 3 files beside it, "
                              r"runtime library in f0_runtime.zip, verified, [0-9.]+ s\n$")
        self.assertNotIn("packed", err, "one summary line, build's own")
        self.assertEqual(self.listing("dist"), ["f0_runtime.zip", "f0_setup.zip", "patch.exe", "patch.exe.sha256",
                                                "patch.inf"])
        # patch.inf in the target's form: CR LF, backslashes.
        self.assertEqual(self.read("dist", "patch.inf"), b"K6.0.9;K6.0.1\r\nkesbase.rdb\r\nres\\*.res\r\n")
        with zipfile.ZipFile(self.path("dist", "f0_setup.zip")) as z:
            self.assertEqual(z.namelist(), ["Data/big.txt", "Data/noise.bin", "readme.txt", "setup.exe"])
            self.assertIsNone(z.testzip())
            self.assertEqual(z.read("Data/big.txt"), self.files["release/setup/Data/big.txt"])
            kinds = {i.filename: i.compress_type for i in z.infolist()}
            self.assertEqual(kinds["Data/noise.bin"], zipfile.ZIP_STORED)
            self.assertEqual(kinds["Data/big.txt"], zipfile.ZIP_DEFLATED)
        rc, out, err = self.run_tool("verify", "dist/patch.exe")
        self.assertEqual(rc, 0, out + err)

    def test_stale_files_beside_a_loose_output_are_refused_before_anything_is_written(self):
        self.project(PROJECT_HEAD.replace('"dist/kpatch-000.exe"', '"dist/patch.exe"').replace('"big"', '"loose"')
                     + ARCHIVES)
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 0, err)
        before = {name: self.read("dist", name) for name in self.listing("dist")}
        self.write("dist/f0_old.zip", b"an archive of an earlier build")
        self.write("dist/F0_Lang.ZIP", b"another")
        self.write("dist/notes.txt", b"not taken by the bootstrap")
        rc, out, err = self.build("--plan", "patch.toml")
        self.assertEqual(rc, 1, err)
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.splitlines(), [
            "dist/F0_Lang.ZIP: error: lies beside the output, and the bootstrap would take it with this patch, which "
            "does not write it: remove it, or build with --clean",
            "dist/f0_old.zip: error: lies beside the output, and the bootstrap would take it with this patch, which "
            "does not write it: remove it, or build with --clean",
            "patchpack build: refused: 2 files beside the output from an earlier build; nothing was written"])
        self.assertEqual({name: self.read("dist", name) for name in before}, before)
        rc, out, err = self.build("--plan", "--clean", "patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertIn("patchpack build: --clean would remove dist/f0_old.zip", err)
        self.assertIn("f0_old.zip", self.listing("dist"))
        rc, out, err = self.build("--clean", "patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.listing("dist"), sorted(list(before) + ["notes.txt"]))

    def test_progress_lines_name_the_command(self):
        self.project(PROJECT_HEAD + ARCHIVES)
        rc, out, err = self.build("--progress", "patch.toml")
        self.assertEqual(rc, 0, err)
        shown = [line for line in err.splitlines() if "compressing" in line]
        self.assertEqual(shown[-1], "patchpack build: compressing 100%", err)
        self.assertTrue(all(line.startswith("patchpack build: compressing ") for line in shown), err)

    def test_big_build_in_volumes_is_the_same_at_every_thread_count(self):
        self.project(PROJECT_HEAD + 'volume-size = "100k"\n' + ARCHIVES)
        env = {"SOURCE_DATE_EPOCH": "1700000000"}
        digests = []
        for threads in ("1", "4"):
            rc, out, err = self.build("--threads", threads, "patch.toml", env=env)
            self.assertEqual(rc, 0, err)
            self.assertIn(", 3 entries, ", out)
            names = self.listing("dist")
            self.assertEqual(names[0], "kpatch-000.exe")
            self.assertGreater(len(names), 3, names)
            digests.append({n: hashlib.sha256(self.read("dist", n)).hexdigest() for n in names})
            self.clear("dist")
        self.assertEqual(digests[0], digests[1])
        # The container holds patch.inf first: the product check finds it there.
        rc, out, err = self.build("patch.toml", "--json", env=env)
        self.assertEqual(rc, 0, err)
        summary = json.loads(out)
        self.assertEqual(summary["entries"], 3)
        self.assertEqual(summary["runtime_archive"], "f0_runtime.zip")
        self.assertEqual(summary["volumes"], len(self.listing("dist")) - 1)
        self.assertTrue(summary["verified"])
        rc, out, err = self.run_tool("inspect", "dist/kpatch-000.exe")
        self.assertEqual(rc, 0, out + err)
        self.assertRegex(out, r"patch\.inf[\s\S]*f0_runtime\.zip[\s\S]*f0_setup\.zip")

    def test_a_named_patch_inf_is_taken_as_it_is(self):
        self.write("release/patch.inf", b"K6.0.9\r\nhelp\\kes.hlp\r\n")
        head = PROJECT_HEAD.replace('versions = ["K6.0.9", "K6.0.1"]\nreuse = ["kesbase.rdb", "res/*.res"]\n',
                                    'patch-inf = "release/patch.inf"\n')
        self.project(head + ARCHIVES)
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 0, err)
        rc, out, err = self.run_tool("extract", "dist/kpatch-000.exe", "dist")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.read("dist", "patch.inf"), b"K6.0.9\r\nhelp\\kes.hlp\r\n")

    def test_plan_writes_nothing_and_lists_every_file(self):
        self.project(PROJECT_HEAD + ARCHIVES)
        rc, out, err = self.build("--plan", "patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertFalse(os.path.exists(self.path("dist")))
        self.assertIn("archive f0_runtime.zip: 1 files, 1800 bytes", out)
        self.assertIn("holds the runtime library", out)
        for name in ("Data/big.txt", "Data/noise.bin", "readme.txt", "setup.exe", "patch.inf"):
            self.assertIn(name, out)
        self.assertNotIn("debug.pdb", out)
        self.assertIn("volumes: 1", out)
        # patch.inf line by line, the flat copy said.
        listed = out[out.index("patch.inf (a container entry"):].splitlines()
        self.assertRegex(listed[1], r"^  K6.0.9;K6.0.1 +the versions looked for")
        self.assertRegex(listed[2], r"^  kesbase.rdb +copies kesbase.rdb of the program folder to the top of the work "
                                    r"directory$")
        self.assertRegex(listed[3], r"^  res\\\*.res +copies \*.res of the program folder's res to the top of the "
                                    r"work directory \(flat: not into res\)$")
        rc, out, err = self.build("--plan", "--json", "patch.toml")
        self.assertEqual(rc, 0, err)
        plan = json.loads(out)
        self.assertEqual([e["name"] for e in plan["entries"]], ["patch.inf", "f0_runtime.zip", "f0_setup.zip"])
        self.assertEqual(plan["errors"], 0)
        self.assertEqual(plan["patch_inf"]["versions"], "K6.0.9;K6.0.1")
        self.assertEqual([(l["line"], l["pattern"]) for l in plan["patch_inf"]["lines"]],
                         [("kesbase.rdb", "kesbase.rdb"), ("res\\*.res", "*.res")])

    def test_a_payload_with_errors_leaves_nothing_unless_forced(self):
        os.remove(self.path("release/setup/setup.exe"))
        self.project(PROJECT_HEAD + ARCHIVES)
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 1, err)
        self.assertIn("setup.exe", err)
        self.assertFalse(os.path.exists(self.path("dist")), "the output's folder is removed again")
        rc, out, err = self.build("--force", "patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertTrue(os.path.exists(self.path("dist", "kpatch-000.exe")))

    def loose_project(self):
        return self.project(PROJECT_HEAD.replace('"dist/kpatch-000.exe"', '"dist/patch.exe"')
                            .replace('"big"', '"loose"') + ARCHIVES)

    def test_the_summary_lists_every_file_pack_wrote(self):
        self.loose_project()
        rc, out, err = self.build("--json", "patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertEqual(json.loads(out)["written"], ["dist/patch.exe", "dist/patch.inf", "dist/f0_runtime.zip",
                                                      "dist/f0_setup.zip", "dist/patch.exe.sha256"])

    def test_a_patch_that_does_not_verify_is_removed_again(self):
        # An entry named as a payload archive that is none: packed with
        # --force, and then not sound.
        self.write("junk.bin", b"no ZIP archive")
        self.write("dist/keep.txt", b"not the build's")
        self.project(PROJECT_HEAD + 'volume-size = "100k"\n' + ARCHIVES
                     + '\n[[entry]]\nname = "f0_junk.zip"\nfile = "junk.bin"\n')
        rc, out, err = self.build("--force", "patch.toml")
        self.assertEqual((rc, out), (1, ""), err)
        self.assertNotIn("patchpack pack: packed", err, "build's own line is the one summary")
        self.assertIn("archive:    FAILED: dist/kpatch-000.exe:f0_junk.zip: result 2", err)
        self.assertTrue(err.endswith("patchpack build: the patch did not verify; its files were removed again\n"),
                        err)
        self.assertEqual(self.listing("dist"), ["keep.txt"])

    def names_project(self, codepage, names, reuse):
        for n in NAMES:
            if os.path.exists(self.path("release", "setup", n)):
                os.remove(self.path("release", "setup", n))
        for n in names:
            self.write(os.path.join("release", "setup", n), n.encode())
        head = PROJECT_HEAD.replace('"big"', '"big"\ncodepage = %d' % codepage)
        head = head.replace('reuse = ["kesbase.rdb", "res/*.res"]',
                            "reuse = [%s]" % ", ".join(json.dumps("res/" + n) for n in reuse))
        return self.project(head + ARCHIVES)

    def test_names_are_written_as_the_target_code_page_holds_them(self):
        for codepage, expected in CODE_PAGES.items():
            with self.subTest(codepage=codepage):
                # Every name at once: each one the target cannot write is named.
                self.names_project(codepage, NAMES, ["x.dll"])
                rc, out, err = self.build("patch.toml")
                self.assertEqual(rc, 1, err)
                for name, want in zip(NAMES, expected):
                    refused = any(name in line and ": error: " in line for line in err.splitlines())
                    self.assertEqual(refused, want is None or not readable_here(name), (name, err))
                self.assertFalse(os.path.exists(self.path("dist")))
                # The others build: UTF-8 names with flag bit 11 in the archive,
                # patch.inf in the code page's own bytes with backslashes.
                written = [(n, w) for n, w in zip(NAMES, expected) if w is not None]
                kept = [(n, w) for n, w in written if readable_here(n)]
                self.names_project(codepage, [n for n, _ in kept], [n for n, _ in written])
                rc, out, err = self.build("patch.toml")
                self.assertEqual(rc, 0, err)
                # The archives' names are read for the target's machines.
                rc, out, err = self.run_tool("extract", "--codepage", str(codepage), "dist/kpatch-000.exe", "dist")
                self.assertEqual(rc, 0, err)
                manifest = self.read("dist", "patch.inf").split(b"\r\n")
                self.assertEqual(manifest[1:-1], [b"res\\" + w for _, w in written])
                with zipfile.ZipFile(self.path("dist", "f0_setup.zip")) as z:
                    infos = {i.filename: i for i in z.infolist()}
                for n, _ in kept:
                    self.assertEqual(infos[n].flag_bits & 0x800, 0x800, n)
                self.assertEqual(infos["setup.exe"].flag_bits & 0x800, 0)
                self.clear("dist")
                os.rmdir(self.path("dist"))

    def test_a_built_file_is_read_in_the_code_pages_it_records(self):
        if WINDOWS:
            self.skipTest("patchpack.exe reads this folder's Japanese name in the system's code page")
        self.names_project(932, ["\u65e5\u672c.txt"], [])
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertIn("# codepage 932 932\n", self.read("dist", "kpatch-000.exe.sha256").decode())
        # No option: every reader takes the pages the file records, and agrees.
        os.mkdir(self.path("out"))
        for args in (["verify"], ["check"], ["inspect"], ["extract", "dist/kpatch-000.exe", "out"]):
            with self.subTest(args=args):
                rc, out, err = self.run_tool(*(args if len(args) > 1 else args + ["dist/kpatch-000.exe"]))
                self.assertEqual(rc, 0, out + err)
        with zipfile.ZipFile(self.path("out", "f0_setup.zip")) as z:
            self.assertIn("\u65e5\u672c.txt", z.namelist())
        # A code page named on the command line reads it as that machine would.
        rc, out, err = self.run_tool("verify", "--codepage", "1252", "dist/kpatch-000.exe")
        self.assertEqual(rc, 1, out + err)

    def test_code_page_options_get_one_verdict_from_pack_check_zip_list_and_build(self):
        self.write("in/patch.inf", b"6.0\r\nx.dll\r\n")
        self.write("in/f0_runtime.zip", fixtures.make_zip([("kor1.dll", b"MZ runtime"), ("setup.exe", b"MZ setup")]))
        inputs = ["in/patch.inf", "in/f0_runtime.zip"]
        os.mkdir(self.path("out"))
        for ansi, oem, refused in CODE_PAGE_OPTIONS:
            with self.subTest(ansi=ansi, oem=oem):
                options = ["--codepage", str(ansi)] + (["--oem-codepage", str(oem)] if oem else [])
                named = str(oem) if refused == NOT_KNOWN else str(ansi)
                for command in (["check", "--big", "-o", "out/p.exe"] + inputs,
                                ["zip", "list", "in/f0_runtime.zip"],
                                ["pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "-o", "out/p.exe",
                                 "--big", "--quiet"] + inputs):
                    self.clear("out")
                    rc, out, err = self.run_tool(*command, *options)
                    if refused:
                        self.assertEqual(rc, 2, (command[0], err))
                        self.assertIn("'%s' %s" % (named, refused), err)
                        self.assertFalse(os.path.exists(self.path("out", "p.exe")))
                    else:
                        self.assertEqual(rc, 0, (command[0], out + err))
                keys = "codepage = %d\n" % ansi + ("oem-codepage = %d\n" % oem if oem else "")
                self.project(PROJECT_HEAD.replace('"big"', '"big"\n' + keys) + ARCHIVES)
                rc, out, err = self.build("patch.toml")
                if refused:
                    self.assertEqual(rc, 1, err)
                    key = "oem-codepage" if refused == NOT_KNOWN else "codepage"
                    self.assertIn(": error: '%s' %s %s" % (key, named, refused), err)
                    self.assertFalse(os.path.exists(self.path("dist")))
                else:
                    self.assertEqual(rc, 0, err)
                    self.clear("dist")
                    os.rmdir(self.path("dist"))
        # The OEM page named, or else the partner, reads the names of DOS-family hosts.
        self.write("in/f0_dos.zip", dos_archive())
        for oem, want in ((None, "\u00f8.txt"), (437, "\u00a2.txt"), (850, "\u00f8.txt")):
            with self.subTest(oem=oem):
                rc, out, err = self.run_tool("zip", "list", "--json", "in/f0_dos.zip", "--codepage", "1252",
                                             *(["--oem-codepage", str(oem)] if oem else []))
                self.assertEqual(rc, 0, err)
                self.assertEqual([e["name"] for e in json.loads(out)["entries"]], [want])

    def test_a_big_patch_without_the_integrity_record_builds_verifies_and_extracts(self):
        self.project(PROJECT_HEAD.replace('"big"', '"big"\nintegrity = false') + ARCHIVES)
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 0, err)
        exe = self.path("dist", "kpatch-000.exe")
        data = self.read("dist", "kpatch-000.exe")
        at = data.find(b"BIGFILE:") + 8
        offset = int(re.match(rb"\d+", data[at:at + 15]).group())
        # The directory older packs wrote: header word 0, the entries alone.
        self.assertEqual(data[offset:offset + 4], b"\0\0\0\0")
        _, entries = fixtures.read_directory(data, offset)
        self.assertEqual([e.name for e in entries], ["patch.inf", "f0_runtime.zip", "f0_setup.zip"])
        rc, out, err = self.run_tool("verify", "--json", exe)
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(json.loads(out)["integrity"], {"present": False})
        rc, out, err = self.run_tool("inspect", exe)
        self.assertIn("integrity:       none (a file made without an integrity record)", out)
        rc, out, err = self.run_tool("check", exe)
        self.assertEqual(rc, 0, out + err)
        os.mkdir(self.path("out"))
        rc, out, err = self.run_tool("extract", exe, "out")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.listing("out"), ["f0_runtime.zip", "f0_setup.zip", "patch.inf"])
        # The record is a big-mode thing; the key takes a truth value.
        for body, message in (
                (PROJECT_HEAD.replace('"big"', '"loose"\nintegrity = false') + ARCHIVES,
                 "error: 'integrity' needs mode = \"big\": only a container carries the record"),
                (PROJECT_HEAD.replace('"big"', '"big"\nintegrity = "no"') + ARCHIVES,
                 "error: 'integrity' must be true or false")):
            self.project(body)
            rc, out, err = self.build("patch.toml")
            self.assertEqual(rc, 1, err)
            self.assertIn(message, err)

    @unittest.skipIf(WINDOWS, "an interrupt of patchpack.exe under Wine is the pack suites' concern")
    def test_an_interrupt_leaves_nothing_behind(self):
        import signal
        import subprocess
        import time
        # Enough text that deflate at level 9 on one thread takes a while.
        slow = text(4 << 20, 10)
        for i in range(12):
            self.write("release/setup/data/slow%02d.txt" % i, slow)
        self.project(PROJECT_HEAD + ARCHIVES)
        scratch = self.path("tmp")
        os.mkdir(scratch)
        p = subprocess.Popen([*fixtures.TOOL, "build", "--threads", "1", "patch.toml"], cwd=self.dir,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                             env={**os.environ, "TMPDIR": scratch})
        deadline = time.time() + 30
        while time.time() < deadline and not any(files for _, _, files in os.walk(scratch)):
            time.sleep(0.02)
        time.sleep(0.2)
        self.assertIsNone(p.poll(), "the build ended before it could be interrupted")
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=30)
        self.assertEqual(p.returncode, -signal.SIGINT)
        self.assertEqual(os.listdir(scratch), [])
        self.assertFalse(os.path.exists(self.path("dist")))

    # --- one output, several runs, interrupts -------------------------------

    def older_set(self):
        """A finished build of many small volumes in dist/: its names and bytes."""
        for i in range(4):
            self.write("old/f%d.bin" % i, noise(60000, 20 + i))
        self.write("old/setup.exe", noise(1000, 30))
        self.write("old.toml", (PROJECT_HEAD + 'volume-size = "20k"\n' + ARCHIVES.split("[[archive]]\nname = \"f0_setup")[0]
                                + '[[archive]]\nname = "f0_old.zip"\nfrom = "old"\nlevel = 0\n').encode())
        rc, out, err = self.build("old.toml")
        self.assertEqual(rc, 0, err)
        return self.dist_state()

    def dist_state(self):
        if not os.path.isdir(self.path("dist")):
            return None
        return {n: hashlib.sha256(self.read("dist", n)).hexdigest() for n in self.listing("dist")}

    def slow_project(self, files=6):
        """A build that compresses for seconds, into fewer volumes than older_set's."""
        slow = text(4 << 20, 10)
        for i in range(files):
            self.write("release/setup/data/slow%02d.txt" % i, slow)
        return self.project(PROJECT_HEAD + 'volume-size = "1m"\n' + ARCHIVES)

    def start_build(self, *args, stdout_full=False):
        """patchpack build in the background, its stderr read line by line into
        self.said. stdout_full: its standard output a pipe already full, so that
        the build stops at its first write there: with -v, pack's list of the
        files written, right after pack, the new files in place and not yet
        verified."""
        import subprocess
        import threading
        scratch = self.path("tmp")
        os.makedirs(scratch, exist_ok=True)
        stdout = subprocess.DEVNULL
        if stdout_full:
            r, w = os.pipe()
            os.set_blocking(w, False)
            for chunk in (65536, 4096, 1):
                try:
                    while True:
                        os.write(w, b"x" * chunk)
                except BlockingIOError:
                    pass
            os.set_blocking(w, True)
            stdout = w
            self.addCleanup(os.close, r)
        p = subprocess.Popen([*fixtures.TOOL, "build", *args], cwd=self.dir, stdout=stdout,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                             env={**os.environ, "TMPDIR": scratch})
        if stdout_full:
            os.close(w)
        self.said = []
        self.addCleanup(p.stderr.close)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        reader = threading.Thread(target=lambda: [self.said.append(line) for line in p.stderr], daemon=True)
        reader.start()
        return p

    def wait_for(self, p, words, seconds=60):
        import time
        deadline = time.time() + seconds
        while time.time() < deadline and not any(words in line for line in self.said):
            self.assertIsNone(p.poll(), "the build ended before '%s': %s" % (words, "".join(self.said)))
            time.sleep(0.01)
        self.assertTrue(any(words in line for line in self.said), "".join(self.said))

    def wait_until_blocked(self, p):
        """Until the build waits on its full standard output."""
        import time
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                with open("/proc/%d/wchan" % p.pid) as f:
                    if "pipe" in f.read():
                        return
            except OSError:
                time.sleep(0.5)
                return
            time.sleep(0.01)
        self.fail("the build never waited on its standard output")

    def assert_nothing_left(self):
        self.assertEqual(os.listdir(self.path("tmp")), [])
        for name in self.listing("dist") if os.path.isdir(self.path("dist")) else []:
            self.assertNotIn(".patchpack-", name)

    @unittest.skipIf(WINDOWS, "two runs and their signals are the host's")
    def test_a_second_build_to_the_same_output_is_refused_at_once(self):
        self.slow_project()
        first = self.start_build("--threads", "1", "--progress", "patch.toml")
        self.wait_for(first, "compressing")
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 1, err)
        self.assertRegex(err, r"^patchpack build: refused: another run of patchpack is writing "
                              r"'[^']*dist/kpatch-000.exe' \(pid %d on [^,]+, since [0-9-]+ [0-9:]+ UTC; its lock is "
                              r"'[^']*dist/kpatch-000.exe.patchpack-lock'\); nothing was written\n$" % first.pid)
        rc, out, err = self.run_tool("pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "--big", "-o",
                                     "dist/kpatch-000.exe", "boot.exe")
        self.assertEqual(rc, 1, err)
        self.assertIn("another run of patchpack is writing", err)
        first.wait(timeout=120)
        self.assertEqual(first.returncode, 0, "".join(self.said))
        self.assert_nothing_left()
        rc, out, err = self.run_tool("verify", "dist/kpatch-000.exe")
        self.assertEqual(rc, 0, out + err)

    # (moment: the step's message the signal follows, signal, an older set in
    # dist/). After pack's "writing 100%" the new files take their names and
    # the build stops on its full standard output, before verify.
    INTERRUPTS = [
        ("compressing", "SIGINT", True),
        ("writing 100%", "SIGINT", True),
        ("writing 100%", "SIGTERM", True),
        ("writing 100%", "SIGINT", False),
    ]

    @unittest.skipIf(WINDOWS, "an interrupt of patchpack.exe under Wine is the pack suites' concern")
    def test_an_interrupt_leaves_the_older_set_or_nothing(self):
        import signal
        for moment, name, older in self.INTERRUPTS:
            with self.subTest(moment=moment, signal=name, older=older):
                if os.path.isdir(self.path("dist")):
                    self.clear("dist")
                    os.rmdir(self.path("dist"))
                before = self.older_set() if older else None
                self.slow_project()
                p = self.start_build("--threads", "1", "--progress", "-v", "patch.toml", stdout_full=True)
                self.wait_for(p, moment)
                if moment == "writing 100%":
                    self.wait_until_blocked(p)
                    # The new files are in place, not yet verified.
                    self.assertTrue(os.path.exists(self.path("dist", "kpatch-001.bin")))
                p.send_signal(getattr(signal, name))
                p.wait(timeout=30)
                self.assertEqual(p.returncode, -getattr(signal, name), "".join(self.said))
                self.assertEqual(self.dist_state(), before)
                self.assert_nothing_left()

    @unittest.skipIf(WINDOWS, "SIGKILL is the host's")
    def test_the_next_build_undoes_a_build_that_was_killed(self):
        import signal
        before = self.older_set()
        self.slow_project(files=2)
        p = self.start_build("--threads", "1", "--progress", "-v", "patch.toml", stdout_full=True)
        self.wait_for(p, "writing 100%")
        self.wait_until_blocked(p)
        p.send_signal(signal.SIGKILL)
        p.wait(timeout=30)
        left = self.listing("dist")
        self.assertIn("kpatch-000.exe.patchpack-lock", left)
        self.assertTrue(any(".patchpack-old-" in n for n in left), left)
        # A build that takes the dead one's lock and then fails: the older
        # set is back as it was, and nothing of either run is left.
        os.remove(self.path("release/setup/setup.exe"))
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 1, err)
        self.assertRegex(err, r"warning: took over the lock of a run that is gone \(pid %d on " % p.pid)
        self.assertEqual(self.dist_state(), before)
        # And one that builds: the older set's higher volumes go with it.
        self.write("release/setup/setup.exe", noise(48000, 2))
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 0, err)
        names = self.listing("dist")
        self.assertEqual(names, sorted(["kpatch-%03d.%s" % (i, "exe" if i == 0 else "bin")
                                        for i in range(len(names) - 1)] + ["kpatch-000.exe.sha256"]))
        self.assertLess(len(names), len(before))
        rc, out, err = self.run_tool("verify", "dist/kpatch-000.exe")
        self.assertEqual(rc, 0, out + err)

    # A dead run's lock and journal, and what the next run makes of its
    # folder: (the journal's lines, the files it left, the files after).
    DEAD_RUNS = [
        # Killed while placing: the older volume 1 back, its new one and the
        # new volume 2 gone, the temporary files too.
        (["aside kpatch-001.bin", "new kpatch-002.bin"],
         {"kpatch-001.bin": b"new 1", ".patchpack-old-9-dead-kpatch-001.bin": b"old 1", "kpatch-002.bin": b"new 2",
          "kpatch-003.bin.patchpack-tmp-9-dead": b"half"},
         {"kpatch-001.bin": b"old 1"}),
        # Killed once settled: the new set stays, the older file set aside goes.
        (["aside kpatch-001.bin", "new kpatch-002.bin", "settled"],
         {"kpatch-001.bin": b"new 1", ".patchpack-old-9-dead-kpatch-001.bin": b"old 1", "kpatch-002.bin": b"new 2"},
         {"kpatch-001.bin": b"new 1", "kpatch-002.bin": b"new 2"}),
        # A journal that names a path: nothing outside the folder is touched.
        (["new ../outside.txt", "aside ../outside.txt"], {"kpatch-001.bin": b"kept"}, {"kpatch-001.bin": b"kept"}),
    ]

    @unittest.skipIf(WINDOWS, "the lock's host and pid are the host's")
    def test_the_next_run_puts_back_what_a_dead_run_left(self):
        import socket
        import subprocess
        gone = subprocess.Popen(["true"])
        gone.wait()
        for journal, left, after in self.DEAD_RUNS:
            with self.subTest(journal=journal):
                shutil.rmtree(self.path("dist"), ignore_errors=True)
                self.write("outside.txt", b"outside")
                for name, data in left.items():
                    self.write(os.path.join("dist", name), data)
                lock = ("pid %d\nhost %s\nstamp %d@1/gone\ntag 9-dead\nsince 2026-01-02 03:04:05 UTC\n"
                        % (gone.pid, socket.gethostname(), gone.pid) + "".join(line + "\n" for line in journal))
                self.write("dist/kpatch-000.exe.patchpack-lock", lock.encode())
                rc, out, err = self.run_tool("pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "--big",
                                             "-o", "dist/kpatch-000.exe", "nothere.zip")
                self.assertEqual(rc, 1, err)
                self.assertIn("warning: took over the lock of a run that is gone (pid %d" % gone.pid, err)
                self.assertEqual({n: self.read("dist", n) for n in self.listing("dist")}, after)
                self.assertEqual(self.read("outside.txt"), b"outside")

    def test_a_lock_held_elsewhere_is_named_and_kept(self):
        self.project(PROJECT_HEAD + ARCHIVES)
        os.mkdir(self.path("dist"))
        lock = "pid 4242\nhost elsewhere.example\nstamp 4242@1\ntag 4242-abc\nsince 2026-01-02 03:04:05 UTC\n"
        self.write("dist/kpatch-000.exe.patchpack-lock", lock.encode())
        rc, out, err = self.build("patch.toml")
        self.assertEqual(rc, 1, err)
        self.assertIn("another run of patchpack is writing 'dist/kpatch-000.exe' (pid 4242 on elsewhere.example, "
                      "since 2026-01-02 03:04:05 UTC; its lock is 'dist/kpatch-000.exe.patchpack-lock', on another "
                      "machine: remove it when that run is gone); nothing was written", err)
        self.assertEqual(self.read("dist/kpatch-000.exe.patchpack-lock").decode(), lock)
        self.assertEqual(self.listing("dist"), ["kpatch-000.exe.patchpack-lock"])

    def test_init_writes_a_project_that_builds_once_its_folders_exist(self):
        rc, out, err = self.run_tool("init", "new")
        self.assertEqual(rc, 0, err)
        body = self.read("new", "patch.toml").decode()
        self.assertIn("[[archive]]", body)
        rc, out, err = self.run_tool("init", "new")
        self.assertEqual(rc, 1, "an existing project is left as it is")
        self.assertEqual(self.read("new", "patch.toml").decode(), body)
        rc, out, err = self.build("new/patch.toml")
        self.assertEqual(rc, 1)
        self.assertRegex(err, r"^new/patch.toml:\d+:\d+: error: the folder 'release/runtime' is not there")
        self.write("new/release/runtime/kor1.dll", noise(1800, 1))
        self.write("new/release/setup/setup.exe", noise(48000, 2))
        rc, out, err = self.build("--plan", "new/patch.toml")
        if "no bootstrap image came with patchpack" in err:
            self.skipTest("no bootstrap image beside this patchpack")
        rc, out, err = self.build("new/patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertTrue(os.path.exists(self.path("new", "dist", "kpatch-000.exe")))


if __name__ == "__main__":
    fixtures.main()
