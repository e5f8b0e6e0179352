"""The documentation run as written, so that it cannot drift from the tool:
the README's four steps with the edit it names, every TOML example of the
guide built (and verified) against small release folders made here, every
key of the project file and every option of build --help in the key
reference and the man page, and every relative link leading to a file and a
heading that exist.

    docs_test.py PATCHPACK
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "signing"))
import signrig  # noqa: E402  signable stand-in images when the Windows build is missing

PATCHPACK = os.path.abspath(os.environ.get("PATCHPACK") or (sys.argv[1] if len(sys.argv) > 1 else ""))
README = os.path.join(SOURCE, "README.md")
GUIDE = os.path.join(SOURCE, "docs", "guide.md")
MAN_PAGE = os.path.join(SOURCE, "docs", "patchpack.1")
PROJECT_SOURCE = os.path.join(SOURCE, "packaging", "project", "project.cpp")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)


def shipped_images():
    """The images build takes when a project names none (the Windows build
    beside the host build), or None when that build is missing."""
    bin_dir = os.path.join(os.path.dirname(PATCHPACK), "..", "..", "win32", "bin")
    images = [os.path.join(bin_dir, n) for n in ("bootstrap.exe", "unloader.exe")]
    return images if all(os.path.isfile(p) for p in images) else None


def fenced_blocks(text):
    """(language, body) of every fenced block, in order."""
    return re.findall(r"^```(\w*)\n(.*?)^```$", text, re.S | re.M)


def section(text, heading):
    """The text below a heading line up to the next heading of its level or above."""
    level = len(heading) - len(heading.lstrip("#"))
    start = text.index(heading + "\n") + len(heading) + 1
    end = re.compile(r"^#{1,%d} " % level, re.M).search(text, start)
    return text[start:end.start() if end else len(text)]


def sample_name(glob_item, stem):
    """A file name that the glob takes (a literal item is its own name),
    made of stem where the glob leaves the name free."""
    name = glob_item.replace("**/", "").replace("**", stem + ".txt").replace("*", stem).replace("?", "b")
    return name.replace("\\", "/")


def code_list(source, name):
    """The texts of the C++ list `const std::vector<std::string> name = {...}`."""
    m = re.search(r"\b%s\s*=\s*\{([^}]*)\}" % name, source)
    assert m, "%s not found in %s" % (name, PROJECT_SOURCE)
    return re.findall(r'"([^"]+)"', m.group(1))


def slug(heading):
    """The anchor a Markdown renderer gives a heading."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


class DocsCase(unittest.TestCase):
    longMessage = False

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="docs-test-")
        self.images = shipped_images()
        if not self.images:
            self.images = [os.path.join(self.dir, "images", n) for n in ("bootstrap.exe", "unloader.exe")]
            write(self.images[0], signrig.make_pe())
            write(self.images[1], signrig.make_pe(size=4096, fill=11, markers=False))
            self.image_sets = ["--set", "bootstrap=" + self.images[0], "--set", "unloader=" + self.images[1]]
        else:
            self.image_sets = []

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def tool(self, line):
        """A documented command line as argv, with the tool under test for
        'patchpack'; build gets the stand-in images when the Windows build
        is missing."""
        argv = line.split()
        self.assertEqual(argv[0], "patchpack", line)
        argv[0] = PATCHPACK
        if argv[1] == "build" and self.image_sets:
            argv[2:2] = self.image_sets
        return argv


class TheFourSteps(DocsCase):
    def test_the_readme_steps_build_and_verify_a_patch(self):
        readme = read(README)
        steps = section(readme, "## A patch in four steps")
        block = re.search(r"((?:^    \S.*\n)+)", steps, re.M).group(1)
        commands = [line.split("#")[0].strip() for line in block.splitlines()]
        self.assertEqual(len(commands), 4, commands)
        # The least edit and the release folders, as the README names them.
        edit = re.search(r"\(`(versions = [^`]+)`\)", steps).group(1)
        folders = re.findall(r"`(kpatch/release/\w+)` with [^`]*`([^`]+)`", steps)
        self.assertEqual(len(folders), 2, folders)
        summary = re.search(r"^    (built .*)$", steps, re.M).group(1)

        init, editor, build, verify = commands
        done = run(self.tool(init), self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        project = os.path.join(self.dir, editor.split()[1])
        text = read(project)
        key = edit.split("=")[0].strip()
        self.assertRegex(text, r"(?m)^%s = " % key, "the example has no '%s' line to edit" % key)
        write(project, re.sub(r"(?m)^%s = .*$" % key, lambda m: edit, text, count=1))
        for folder, name in folders:
            write(os.path.join(self.dir, folder, name), "%s of the release\n" % name)

        planned = run(self.tool(build.replace(" build ", " build --plan ")), self.dir)
        self.assertEqual(planned.returncode, 0, planned.stdout + planned.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "kpatch", "dist")), "--plan wrote the output")

        built = run(self.tool(build), self.dir)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        self.assertRegex(built.stdout.strip().splitlines()[-1], self.summary_pattern(summary))

        checked = run(self.tool(verify), self.dir)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertRegex(checked.stdout, r"(?m)^result:\s+sound$")
        # The edit reached patch.inf: its first line is the versions given.
        os.makedirs(os.path.join(self.dir, "out"))
        listed = run([PATCHPACK, "extract", verify.split()[-1], "out"], self.dir)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        versions = tomllib.loads(edit)["versions"]
        with open(os.path.join(self.dir, "out", "patch.inf"), "rb") as f:
            self.assertEqual(f.read().split(b"\r\n")[0].decode(), ";".join(versions))

    def summary_pattern(self, example):
        """The README's summary line with every figure free (a small release
        has 1 volume where the example has 3)."""
        def figure(m):
            word = m.group(2)
            single = word[:-3] + "y" if word.endswith("ies") else word[:-1] if word.endswith("s") else word
            return r"\d+(?:\.\d+)?%s(?:%s|%s)" % (re.escape(m.group(1)), re.escape(word), re.escape(single))
        parts = re.split(r"(\d+(?:\.\d+)?( )(\w+))", example)
        pattern = ""
        for i in range(0, len(parts), 4):
            pattern += re.escape(parts[i])
            if i + 1 < len(parts):
                pattern += figure(re.match(r"\d+(?:\.\d+)?( )(\w+)", parts[i + 1]))
        return "^" + pattern + "$"


class TheGuidesExamples(DocsCase):
    def test_every_toml_example_builds_and_verifies(self):
        blocks = fenced_blocks(read(GUIDE))
        projects = [b for lang, b in blocks if lang == "toml"]
        self.assertGreaterEqual(len(projects), 3, "the guide's TOML examples were not found")
        base = None
        shell = []
        for n, (lang, body) in enumerate(blocks):
            if lang == "sh":
                shell.append(body)
                continue
            if lang != "toml":
                continue
            whole = "[patch]" in body
            if whole and base is None:
                base = body
            # A fragment (variants, a further archive) goes with the first whole project.
            text = body if whole else base + "\n" + body
            with self.subTest(example=n, first_line=body.splitlines()[0]):
                where = os.path.join(self.dir, "example-%d" % n)
                write(os.path.join(where, "patch.toml"), text)
                for script in shell:
                    done = subprocess.run(["sh", "-e", "-c", script], cwd=where, stdin=subprocess.DEVNULL,
                                          capture_output=True, text=True)
                    self.assertEqual(done.returncode, 0, script + done.stderr)
                shell = []
                outputs = self.release_for(where, tomllib.loads(text))
                variants = ["--all"] if "variant" in tomllib.loads(text) else []
                # Started from elsewhere: every path, the signer's too, counts from the project's folder.
                argv = [PATCHPACK, "build"] + self.image_sets + variants + [os.path.join(where, "patch.toml")]
                planned = run(argv[:2] + ["--plan"] + argv[2:], self.dir)
                self.assertEqual(planned.returncode, 0, planned.stdout + planned.stderr)
                built = run(argv, self.dir)
                self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
                for output in outputs:
                    checked = run([PATCHPACK, "verify", output], where)
                    self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                    if "sign-command" in tomllib.loads(text)["patch"]:
                        # The guide's check of the signature against the test certificate.
                        signed = run(["osslsigncode", "verify", "-CAfile", "test.pem", "-in", output], where)
                        self.assertEqual(signed.returncode, 0, signed.stdout + signed.stderr)

    def release_for(self, where, project):
        """Makes the folders and files the project names, each include and
        exclude item meeting a file, the runtime library in the first archive
        and setup.exe in the setup archive; returns the outputs a build makes."""
        patch = project["patch"]
        archives = project.get("archive", [])
        folders = {a["name"]: [a["from"]] for a in archives}
        for variant in project.get("variant", {}).values():
            for name, keys in variant.get("archive", {}).items():
                if "from" in keys:
                    folders[name].append(keys["from"])
        setup = next((a["name"] for a in archives if "setup" in a["name"]), archives[-1]["name"])
        for i, a in enumerate(archives):
            for folder in folders[a["name"]]:
                stem = os.path.splitext(a["name"])[0]
                names = [sample_name(g, stem) for g in a.get("include", ["**"]) + a.get("exclude", [])]
                names += ["kor1.dll"] if i == 0 else []
                names += ["setup.exe"] if a["name"] == setup else []
                for name in names:
                    write(os.path.join(where, folder, name), "%s in %s\n" % (name, folder))
        for e in project.get("entry", []):
            write(os.path.join(where, e["file"]), "a plain entry\n")
        if "patch-inf" in patch:
            write(os.path.join(where, patch["patch-inf"]), "K6.0.9\r\nkesbase.rdb\r\n")
        for key, image in zip(("bootstrap", "unloader"), self.images):
            if key in patch:
                write(os.path.join(where, patch[key]), open(image, "rb").read())
        outputs = [patch["output"]] + [v["output"] for v in project.get("variant", {}).values() if "output" in v]
        return outputs[1:] if project.get("variant") else outputs


class TheKeyReference(DocsCase):
    def test_every_key_and_option_has_its_place(self):
        source = read(PROJECT_SOURCE)
        guide = read(GUIDE)
        reference = section(guide, "## The key reference")
        man = read(MAN_PAGE).replace("\\-", "-")
        tables = {"patch": "### [patch]", "archive": "### [[archive]]", "entry": "### [[entry]]"}
        for table, heading in tables.items():
            rows = section(reference, heading)
            keys = code_list(source, "k%sKeys" % table.capitalize())
            self.assertTrue(keys)
            for key in keys:
                with self.subTest(table=table, key=key):
                    self.assertRegex(rows, r"(?m)^\| `%s` \|" % re.escape(key), "no row for '%s' below %s" % (key, heading))
                    self.assertRegex(man, r"(?m)^\.BR? %s\b" % re.escape(key), "the man page lacks '%s'" % key)
        for key in code_list(source, "kTopKeys"):
            with self.subTest(table=key):
                self.assertRegex(reference, r"(?m)^### \[+%s[\].]" % key)
        # Every option of build --help in the guide's table of options.
        help_text = run([PATCHPACK, "build", "--help"], self.dir).stdout
        options = set(re.findall(r"(?m)^  (?:-\w, )?(--[a-z][a-z-]*)", help_text))
        self.assertIn("--variant", options)
        for option in sorted(options - {"--help"}):
            with self.subTest(option=option):
                self.assertRegex(section(guide, "## The four steps"), r"(?m)^\|[^|\n]*`%s[` ]" % re.escape(option),
                                 "%s has no row in the guide's table of build's options" % option)
        # build --help points at the reference, which is where it says.
        pointer = re.search(r"docs/guide\.md#([\w-]+)", help_text)
        self.assertTrue(pointer, help_text)
        self.assertIn(pointer.group(1), [slug(h) for h in re.findall(r"(?m)^#+ (.*)$", guide)])

    def test_the_man_page_names_every_command_and_reads_cleanly(self):
        man = read(MAN_PAGE).replace("\\-", "-")
        usage = run([PATCHPACK, "--help"], self.dir).stdout
        listed = re.search(r"(?ms)^commands:\n(.*?)\n\n", usage).group(1)
        commands = re.findall(r"(?m)^  (\w+) ", listed)
        self.assertGreaterEqual(len(commands), 8, commands)
        for command in commands:
            with self.subTest(command=command):
                self.assertRegex(man, r"(?m)^\.B patchpack %s\b" % command, "no synopsis of " + command)
                self.assertRegex(man, r"(?m)^\.B %s\b" % command, "no paragraph on " + command)
        if shutil.which("groff"):
            checked = subprocess.run(["groff", "-man", "-ww", "-z", MAN_PAGE], capture_output=True, text=True,
                                     env=dict(os.environ, LC_ALL="C.UTF-8"))
            self.assertEqual((checked.returncode, checked.stderr), (0, ""))

    def test_every_option_of_every_command_is_in_both_synopses(self):
        usage = run([PATCHPACK, "--help"], self.dir).stdout
        commands = re.findall(r"(?m)^  (\w+) ", re.search(r"(?ms)^commands:\n(.*?)\n\n", usage).group(1))
        block = section(read(os.path.join(SOURCE, "docs", "patchpack.md")), "## Synopsis")
        # A command's lines: its own and the indented ones that go on from it.
        lines = {}
        current = None
        for line in block.splitlines():
            m = re.match(r"    patchpack (\w+)", line)
            current = m.group(1) if m else current if line.startswith("      ") else None
            if current:
                lines[current] = lines.get(current, "") + line + "\n"
        man = read(MAN_PAGE).replace("\\-", "-")
        man_synopsis = man[man.index(".SH SYNOPSIS"):man.index(".SH DESCRIPTION")]
        for command in commands:
            help_text = run([PATCHPACK, command, "--help"], self.dir).stdout
            for short, long in re.findall(r"(?m)^  (?:(-\w), )?(--[a-z][a-z-]*)", help_text):
                if long == "--help":
                    continue
                forms = [f for f in (short, long) if f]
                with self.subTest(command=command, option=long):
                    self.assertTrue(any(re.search(r"%s\b" % re.escape(f), lines.get(command, "")) for f in forms),
                                    "docs/patchpack.md's synopsis of %s lacks %s" % (command, long))
                    # Every form of the command (check has two).
                    forms_of = re.split(r"\.B patchpack %s\b" % re.escape(command), man_synopsis)[1:]
                    part = "".join(p[:p.index(".br")] for p in forms_of)
                    self.assertTrue(any(re.search(r"%s\b" % re.escape(f), part) for f in forms),
                                    "the man page's synopsis of %s lacks %s" % (command, long))


class TheLinks(unittest.TestCase):
    def test_every_relative_link_leads_to_a_file_and_heading(self):
        pages = [README] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
        self.assertGreater(len(pages), 5)
        for page in pages:
            text = read(page)
            # Fenced blocks hold drawings and code, not links.
            prose = re.sub(r"(?ms)^```.*?^```$", "", text)
            for target in re.findall(r"\]\(([^)\s]+)\)", prose):
                if re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(page=os.path.relpath(page, SOURCE), link=target):
                    path, _, anchor = target.partition("#")
                    linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                    self.assertTrue(os.path.isfile(linked), "no file " + linked)
                    if anchor:
                        headings = re.findall(r"(?m)^#+ (.*)$", re.sub(r"(?ms)^```.*?^```$", "", read(linked)))
                        self.assertIn(anchor, [slug(h) for h in headings])

    def test_every_path_of_the_tree_the_docs_name_is_there(self):
        tree = r"^(?:bootstrap|packaging|tests|scripts|tools|unloader|docs)/[\w./-]*$"
        named = 0
        for page in [README] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md"))):
            text = read(page)
            # Code spans and the commands of indented blocks, each by its first word.
            words = [span.split()[0] for span in re.findall(r"`([^`\n]+)`", text) if span.split()]
            words += re.findall(r"(?m)^    (\S+)", text)
            for word in words:
                if not re.match(tree, word) or "NAME" in word:
                    continue
                named += 1
                # A program the build makes from that folder: its folder is there.
                path = os.path.dirname(word) if word.endswith(".exe") else word.rstrip(".")
                with self.subTest(page=os.path.relpath(page, SOURCE), path=word):
                    self.assertTrue(os.path.exists(os.path.join(SOURCE, path)), "no %s in the tree" % word)
        self.assertGreater(named, 30)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
