#!/usr/bin/env python3
"""The work of scripts/try-patch.sh: one run of a built patch under Wine, on a
bench of its own, and a report of what setup received.

The patch runs as a user would start it, below tests/helper/setupgate.exe:
the gate is the patch's debugger and stops the patch's setup.exe before any
of its code runs, so the engineer's real installer never shows itself. While
setup is stopped, the work directory is exactly what it was handed; it is read
from the host, and setup is then ended without having run, which the
bootstrap takes for the end of setup and cleans up as it always does.

Everything lives in one temporary folder (the prefix, the display's files,
the locale, the installed product), removed at the end, Ctrl+C included.
"""

import argparse
import fnmatch
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ANSI code page -> the locale whose Wine process has it.
LOCALES = {874: "th_TH", 932: "ja_JP", 936: "zh_CN", 949: "ko_KR", 950: "zh_TW", 1250: "pl_PL",
           1251: "ru_RU", 1252: "en_US", 1253: "el_GR", 1254: "tr_TR", 1255: "he_IL",
           1256: "ar_SA", 1257: "lt_LT", 1258: "vi_VN"}

# Exit codes of the tool.
EXIT_SAME = 0       # setup got exactly the release (or no release was given and setup started)
EXIT_DIFFERENT = 1  # setup got something else, or was never started
EXIT_USAGE = 2      # wrong usage, or a patch or tree that cannot be tried
EXIT_BENCH = 3      # the Wine bench could not be made

# The bootstrap's own files in the work directory, next to what it was handed:
# the run's mark (~ and a hexadecimal number) and the two files it writes.
WRITTEN = {"setup.ini", "zel.ini"}
MARK = re.compile(r"^~[0-9a-fA-F]+$")

# How long the helper may take to report stopped setup's command line: it
# gives a process that is still starting five seconds.
SETUP_COMMAND_WAIT = 10


class Refused(Exception):
    """Input that cannot be tried; the text says why."""


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="scripts/try-patch.sh",
        description="Run a built patch under Wine on a private prefix and display, with a Kestrava 6.0 "
                    "installed from INSTALLED_TREE, and print what setup received: every file of the work "
                    "directory with size and CRC-32, setup.ini, zel.ini, the message boxes and the exit "
                    "code; with --release, compared with the release folders.",
        epilog="exit codes: 0 setup got exactly the release (without --release: setup was started), "
               "1 it got something else or was not started, 2 wrong usage, 3 no Wine bench")
    p.add_argument("patch", metavar="PATCH", help="the built patch (loose mode: its .exe with the archives "
                   "beside it; big mode: NAME-000.exe with its volumes beside it)")
    p.add_argument("tree", metavar="INSTALLED_TREE", help="the program files of the installed Kestrava 6.0 "
                   "(what its program folder holds)")
    p.add_argument("--release", metavar="DIR", action="append", default=[],
                   help="a release folder (one per archive; repeatable): what setup should find, together "
                        "with the files that patch.inf takes from the installed tree")
    p.add_argument("--codepage", type=int, metavar="N",
                   help="the ANSI code page of the machine (default: the one the patch records in its "
                        "checksum file, else 1252; one of %s)" % ", ".join(str(c) for c in sorted(LOCALES)))
    p.add_argument("--tmp", metavar="DIR", help="the temporary directory, a path on drive C: of the private "
                   "prefix (default C:\\users\\USER\\Temp)")
    p.add_argument("--version-key", metavar="KEY", help="the key of [Versions] in kestrava.ini under which the "
                   "product is installed (default: the first key of the patch's patch.inf, else 6.0)")
    p.add_argument("--args", default="", metavar="TEXT", help="the patch's command line (for example /lang=en)")
    p.add_argument("--timeout", type=int, default=600, metavar="S", help="end the run after S seconds "
                   "(default 600)")
    p.add_argument("--patchpack", metavar="FILE", help="patchpack to read the patch with (default: the host "
                   "build's)")
    p.add_argument("--build", metavar="DIR", help="the win32 build (default build/win32 of this checkout)")
    return p.parse_args(argv)


# ---------------------------------------------------------------- the patch

def read_patch(patchpack, path):
    """(mode, patch.inf bytes or None, volume paths, the ANSI code page the
    patch records or None) of a built patch."""
    proc = subprocess.run([patchpack, "inspect", "--json", path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        doc = json.loads(proc.stdout)
    except ValueError:
        raise Refused("patchpack inspect could not read %s: %s" % (path, proc.stderr.decode("utf-8", "replace").strip()))
    if not doc.get("complete"):
        raise Refused("%s is not a complete built patch: %s" % (path, doc.get("problem", "see patchpack inspect")))
    if doc.get("mode") == "big":
        container = doc["container"]
        volumes = [v["path"] for v in container["volume_files"]] if "volume_files" in container \
            else [v["path"] for v in doc["volume_files"]]
        inf = None
        for e in container["entries"]:
            if e["name"] == "patch.inf":
                inf = read_stream(volumes, container["volume_size"], container["data_start"] + e["offset"],
                                  e["size"])
        return "big", inf, volumes, recorded_codepage(doc)
    folder = os.path.dirname(os.path.abspath(path))
    for name in sorted(os.listdir(folder)):
        if name.lower() == "patch.inf":
            with open(os.path.join(folder, name), "rb") as f:
                return "loose", f.read(), [path], recorded_codepage(doc)
    return "loose", None, [path], recorded_codepage(doc)


def recorded_codepage(doc):
    """The ANSI code page of the line "# codepage ANSI OEM" that pack ends
    the checksum file with; None for a file of an older pack."""
    checksums = doc.get("checksums") or {}
    if not checksums.get("present"):
        return None
    with open(checksums["file"], encoding="latin-1") as f:
        for line in f:
            m = re.match(r"^# codepage (\d+) \d+\s*$", line)
            if m:
                return int(m.group(1))
    return None


def read_stream(volumes, volume_size, at, size):
    """size bytes of the container's stream from offset at, across volumes."""
    out = b""
    while len(out) < size:
        n, inside = divmod(at + len(out), volume_size)
        with open(volumes[n], "rb") as f:
            f.seek(inside)
            out += f.read(min(size - len(out), volume_size - inside))
    return out


def inf_lines(inf):
    return [line.strip() for line in inf.decode("latin-1").replace("\r\n", "\n").split("\n")]


def first_key(inf):
    lines = inf_lines(inf) if inf else []
    keys = [k.strip() for k in lines[0].split(";")] if lines else []
    return next((k for k in keys if k), None)


def reachable(line):
    """False for a line the bootstrap skips because it could reach outside
    the program directory."""
    if ":" in line or line[:1] in ("\\", "/"):
        return False
    return not any(len(part.strip(". ")) == 0 and part.count(".") >= 2 for part in re.split(r"[\\/]", line))


def copied_from_tree(inf, tree):
    """{name in the work directory: host path} of what the lines of patch.inf
    after the first take from the installed tree, as the bootstrap copies it:
    flat, into the work directory's top, the first line's file winning."""
    taken = {}
    for line in (inf_lines(inf)[1:] if inf else []):
        if not line or not reachable(line):
            continue
        cut = max(line.rfind("\\"), line.rfind("/"))
        folder, pattern = (line[:cut], line[cut + 1:]) if cut >= 0 else ("", line)
        where = find_folder(tree, folder)
        if where is None:
            continue
        for name in sorted(os.listdir(where)):
            path = os.path.join(where, name)
            if os.path.isfile(path) and fnmatch.fnmatchcase(name.lower(), pattern.lower()):
                taken.setdefault(name.lower(), (name, path))
    return {name: path for name, path in taken.values()}


def find_folder(tree, folder):
    """The host folder below tree that a Windows folder name means (any case)."""
    where = tree
    for part in [p for p in re.split(r"[\\/]", folder) if p and p != "."]:
        match = [n for n in os.listdir(where) if n.lower() == part.lower() and os.path.isdir(os.path.join(where, n))]
        if not match:
            return None
        where = os.path.join(where, match[0])
    return where


# ---------------------------------------------------------------- files

def crc32(path):
    crc = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            crc = zlib.crc32(block, crc)
    return crc


def tree_files(top):
    """{relative name with '/': host path} of every file below top."""
    out = {}
    for folder, dirs, names in os.walk(top):
        dirs.sort()
        for name in names:
            path = os.path.join(folder, name)
            out[os.path.relpath(path, top).replace(os.sep, "/")] = path
    return out


def expected_files(releases, copied, inf):
    """{lower-case name: (name, (size, crc))}: the release folders' files over
    what patch.inf copies (a payload file replaces a copied one), and the
    patch's own patch.inf, which the bootstrap hands over too."""
    out = {name.lower(): (name, describe(path)) for name, path in copied.items()}
    if inf is not None:
        out["patch.inf"] = ("patch.inf", (len(inf), zlib.crc32(inf)))
    for release in releases:
        for name, path in tree_files(release).items():
            out[name.lower()] = (name, describe(path))
    return out


def describe(path):
    return os.path.getsize(path), crc32(path)


# ---------------------------------------------------------------- the bench

class Bench:
    """A Wine bench of its own in a fresh temporary folder: prefix, display,
    wineserver, locale. close() removes all of it; it never looks at the
    caller's DISPLAY or WINEPREFIX."""

    def __init__(self, build):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="try-patch-")
        self.bench = os.path.join(self.dir, "bench")
        self.started = False
        self.env = None

    def start(self):
        self.started = True
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "DISPLAY", "LC_", "LANG"))}
        # Wine keeps scratch files of its own in TMPDIR: they go with the bench.
        env["TMPDIR"] = os.path.join(self.dir, "tmp")
        os.makedirs(env["TMPDIR"])
        proc = subprocess.run([os.path.join(ROOT, "tests", "wine", "wine-start.sh"), self.bench,
                               os.path.join(self.build, "bin", "testhelper.exe")], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if proc.returncode != 0:
            raise RuntimeError("the Wine bench did not start:\n" + proc.stdout.decode("utf-8", "replace"))
        with open(os.path.join(self.bench, "env")) as f:
            for line in f:
                m = re.match(r'export (\w+)="(.*)"\s*$', line.strip())
                if m:
                    env[m.group(1)] = m.group(2)
        self.env = env
        self.prefix = env["WINEPREFIX"]

    def locale(self, codepage):
        name = LOCALES[codepage]
        where = os.path.join(self.dir, "locales")
        os.makedirs(where, exist_ok=True)
        proc = subprocess.run(["localedef", "-i", name, "-f", "UTF-8", os.path.join(where, name + ".UTF-8")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # localedef warns (exit 1) about details of some locale sources and
        # still writes the locale.
        if not os.path.isdir(os.path.join(where, name + ".UTF-8")):
            raise RuntimeError("localedef could not make %s.UTF-8:\n%s" % (name, proc.stdout.decode("utf-8", "replace")))
        self.env["LOCPATH"] = where
        self.env["LC_ALL"] = name + ".UTF-8"
        return name + ".UTF-8"

    def user(self):
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in sorted(os.listdir(users)):
            if user != "Public" and os.path.isdir(os.path.join(users, user, "AppData", "Roaming")):
                return user
        raise RuntimeError("no user profile in the new prefix")

    def host(self, windows):
        """The host path of a Windows path on drive C: or Z:."""
        drive, rest = windows[:2].upper(), windows[2:].replace("\\", "/").lstrip("/")
        if drive == "C:":
            # Wine finds a name in any case: an existing folder is taken as it
            # is spelt on the disk, never made a second time in another case.
            where = os.path.join(self.prefix, "drive_c")
            for part in [p for p in rest.split("/") if p]:
                same = [n for n in os.listdir(where) if n.lower() == part.lower()] if os.path.isdir(where) else []
                where = os.path.join(where, same[0] if same else part)
            return where
        if drive == "Z:":
            return "/" + rest
        raise RuntimeError("no host path for %s" % windows)

    def close(self):
        if self.started:
            subprocess.run([os.path.join(ROOT, "tests", "wine", "wine-stop.sh"), self.bench], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def install_product(bench, tree, key):
    """Kestrava 6.0 as its installer leaves it: the product root with the
    tree as program/, and kestrava.ini in the user's application-data folder
    naming the root under key. Returns the root's Windows path."""
    root = os.path.join(bench.prefix, "drive_c", "Program Files", "Kestrava 6.0")
    shutil.copytree(tree, os.path.join(root, "program"), symlinks=False)
    url = "file:///C:/Program%20Files/Kestrava%206.0"
    ini = os.path.join(bench.prefix, "drive_c", "users", bench.user(), "AppData", "Roaming", "kestrava.ini")
    with open(ini, "w", newline="\r\n") as f:
        f.write("[Versions]\n%s=%s\n" % (key, url))
    return "C:\\Program Files\\Kestrava 6.0"


# ---------------------------------------------------------------- the run

def run_patch(bench, build, volumes, tmp_windows, args, timeout):
    """Runs the patch where it is, below the gate. Returns (work directory's host path or None, its files
    {name: (size, crc)}, setup.ini, zel.ini, setup's command line, events)."""
    exe = os.path.abspath(volumes[0])
    events = os.path.join(bench.dir, "events.jsonl")
    stopped = os.path.join(bench.dir, "stopped")
    release = os.path.join(bench.dir, "release")
    command = ["wine", os.path.join(build, "bin", "testhelper.exe"), "--out", win(events),
               "--timeout", str(timeout * 1000)]
    for name in ("TMP", "TEMP"):
        command += ["--env", "%s=%s" % (name, tmp_windows)]
    command += ["--", win(os.path.join(build, "bin", "setupgate.exe")), "setup.exe", win(stopped), win(release),
                win(exe), args]
    process = subprocess.Popen(command, env=bench.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while process.poll() is None and not os.path.exists(stopped):
            time.sleep(0.05)
        workdir, files, setup_ini, zel_ini = None, {}, None, None
        if os.path.exists(stopped):
            with open(stopped, encoding="utf-8") as f:
                workdir = os.path.dirname(bench.host(f.read().strip()))
            for name, path in tree_files(workdir).items():
                files[name] = describe(path)
            setup_ini = read_if(os.path.join(workdir, "setup.ini"))
            zel_ini = read_if(os.path.join(workdir, "zel.ini"))
            # The helper reads setup's command line while setup is stopped;
            # on a busy machine that comes after the files have been read.
            end = time.time() + SETUP_COMMAND_WAIT
            while setup_command(read_events(events)) is None and time.time() < end:
                time.sleep(0.05)
            open(release, "w").close()
        process.wait(timeout + 60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    out = read_events(events)
    command_line = setup_command(out)
    if command_line is None and workdir is not None:
        command_line = "(its command line could not be read)"
    return workdir, files, setup_ini, zel_ini, command_line, out


def read_events(path):
    """The helper's events so far (a line still being written is left out)."""
    out = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    out.append(json.loads(line))
                except ValueError:
                    pass
    return out


def setup_command(events):
    return next((e["command"] for e in events if e["event"] == "process"
                 and e["exe"].lower() == "setup.exe" and e["command"]), None)


def read_if(path):
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------- the report

def show_ini(name, data):
    if data is None:
        print("%s: not written" % name)
        return
    print("%s (%d bytes):" % (name, len(data)))
    for line in data.decode("latin-1").replace("\r\n", "\n").rstrip("\n").split("\n"):
        print("  | " + line)


def compare(files, expected):
    """[(verdict, name, got, wanted)] for every file of either side, and the
    number of differences."""
    rows, differences = [], 0
    got = {name.lower(): name for name in files}
    for key in sorted(set(got) | set(expected)):
        name = got.get(key) or expected[key][0]
        have = files.get(got[key]) if key in got else None
        if key not in expected:
            if "/" not in key and (key in WRITTEN or MARK.match(key)):
                rows.append(("bootstrap", name, have, None))
                continue
            rows.append(("extra", name, have, None))
        else:
            want = expected[key][1]
            if have is None:
                rows.append(("missing", name, None, want))
            else:
                rows.append(("same" if have == want else "differs", name, have, want))
        differences += rows[-1][0] in ("extra", "missing", "differs")
    return rows, differences


def report(args, mode, key, locale, tmp_windows, result, expected):
    workdir, files, setup_ini, zel_ini, command_line, events = result
    print("patch:       %s (%s mode)" % (args.patch, mode))
    print("product:     Kestrava 6.0 under [Versions] %s from %s" % (key, args.tree))
    print("code page:   %d (locale %s)" % (args.codepage, locale))
    print("temporary:   %s" % tmp_windows)
    if workdir is not None:
        print("setup:       %s (stopped before it ran)" % command_line)
    elif command_line:
        print("setup:       %s (ran: it could not be stopped, and what it got was not read)" % command_line)
    else:
        print("setup:       not started")
    rows, differences = compare(files, expected) if args.release else \
        ([("", name, files[name], None) for name in sorted(files)], 0)
    print("work directory: %d files" % len(files))
    for verdict, name, have, want in rows:
        line = "  %-9s %10s  %-10s  %s" % (verdict, have[0] if have else "-",
                                           "%08x" % have[1] if have else "-", name)
        if verdict == "differs":
            line += "  (release: %d bytes, %08x)" % want
        elif verdict == "missing":
            line += "  (release: %d bytes, %08x; not handed to setup)" % want
        elif verdict == "extra":
            line += "  (not in the release)"
        print(line.rstrip())
    show_ini("setup.ini", setup_ini)
    show_ini("zel.ini", zel_ini)
    boxes = [e for e in events if e["event"] == "msgbox"]
    print("message boxes: %d" % len(boxes))
    for box in boxes:
        print("  [%s] %s: %s (pressed %s)" % (box.get("icon"), box.get("caption"),
                                             box.get("text", "").replace("\n", " / "), box.get("pressed")))
    exits = [e["code"] for e in events if e["event"] == "exit"]
    timeouts = [e for e in events if e["event"] == "timeout"]
    print("exit code:   %s%s" % (exits[-1] if exits else "none", " (ended after the timeout)" if timeouts else ""))
    if workdir is None:
        print("RESULT: setup was %s" % ("not stopped" if command_line else "not started"))
        return EXIT_DIFFERENT
    if not args.release:
        print("RESULT: setup was started (no release to compare with)")
        return EXIT_SAME
    if differences:
        print("RESULT: setup did not get exactly the release: %d file%s differ%s"
              % (differences, "s" if differences != 1 else "", "" if differences != 1 else "s"))
        return EXIT_DIFFERENT
    print("RESULT: setup got exactly the release (%d files)" % len(expected))
    return EXIT_SAME


# ---------------------------------------------------------------- main

def temporary_directory(bench, given):
    """The Windows path of the run's TMP, made in the prefix."""
    windows = given or "C:\\users\\%s\\Temp" % bench.user()
    os.makedirs(bench.host(windows), exist_ok=True)
    return windows


def check_args(args):
    if args.codepage is not None and args.codepage not in LOCALES:
        raise Refused("--codepage %d: not a code page this tool has a locale for (%s)"
                      % (args.codepage, ", ".join(str(c) for c in sorted(LOCALES))))
    if not os.path.isfile(args.patch):
        raise Refused("%s: no such file" % args.patch)
    if not os.path.isdir(args.tree):
        raise Refused("%s: no such folder" % args.tree)
    for release in args.release:
        if not os.path.isdir(release):
            raise Refused("--release %s: no such folder" % release)
    if args.tmp is not None:
        # Drive C: is the private prefix's own; any other drive is the host's.
        if not re.match(r"^[cC]:\\", args.tmp) or any(p.strip(". ") == "" and ".." in p for p in args.tmp[3:].split("\\")):
            raise Refused("--tmp %s: give a path on drive C: of the private prefix, such as "
                          "'C:\\Documents and Settings\\tester\\Local Settings\\Temp'" % args.tmp)
    if args.timeout <= 0:
        raise Refused("--timeout takes a positive number of seconds")


def interrupted(signum, frame):
    raise KeyboardInterrupt()


def main(argv):
    args = parse_args(argv)
    build = os.path.abspath(args.build or os.path.join(ROOT, "build", "win32"))
    patchpack = args.patchpack or os.path.join(ROOT, "build", "host", "bin", "patchpack")
    try:
        check_args(args)
        for need in (patchpack, os.path.join(build, "bin", "testhelper.exe"),
                     os.path.join(build, "bin", "setupgate.exe")):
            if not os.path.isfile(need):
                raise Refused("%s is missing: build first (scripts/build.sh)" % need)
        mode, inf, volumes, recorded = read_patch(patchpack, args.patch)
        codepage_from = "--codepage" if args.codepage else "recorded in the patch" if recorded else "default"
        args.codepage = args.codepage or recorded or 1252
        if args.codepage not in LOCALES:
            raise Refused("the patch records code page %d, which this tool has no locale for: give --codepage"
                          % args.codepage)
    except Refused as e:
        print("try-patch: %s" % e, file=sys.stderr)
        return EXIT_USAGE
    key = args.version_key or first_key(inf) or "6.0"
    expected = expected_files(args.release, copied_from_tree(inf, args.tree), inf) if args.release else {}

    # A terminal's Ctrl+C, a hang-up or a kill ends the run through the
    # cleanup below, like any other end.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupted)
    bench = Bench(build)
    try:
        try:
            bench.start()
            locale = bench.locale(args.codepage)
            tmp_windows = temporary_directory(bench, args.tmp)
            install_product(bench, args.tree, key)
        except (RuntimeError, OSError) as e:
            print("try-patch: %s" % e, file=sys.stderr)
            return EXIT_BENCH
        result = run_patch(bench, build, volumes, tmp_windows, args.args, args.timeout)
        return report(args, mode, key, "%s, %s" % (locale, codepage_from), tmp_windows, result, expected)
    except KeyboardInterrupt:
        print("try-patch: interrupted; the bench is removed", file=sys.stderr)
        return 130
    finally:
        # A second Ctrl+C must not cut the cleanup short.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        bench.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
