"""Every command reads its command line alike: --opt V, --opt=V, "--" and
options among the arguments everywhere, every value checked, and a usage
error that is one line naming the command, ending with the pointer to its
help, exit code 2."""
import json
import os

import fixtures
from fixtures import make_zip

PACK = ["pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "-o", "out/p.exe"]

# (arguments, the command the line names, what it says)
USAGE_ERRORS = [
    ([], "", "COMMAND is missing (build, init, pack, check, inspect, verify, extract, zip)"),
    (["nosuch"], "", "unknown command 'nosuch'"),

    (PACK + ["--frobnicate"], "pack", "unknown option '--frobnicate'"),
    (PACK + ["--frob=1"], "pack", "unknown option '--frob=1'"),
    (["pack", "--unloader", "unl.exe", "-o", "out/p.exe"], "pack", "--bootstrap FILE is missing"),
    (["pack", "--bootstrap", "boot.exe", "-o", "out/p.exe"], "pack", "--unloader FILE is missing"),
    (["pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe"], "pack", "--output FILE is missing"),
    (PACK + ["--bootstrap"], "pack", "--bootstrap needs FILE"),
    (PACK + ["--bootstrap="], "pack", "--bootstrap needs FILE"),
    (PACK + ["--bootstrap", ""], "pack", "--bootstrap needs FILE"),
    (PACK + ["--bootstrap=", "f0_a.zip"], "pack", "--bootstrap needs FILE"),  # not f0_a.zip as its value
    (PACK + ["--volume-size=", "16k"], "pack", "--volume-size needs SIZE"),
    (PACK + ["--volume-size"], "pack", "--volume-size needs SIZE"),
    (PACK + ["--volume-size", "banana"], "pack", "'banana' is not a volume size"),
    (PACK + ["--volume-size=12q"], "pack", "'12q' is not a volume size"),
    (PACK + ["--volume-size", "0"], "pack", "'0' is not a volume size"),
    (PACK + ["--volume-size", "-5"], "pack", "'-5' is not a volume size"),
    (PACK + ["--volume-size", "1099511627777"], "pack", "'1099511627777' is not a volume size"),
    (PACK + ["--volume-size", "1.5.5m"], "pack", "'1.5.5m' is not a volume size"),
    (PACK + ["--volume-size", "1.5x"], "pack", "'1.5x' is not a volume size"),
    (PACK + ["--volume-size", "1025g"], "pack", "'1025g' is not a volume size"),
    (PACK + ["--volume-size", "0.0000001k"], "pack", "'0.0000001k' is not a volume size"),
    (PACK + ["--entry"], "pack", "--entry needs NAME and FILE"),
    (PACK + ["--entry", "name"], "pack", "--entry needs NAME and FILE"),
    (PACK + ["--big=yes"], "pack", "--big takes no value"),
    (PACK + ["--no-integrity"], "pack", "--no-integrity applies to big-mode files only (--big or --volume-size)"),
    (PACK + ["--sign-command", "sign {in}"], "pack",
     "the signing command 'sign {in}' must name the file to sign as {in} and the signed file as {out}"),

    (["build"], "build", "PROJECT is missing"),
    (["build", "a.toml", "b.toml"], "build", "unexpected argument 'b.toml'"),
    (["build", "--threads", "0", "a.toml"], "build", "'0' is not a thread count (1 to 1024)"),
    (["build", "--plan=1", "a.toml"], "build", "--plan takes no value"),
    (["build", "--threads=", "a.toml"], "build", "--threads needs N"),
    (["init", "a", "b"], "init", "unexpected argument 'b'"),

    (["check"], "check", "ARCHIVE or FILE is missing"),
    (["check", "--nope", "a.zip"], "check", "unknown option '--nope'"),
    (["check", "a.zip", "-o"], "check", "--output needs FILE"),
    (["check", "--big", "--volume-size", "banana", "a.zip"], "check", "'banana' is not a volume size"),
    (["check", "--volume-size=1x", "a.zip"], "check", "'1x' is not a volume size"),
    (["check", "--json=1", "a.zip"], "check", "--json takes no value"),
    (["check", "--big", "--entry", "n"], "check", "--entry needs NAME and FILE"),
    (["check", "--output=", "a.zip"], "check", "--output needs FILE"),
    (["check", "--entry=", "n", "a.zip"], "check", "--entry needs NAME and FILE"),

    (["inspect"], "inspect", "FILE is missing"),
    (["inspect", "a", "b"], "inspect", "unexpected argument 'b'"),
    (["inspect", "--nope", "a"], "inspect", "unknown option '--nope'"),
    (["inspect", "--json=no", "a"], "inspect", "--json takes no value"),
    (["verify"], "verify", "FILE is missing"),
    (["verify", "a", "b"], "verify", "unexpected argument 'b'"),
    (["verify", "-x", "a"], "verify", "unknown option '-x'"),

    (["extract"], "extract", "FILE is missing"),
    (["extract", "a", "b", "c"], "extract", "unexpected argument 'c'"),
    (["extract", "--nope", "a"], "extract", "unknown option '--nope'"),

    (["zip"], "zip", "list or extract is missing"),
    (["zip", "nosuch"], "zip", "unknown subcommand 'nosuch'"),
    (["zip", "list"], "zip", "ARCHIVE is missing"),
    (["zip", "list", "a", "b"], "zip", "unexpected argument 'b'"),
    (["zip", "list", "--frob", "a"], "zip", "unknown option '--frob'"),
    (["zip", "extract", "a"], "zip", "DIR is missing"),
    (["zip", "extract", "a", "d", "qz"], "zip", "'qz' is not a string of option letters (c d f j n o q t u v y)"),
    (["zip", "extract", "a", "d", "qq", "x"], "zip", "unexpected argument 'x'"),
    (["zip", "extract", "--json", "a", "d"], "zip", "unknown option '--json'"),

    # What was typed is quoted on the one line, a line end in it too.
    (["nosuch\n"], "", "unknown command 'nosuch\\x0a'"),
    (["check", "--x\ny", "a.zip"], "check", "unknown option '--x\\x0ay'"),
    (["inspect", "a", "b\nc"], "inspect", "unexpected argument 'b\\x0ac'"),
    (PACK + ["--volume-size", "1\n2"], "pack", "'1\\x0a2' is not a volume size"),
]

# Every command with the arguments it needs, the command its errors name and
# its flags: each takes the unknown options and the flags with a value alike.
COMMANDS = [
    (PACK, "pack", ["--big", "--no-integrity", "--force", "--progress", "-q", "--quiet", "-v", "--verbose"]),
    (["check", "a.zip"], "check", ["--big", "--json", "-q", "--quiet"]),
    (["inspect", "a"], "inspect", ["--json"]),
    (["verify", "a"], "verify", ["--json"]),
    (["extract", "a"], "extract", ["-v", "--verbose"]),
    (["zip", "list", "a"], "zip", ["--json"]),
    (["zip", "extract", "a", "d"], "zip", []),
    (["build", "p.toml"], "build", ["--plan", "--force", "--json", "--progress", "-q", "--quiet", "-v", "--verbose"]),
    (["init"], "init", []),
]
for args, command, flags in COMMANDS:
    USAGE_ERRORS += [(args + [o], command, "unknown option '%s'" % o) for o in ("--nope", "--nope=1", "-Z")]
    USAGE_ERRORS += [(args + [f + v], command, "%s takes no value" % f) for f in flags for v in ("=1", "=")]


class UsageTest(fixtures.PatchpackCase):
    def test_every_usage_error_is_one_line_with_exit_code_2(self):
        for args, command, text in USAGE_ERRORS:
            with self.subTest(args=args):
                rc, out, err = self.run_tool(*args)
                named = "patchpack " + command if command else "patchpack"
                self.assertEqual((rc, out, err), (2, "", "%s: %s. Try '%s --help'.\n" % (named, text, named)))
        self.assertEqual(sorted(os.listdir(self.dir)), ["boot.exe", "unl.exe"])

    def test_an_option_takes_its_value_in_each_form(self):
        # The output's name, given each way, is read: a loose-mode output
        # named f0_* would take itself as a payload archive.
        self.write("f0_a.zip", make_zip([("setup.exe", b"x" * 100)]))
        for form in (["-o", "f0_x.exe"], ["--output", "f0_x.exe"], ["--output=f0_x.exe"], ["-of0_x.exe"]):
            with self.subTest(form=form):
                rc, out, err = self.run_tool("check", "f0_a.zip", *form)
                self.assertEqual(rc, 1, err)
                self.assertIn("f0_x.exe: error: the file's own name begins with \"f0_\"", out)

    def test_options_stand_anywhere_and_double_dash_ends_them(self):
        self.write("-a.zip", make_zip([("setup.exe", b"x" * 100)]))
        taken = "-a.zip: warning: not taken"
        rc, out, err = self.run_tool("check", "--", "-a.zip")
        self.assertEqual(rc, 1, err)
        self.assertIn(taken, out)
        rc, out, err = self.run_tool("check", "-a.zip")
        self.assertEqual(rc, 2)
        self.assertIn("unknown option '-a.zip'", err)
        rc, out, err = self.run_tool("check", "--", "-a.zip", "--json")
        self.assertEqual((rc, out), (1, ""))
        self.assertIn("cannot read '--json'", err)
        # A path that begins with "/" is no option, on Windows too.
        rc, out, err = self.run_tool("check", self.path("-a.zip").replace(os.sep, "/"))
        self.assertEqual(rc, 1, err)
        self.assertIn("warning: not taken", out)
        rc, out, err = self.run_tool("check", "./-a.zip", "--json", "-q")
        self.assertEqual(rc, 1, err)
        self.assertEqual([f["severity"] for f in json.loads(out)["findings"]], ["error"])

    def test_every_command_takes_arguments_after_double_dash(self):
        self.write("-a.zip", make_zip([("setup.exe", b"x" * 100)]))
        self.write("-f.exe", b"MZ no bootstrap")
        cases = [
            (["inspect", "--", "-f.exe"], 1, "'-f.exe'"),
            (["verify", "--json", "--", "-f.exe"], 1, "'-f.exe'"),
            (["extract", "--", "-f.exe", "."], 1, "'-f.exe'"),
            (["check", "--", "-a.zip"], 1, "no setup.exe"),
            (["zip", "list", "--", "-a.zip"], 0, ""),
            (["zip", "extract", "--", "-a.zip", "out", "qq"], 0, ""),
        ]
        for args, code, said in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_tool(*args)
                self.assertEqual(rc, code, err)
                self.assertIn(said, out + err)
        self.assertTrue(os.path.isfile(self.path("out", "setup.exe")))

    def test_values_given_with_equals_signs(self):
        # Three volumes of 16 KiB with the images, the directory and the integrity record.
        self.write("f0_a.zip", make_zip([("setup.exe", fixtures.noise(39800, 1))], compression=0))
        os.mkdir(self.path("out"))
        rc, _, err = self.run_tool("pack", "--bootstrap=boot.exe", "--unloader=unl.exe", "--output=out/p-000.exe",
                                   "--volume-size=16k", "-q", "f0_a.zip")
        self.assertEqual(rc, 0, err)
        rc, out, err = self.run_tool("inspect", "--json", "out/p-000.exe")
        self.assertEqual(rc, 0, err)
        container = json.loads(out)["container"]
        self.assertEqual((container["volume_size"], container["volumes"]), (16384, 3))

    def test_entry_keeps_its_place_among_the_archives(self):
        self.write("f0_a.zip", make_zip([("setup.exe", b"x" * 100)]))
        self.write("b.dat", b"hello")
        os.mkdir(self.path("out"))
        rc, _, err = self.run_tool(*PACK, "--big", "--entry", "first.bin", "b.dat", "f0_a.zip", "--entry=last.bin",
                                   "b.dat", "-q")
        self.assertEqual(rc, 0, err)
        rc, out, err = self.run_tool("inspect", "--json", "out/p.exe")
        self.assertEqual(rc, 0, err)
        container = json.loads(out)["container"]
        self.assertEqual([e["name"] for e in container["entries"]],
                         [fixtures.INTEGRITY_NAME, "first.bin", "f0_a.zip", "last.bin"])


if __name__ == "__main__":
    fixtures.main()
