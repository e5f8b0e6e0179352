"""Whole runs of the bootstrap under Wine, as a user's machine sees them.

A Scenario owns a fresh folder below the build tree with its own TMP (so the
work directory is always TMP\\sv1.tmp), builds payloads (ZIP archives beside
the bootstrap, or a volume container appended to it), installs a product in
the prefix (kestrava.ini, the product root, kesinfo.inf, program files), and
runs the bootstrap through testhelper.exe while the setup stand-in reports
what it was handed. Tests that need the Wine relay trace or that end the
session (logoff, restart) run in a private copy of the bench's prefix.
"""

import glob
import json
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import time
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
import fixtures as layout  # noqa: E402  the integrity record, written as pack writes it

BIN = os.environ["KES_BIN"]
BUILD = os.environ["KES_BUILD"]
WINE_DIR = os.environ["KES_WINE_DIR"]
STANDINS = os.path.join(BIN, "standins")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with Debian's fonttools


def win(path):
    """The Windows name of a host path (drive Z: is the host's root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def bench_env():
    env = dict(os.environ)
    with open(os.path.join(WINE_DIR, "env")) as f:
        for line in f:
            m = re.match(r'export (\w+)="(.*)"\s*$', line.strip())
            if m:
                env[m.group(1)] = m.group(2)
    return env


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def make_zip(path, entries, method=zipfile.ZIP_DEFLATED):
    """entries: (name, bytes) pairs, written in this order."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.create_system = 3  # names keep their case
            info.compress_type = method
            z.writestr(info, data)
    return path


def declare_sizes(path, size):
    """Rewrites the uncompressed size of every central-directory record (a
    listing reports them; the data stay small)."""
    data = bytearray(read(path))
    pos = 0
    while True:
        pos = data.find(b"PK\x01\x02", pos)
        if pos < 0:
            break
        struct.pack_into("<I", data, pos + 24, size)
        pos += 46
    write(path, bytes(data))


def make_font(path, family):
    """A copy of DejaVu Sans whose family name no installed font has."""
    script = (
        "import sys\n"
        "from fontTools.ttLib import TTFont\n"
        "f = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')\n"
        "for r in f['name'].names:\n"
        "    if r.nameID in (1, 4, 16): r.string = sys.argv[2]\n"
        "    if r.nameID == 6: r.string = sys.argv[2].replace(' ', '')\n"
        "f.save(sys.argv[1])\n")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run([SYSTEM_PYTHON, "-c", script, path, family], check=True)
    return read(path)


def setup_exe():
    return read(os.path.join(STANDINS, "setup.exe"))


def runtime_dll():
    return read(os.path.join(STANDINS, "kor1.dll"))


def bootstrap_image():
    return read(os.path.join(BIN, "bootstrap.exe"))


def bootstrap_path():
    return os.path.join(BIN, "bootstrap.exe")  # stripped, as it is shipped


def host_patchpack():
    """The host build's patchpack (PATCHPACK names another); a test that
    packs with it is skipped when it is missing."""
    path = os.environ.get("PATCHPACK") or os.path.join(BUILD, "..", "host", "bin", "patchpack")
    if not os.path.isfile(path):
        raise unittest.SkipTest("patchpack of the host build is missing (cmake --build --preset host)")
    return path


def unloader_image():
    path = os.path.join(BIN, "unloader.exe")
    return read(path) if os.path.exists(path) else b"MZ unloader stand-in " * 100


def patch_marker(image, tag, filler, value):
    at = image.find(tag + filler)
    assert at >= 0 and image.find(tag + filler, at + 1) < 0, tag
    digits = str(value).encode()
    start = at + len(tag)
    return image[:start] + digits + image[start + len(digits):]


def loose_bootstrap(unloader):
    """The bootstrap file of loose mode: image + unloader, UNLOAD patched."""
    image = bootstrap_image()
    if unloader is None:
        return image
    return patch_marker(image, b"UNLOAD:", b"x" * 15, len(image)) + unloader


def big_bootstrap(directory, base, archives, unloader, volumes=3, record=False, version=2):
    """Writes base-000.exe (image, unloader, container directory, data) and
    the companion volumes; returns (path of volume 0, container offset).
    archives: (entry name, bytes) pairs; with record, the integrity record
    comes first, as pack writes it (version 2: its second part next; version
    1: as an earlier pack wrote it; without, the file is one of an older pack)."""
    image = bootstrap_image()
    image = patch_marker(image, b"UNLOAD:", b"x" * 15, len(image))
    offset = len(image) + len(unloader)
    image = patch_marker(image, b"BIGFILE:", b"patchpatchpatch", offset)
    guarded = record and version == 2
    if record:
        own = 2 if guarded else 1
        archives = [(layout.INTEGRITY_NAME, bytes(16 + 8 * (len(archives) + own) + 4 * volumes + 4))] + list(archives)
    if guarded:
        archives.insert(1, (layout.GUARDS_NAME, bytes(layout.guards_size(len(archives) + 1))))
        archives[1] = (layout.GUARDS_NAME, layout.guards_record(image, unloader, archives))
    records, data = b"", b""
    for name, blob in archives:
        records += struct.pack("<II", len(data), len(blob)) + name.encode() + b"\0"
        data += blob
    word = b"KIR2" if guarded else b"KIR1" if record else b"\0" * 4
    head = image + unloader + word + struct.pack("<I", len(archives)) + records
    stream = head + data
    size = max(len(head), -(-len(stream) // volumes))
    while -(-len(stream) // size) > volumes:
        size += 1
    assert -(-len(stream) // size) == volumes, "payload too small for the volumes"
    if record:
        sealed = layout.integrity_record(stream, offset, archives, volumes, size)
        stream = stream[:len(head)] + sealed + stream[len(head) + len(sealed):]
    paths = []
    for n in range(volumes):
        name = "%s-%03d.%s" % (base, n, "exe" if n == 0 else "bin")
        paths.append(os.path.join(directory, name))
        write(paths[-1], stream[n * size:(n + 1) * size])
    return paths[0], offset


def noise(n, seed=1):
    return random.Random(seed).randbytes(n)


class Run:
    """One bootstrap run under testhelper; the setup stand-in reports into
    self.report and waits for self.release."""

    def __init__(self, scenario, process, events, stderr, report, release):
        self.scenario, self.process = scenario, process
        self.events_path, self.stderr_path = events, stderr
        self.report_path, self.release_path = report, release

    def wait_report(self, timeout=60):
        """The stand-in's report once it is complete, or None when setup
        never started (the bootstrap ended first)."""
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(self.report_path):
                text = read(self.report_path, "r")
                if "end=1" in text:
                    return parse_report(text)
            if self.process.poll() is not None:
                time.sleep(0.5)
                if not os.path.exists(self.report_path):
                    return None
            time.sleep(0.05)
        raise AssertionError("setup did not report within %ds" % timeout)

    def end_setup(self):
        write(self.release_path, b"")

    def wait(self, timeout=90):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("the run did not end within %ds" % timeout)
        return self.events()

    def events(self):
        out = []
        if os.path.exists(self.events_path):
            for line in read(self.events_path, "r").splitlines():
                if line.strip():
                    out.append(json.loads(line))
        return out

    def relay(self, function):
        """Argument lists of every relayed call of function (e.g.
        "user32.ExitWindowsEx"), in call order."""
        calls = []
        pattern = re.compile(r"Call %s\((.*)\) ret=" % re.escape(function), re.IGNORECASE)
        for line in read(self.stderr_path).decode("latin-1").splitlines():
            m = pattern.search(line)
            if m:
                calls.append(m.group(1).replace("\\\\", "\\"))
        return calls


def relay_sequence(run, functions):
    """(function, arguments) of every relayed call of the functions, in order."""
    names = "|".join(re.escape(f) for f in functions)
    pattern = re.compile(r"Call (%s)\((.*)\) ret=" % names, re.IGNORECASE)
    calls = []
    for line in read(run.stderr_path).decode("latin-1").splitlines():
        m = pattern.search(line)
        if m:
            calls.append((m.group(1).lower(), m.group(2).replace("\\\\", "\\")))
    return calls


def relay_calls(path, functions, start=0):
    """(thread, function, arguments, return value) of every relayed call of
    the functions (names as the trace writes them, "KERNEL32.DeleteFileA") in
    the trace at path from byte offset start on, in call order; each call is
    paired with the return on its own thread. Other text may stand in front
    of a line (the overwrite query on the standard error)."""
    names = "|".join(re.escape(f) for f in functions)
    line_re = re.compile(r"([0-9a-f]{4}):(Call|Ret)\s+(%s)\((.*?)\)(?: ret=| retval=([0-9a-f]+))" % names,
                         re.IGNORECASE)
    open_calls, calls = {}, []
    for line in read(path)[start:].decode("latin-1").splitlines():
        m = line_re.search(line)
        if not m:
            continue
        thread, kind, function, arguments, value = m.groups()
        if kind == "Call":
            open_calls.setdefault(thread, []).append(len(calls))
            calls.append([thread, function, arguments.replace("\\\\", "\\"), None])
        elif open_calls.get(thread):
            calls[open_calls[thread].pop()][3] = int(value, 16)
    return [tuple(c) for c in calls]


def relay_results(run, function):
    """(arguments, return value) of every relayed call of function, in call
    order (relay_calls)."""
    return [(arguments, value) for _, _, arguments, value in relay_calls(run.stderr_path, [function])]


def parse_report(text):
    report = {"file": {}}
    for line in text.splitlines():
        key, _, value = line.partition("=")
        if key == "file":
            name, _, size = value.rpartition(" ")
            report["file"][name] = int(size)
        elif key in ("setup.ini", "zel.ini"):
            report[key] = None if value == "<missing>" else bytes.fromhex(value)
        else:
            report[key] = value
    return report


def copy_prefix(source, target):
    """Copies the shared prefix. Other tests run in it meanwhile, so a file can
    vanish during the copy; that is harmless as long as the registry and the
    Windows directory came along."""
    proc = subprocess.run(["cp", "-a", source, target], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        needed = ["system.reg", "user.reg", "userdef.reg", os.path.join("drive_c", "windows", "system32")]
        missing = [n for n in needed if not os.path.exists(os.path.join(target, n))]
        if missing:
            raise RuntimeError("the prefix copy lacks %s:\n%s" % (missing, proc.stderr.decode("utf-8", "replace")))


class Scenario:
    counter = 0

    def __init__(self, name, private_prefix=False, relay=None):
        self.env = bench_env()
        # Short paths: the work directory's files, and the longer bases that
        # some tests make inside TMP, stay well within 259 characters.
        base = os.path.join(tempfile.gettempdir(), "kes-install")
        os.makedirs(base, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix=name + "-", dir=base)
        self.name = name
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.tmp)
        self.workdir = os.path.join(self.tmp, "sv1.tmp")
        self.private = private_prefix
        if private_prefix:
            prefix = os.path.join(self.root, "prefix")
            copy_prefix(self.env["WINEPREFIX"], prefix)
            self.env["WINEPREFIX"] = prefix
        self.prefix = self.env["WINEPREFIX"]
        if relay:
            assert private_prefix, "the relay setting belongs to a private prefix"
            self.reg_add(r"HKCU\Software\Wine\Debug", "RelayInclude", ";".join(relay))
        self.relay = bool(relay)

    def close_prefix(self):
        """Ends the private prefix's programs and its server."""
        if self.private:
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            time.sleep(0.5)

    def close(self, keep=False):
        self.close_prefix()
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        self.close(keep=kind is not None)
        if kind is not None:
            print("scenario files kept in", self.root)

    def wine(self, *args):
        return subprocess.run(["wine"] + list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)

    def reg_add(self, key, name, value):
        self.wine("reg", "add", key, "/v", name, "/d", value, "/f")

    def set_version(self, exe_name, version):
        self.reg_add(r"HKCU\Software\Wine\AppDefaults" + "\\" + exe_name, "Version", version)

    def unique(self, stem):
        Scenario.counter += 1
        return "%s%d%d" % (stem, os.getpid() % 100000, Scenario.counter)

    # ------------------------------------------------------------ the product

    def appdata(self):
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in sorted(os.listdir(users)):
            path = os.path.join(users, user, "AppData", "Roaming")
            if user != "Public" and os.path.isdir(path):
                return path
        raise AssertionError("no application-data folder in the prefix")

    def registry_path(self):
        return os.path.join(self.appdata(), "kestrava.ini")

    def install_product(self, files, key="6.0", kesinfo=None, registry=None):
        """A product root below the scenario with program/ holding files
        (relative name -> bytes); returns the root's host path."""
        root = os.path.join(self.root, "Kes Product")
        os.makedirs(os.path.join(root, "program"), exist_ok=True)
        for name, data in files.items():
            write(os.path.join(root, "program", name), data)
        if kesinfo is not None:
            write(os.path.join(root, "kesinfo.inf"), kesinfo)
        if registry is None:
            registry = "[Versions]\n%s=%s\n" % (key, self.url(root))
        write(self.registry_path(), registry)
        return root

    def url(self, path):
        return "file:///" + win(path).replace("\\", "/").replace(" ", "%20")

    def wait_locked(self, path, timeout=30):
        """Waits until another program holds path open for no one else."""
        end = time.time() + timeout
        while time.time() < end:
            probe = subprocess.run(
                ["wine", "cmd", "/c", "type", win(path)], env=self.env, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if probe.returncode != 0:
                return
            time.sleep(0.3)
        raise AssertionError("%s was never locked" % path)

    def remove_registry(self):
        if os.path.exists(self.registry_path()):
            os.remove(self.registry_path())

    # ------------------------------------------------------------ running

    def start_windows_path(self, program, args="", **kw):
        """start() for a program given by its Windows path."""
        return self.start(None, args, program=program, **kw)

    def start(self, exe, args="", env=None, hold_setup=True, timeout_ms=60000, cwd=None,
              shutdown=None, program=None, helper_options=()):
        n = Scenario.counter = Scenario.counter + 1
        events = os.path.join(self.root, "events-%d.jsonl" % n)
        stderr = os.path.join(self.root, "stderr-%d.txt" % n)
        report = os.path.join(self.root, "report-%d.txt" % n)
        release = os.path.join(self.root, "release-%d" % n)
        command = ["wine", os.path.join(BIN, "testhelper.exe"), "--out", win(events),
                   "--timeout", str(timeout_ms)]
        variables = {"TMP": win(self.tmp), "KES_SETUP_REPORT": win(report),
                     "KES_SETUP_RELEASE": win(release)}
        if shutdown is not None:
            variables["KES_SETUP_SHUTDOWN"] = shutdown.hex()
        variables.update(env or {})
        for name, value in variables.items():
            command += ["--env", "%s=%s" % (name, value)]
        if hold_setup:
            command += ["--hold", win(self.workdir) + "\\setup.exe", "--release-on", win(release)]
        if cwd:
            command += ["--cwd", win(cwd)]
        command += list(helper_options)
        command += ["--raw-args", args, "--", program or win(exe)]
        env = dict(self.env)
        if self.relay:
            env["WINEDEBUG"] = "+relay"
        with open(stderr, "wb") as err:
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err)
        return Run(self, process, events, stderr, report, release)

    def run_to_end(self, exe, args="", **kw):
        """Runs the bootstrap; when setup starts, ends it at once. Returns
        (report or None, events, run)."""
        run = self.start(exe, args, **kw)
        report = run.wait_report()
        run.end_setup()
        return report, run.wait(), run


def boxes(events):
    return [e for e in events if e["event"] == "msgbox"]


def exit_code(events):
    codes = [e["code"] for e in events if e["event"] == "exit"]
    return codes[-1] if codes else None


def extract_cleanly(test, s, exe):
    """Runs exe -extract into the new folder "extracted" of the scenario's
    root and checks that the run ended with 0 and showed no box; returns the
    folder."""
    target = os.path.join(s.root, "extracted")
    os.mkdir(target)
    events = s.start(exe, "-extract " + win(target), hold_setup=False).wait()
    test.assertEqual(0, exit_code(events))
    test.assertEqual([], boxes(events))
    return target


def loose_patch(s, archives, manifest="6.0\nx.dll\n", unloader=None):
    """A loose-mode medium: the bootstrap (under a name of its own) with its
    f0_ archives ((zip name, entries) pairs) and patch.inf beside it.
    Returns the bootstrap's path."""
    medium = os.path.join(s.root, "medium")
    os.makedirs(medium, exist_ok=True)
    exe = os.path.join(medium, s.unique("patch") + ".exe")
    write(exe, loose_bootstrap(unloader))
    for name, entries in archives:
        make_zip(os.path.join(medium, name), entries)
    if manifest is not None:
        write(os.path.join(medium, "patch.inf"), manifest)
    return exe


def standard_archives():
    return [("f0_runtime.zip", [("kor1.dll", runtime_dll())]),
            ("f0_main.zip", [("readme.txt", b"read me"), ("setup.exe", setup_exe())])]
