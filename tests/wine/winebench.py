"""The Wine bench for scenario tests.

Scenario tests are unittest.TestCase classes (usually derived from BenchTest)
in a script that ctest starts with `python3 script.py` inside the "wine"
fixture. The fixture has already started a prefix, a virtual display and a
wineserver, and written their settings to $KES_WINE_DIR/env; importing this
module exports them.

    import winebench

    class SplashWindow(winebench.BenchTest):
        def test_window_is_centred(self):
            exe = winebench.copy_program(winebench.bin_path("bootstrap.exe"),
                                         self.scratch, "splash1.exe")
            result = winebench.run(exe, version="win95", timeout=20)
            ...

    if __name__ == "__main__":
        winebench.main()

run() starts the program through testhelper.exe and returns a RunResult with
everything the helper reported. Paths given to run() (program, cwd, hold,
release_on) may be Unix paths or Windows paths; program arguments are passed
as they are, so convert them with win_path() where the program expects a
Windows path.
"""

import contextlib
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

WINE_DIR = os.environ.get("KES_WINE_DIR", "")
BUILD = os.environ.get("KES_BUILD", "")
BIN = os.environ.get("KES_BIN", os.path.join(BUILD, "bin") if BUILD else "")
SOURCE = os.environ.get("KES_SOURCE", "")


def _load_env(wine_dir):
    """Exports the bench's variables (lines of the form export NAME="VALUE")."""
    path = os.path.join(wine_dir, "env")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'\s*export\s+([A-Za-z_][A-Za-z0-9_]*)="(.*)"\s*$', line)
            if m:
                os.environ[m.group(1)] = m.group(2)


if WINE_DIR and os.path.exists(os.path.join(WINE_DIR, "env")):
    _load_env(WINE_DIR)


def _require_bench():
    if not WINE_DIR or "WINEPREFIX" not in os.environ:
        raise RuntimeError("the Wine bench is not running (start the test through ctest --preset win32)")


def bin_path(name):
    """A file of the build's bin directory."""
    return os.path.join(BIN, name)


HELPER = bin_path("testhelper.exe")

# ------------------------------------------------------------------ paths


def win_path(unix_path):
    """The Windows path (Z:\\...) of a Unix path."""
    p = os.path.abspath(unix_path)
    return "Z:" + p.replace("/", "\\")


to_windows = win_path  # the same, under the name some scenario tests use


def _drive_target(letter):
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", letter.lower() + ":")
    if not os.path.lexists(link):
        return None
    target = os.readlink(link) if os.path.islink(link) else link
    if not os.path.isabs(target):
        target = os.path.normpath(os.path.join(os.path.dirname(link), target))
    return target


def unix_path(windows_path):
    """The Unix path of a Windows path on a drive of the prefix (Z:\\x, C:\\x, ...)."""
    m = re.match(r"^([A-Za-z]):(.*)$", windows_path)
    if not m:
        raise ValueError("not a path with a drive letter: %r" % windows_path)
    target = _drive_target(m.group(1))
    if target is None:
        raise ValueError("drive %s: is not mapped" % m.group(1))
    rest = m.group(2).replace("\\", "/").lstrip("/")
    return os.path.join(target, rest) if rest else target


def _as_windows(path):
    """A path for the Windows side: Unix paths are converted, others kept."""
    if path is None:
        return None
    return win_path(path) if path.startswith("/") else path


def map_drive(letter, unix_dir):
    """Maps drive LETTER: to a Unix directory (tests doing this use LOCKS drives)."""
    _require_bench()
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", letter.lower() + ":")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.path.abspath(unix_dir), link)


def unmap_drive(letter):
    """Removes the mapping of drive LETTER:."""
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", letter.lower() + ":")
    if os.path.lexists(link):
        os.remove(link)


def scratch_dir(name):
    """An empty directory for one test, under the build's wine/scratch directory."""
    safe = re.sub(r"[^A-Za-z0-9_.-]", "_", name)
    base = os.path.join(WINE_DIR or os.path.join(BUILD, "wine"), "scratch")
    path = os.path.join(base, safe)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def copy_program(src, directory, name):
    """Copies a program to DIRECTORY under NAME (.exe added when missing) and
    returns the copy's path. Give every test its own name: the Windows version
    that run() sets is kept per program name."""
    if not name.lower().endswith(".exe"):
        name += ".exe"
    os.makedirs(directory, exist_ok=True)
    dst = os.path.join(directory, name)
    shutil.copyfile(src, dst)
    os.chmod(dst, 0o755)
    return dst


# ------------------------------------------------------------------ wine


def wine(args, timeout=60, check=True):
    """Runs `wine ARGS...` with the bench's settings; returns the CompletedProcess.
    Output goes to files, never to pipes that a lingering process could hold."""
    _require_bench()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(["wine"] + list(args), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=timeout)
        out.seek(0)
        err.seek(0)
        proc.stdout = out.read().decode("utf-8", "replace")
        proc.stderr = err.read().decode("utf-8", "replace")
    if check and proc.returncode != 0:
        raise RuntimeError("wine %s failed (%d): %s" % (" ".join(args), proc.returncode, proc.stderr[-2000:]))
    return proc


def set_version(program_name, version):
    """Makes Wine report VERSION (win95, win98, nt351, nt40, win2k, winxp, ...)
    to the program named PROGRAM_NAME (a file name such as test1.exe)."""
    key = "HKCU\\Software\\Wine\\AppDefaults\\" + os.path.basename(program_name)
    wine(["reg", "add", key, "/v", "Version", "/d", version, "/f"])


def reg_add(key, name, value, kind="REG_SZ"):
    """Writes one registry value in the bench's prefix."""
    wine(["reg", "add", key, "/v", name, "/t", kind, "/d", str(value), "/f"])


def screenshot(path, rect=None):
    """Saves a PNG of the bench's display; RECT [left, top, right, bottom]
    crops it to that part of the screen."""
    _require_bench()
    cmd = ["import", "-display", os.environ["DISPLAY"], "-window", "root"]
    if rect:
        left, top, right, bottom = rect
        cmd += ["-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage"]
    cmd.append(path)
    subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   check=True, timeout=30)
    return path


def to_png(src, dst):
    """Converts a picture (such as a BMP that run(capture=...) saved) to PNG."""
    subprocess.run(["convert", src, "png:" + dst], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, check=True, timeout=30)
    return dst


@contextlib.contextmanager
def file_size_limit(size):
    """Programs started meanwhile write no file beyond SIZE bytes: a write that
    would fails as it does on a full drive. The limit's signal is blocked, so
    that it ends the write and not the program. The bench's server, already
    running, keeps its own limits; so does this process once the block ends."""
    old = resource.getrlimit(resource.RLIMIT_FSIZE)
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGXFSZ])
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, old[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, old)
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)


# ------------------------------------------------------------------ runs


class RunResult:
    """What testhelper.exe reported of one run.

    events      every event in order (dicts; see testhelper.cpp)
    exit_code   the program's exit code as a signed number (None if it never ran)
    timed_out   True when the program was killed at the timeout
    msgboxes    the message box events, in the order the boxes appeared
    helper_rc   testhelper's own exit code; stderr: Wine's and the helper's messages
    """

    def __init__(self, events, helper_rc, stderr):
        self.events = events
        self.helper_rc = helper_rc
        self.stderr = stderr
        self.timed_out = any(e["event"] == "timeout" for e in events)
        exits = [e for e in events if e["event"] == "exit"]
        self.exit_code = exits[-1]["code"] if exits else None
        self.msgboxes = [e for e in events if e["event"] == "msgbox"]
        screens = [e for e in events if e["event"] == "screen"]
        self.screen = (screens[0]["cx"], screens[0]["cy"]) if screens else None

    def __iter__(self):
        """Iterating a result goes through its events."""
        return iter(self.events)

    def __len__(self):
        return len(self.events)

    def of(self, kind):
        """Every event of one kind ("window", "held", "released", ...)."""
        return [e for e in self.events if e["event"] == kind]

    def windows(self, class_=None, visible=None):
        """Window events (one per appearance or change), optionally of one
        class and/or one visibility."""
        return [e for e in self.of("window")
                if (class_ is None or e["class"] == class_) and (visible is None or e["visible"] == visible)]

    def window(self, class_, visible=True):
        """The first state of a window of CLASS with that visibility; fails when there is none."""
        found = self.windows(class_, visible)
        if not found:
            raise AssertionError("no %s window of class %r in:\n%s" % (
                "visible" if visible else "invisible", class_, self.describe()))
        return found[0]

    def pixels(self, class_=None):
        """Pixel events: colours of the sampled points, whenever they changed."""
        return [e for e in self.of("pixels") if class_ is None or e["class"] == class_]

    def describe(self):
        """The events as text, for failure messages."""
        return "\n".join(json.dumps(e) for e in self.events) + ("\n[stderr]\n" + self.stderr[-3000:]
                                                                if self.stderr.strip() else "")


def run(program, args=(), env=None, unset=(), version=None, cwd=None, timeout=60, hold=(), release_on=None,
        release_after=None, pixels=None, press=True, press_delay=0, raw_args=None, wait_descendants=False, show=None, on_event=None,
        capture=None, helper_options=()):
    """Runs PROGRAM under Wine through testhelper.exe and returns a RunResult.

    args         the program's arguments, each quoted as the runtime expects;
                 a string instead of a list is taken as raw_args
    raw_args     instead of args: the text behind the program name, exactly
    env, unset   variables to set ({name: value}) and to remove
    version      the Windows version Wine reports to the program (set_version)
    cwd          the program's current directory
    timeout      seconds until the program is killed (result.timed_out)
    hold         files to hold open without delete sharing as soon as they exist
                 (wildcards allowed in every component)
    release_on   a file whose appearance releases every held file
    release_after  seconds after the first hold when every held file is released
    pixels       {class: [(x, y), ...]}: client points to sample
    press        press the first button of every message box
    press_delay  seconds to leave each box on screen before pressing it
    wait_descendants  after the program ends, wait for the processes it started
    show         the show command handed to the program (default SW_SHOWNORMAL)
    on_event     called with each event while the program runs (for example
                 to take a screenshot when a window appears)
    capture      {class: path}: keep a picture of that window as it last looked
                 on screen, as a BMP file at path (see to_png)
    helper_options  further testhelper options, as they are (a list)
    """
    _require_bench()
    if isinstance(args, str):
        if raw_args is not None:
            raise ValueError("give either args or raw_args")
        args, raw_args = (), args
    if version:
        set_version(os.path.basename(program), version)
    if not os.path.exists(HELPER):
        raise RuntimeError("%s is missing (build the win32 preset)" % HELPER)
    with tempfile.TemporaryDirectory(prefix="run-", dir=WINE_DIR) as tmp:
        out = os.path.join(tmp, "events.jsonl")
        cmd = [HELPER, "--out", win_path(out), "--timeout", str(int(timeout * 1000))]
        for name, value in (env or {}).items():
            cmd += ["--env", "%s=%s" % (name, value)]
        for name in unset:
            cmd += ["--unset", name]
        if cwd:
            cmd += ["--cwd", _as_windows(cwd)]
        for path in hold:
            cmd += ["--hold", _as_windows(path)]
        if release_on:
            cmd += ["--release-on", _as_windows(release_on)]
        if release_after:
            cmd += ["--release-after", str(int(release_after * 1000))]
        for cls, points in (pixels or {}).items():
            cmd += ["--pixels", "%s:%s" % (cls, ";".join("%d,%d" % (x, y) for x, y in points))]
        if not press:
            cmd.append("--no-press")
        if press_delay:
            cmd += ["--press-delay", str(int(press_delay * 1000))]
        if wait_descendants:
            cmd.append("--wait-descendants")
        if show is not None:
            cmd += ["--show", str(show)]
        for cls, path in (capture or {}).items():
            cmd += ["--capture", "%s:%s" % (cls, _as_windows(path))]
        cmd += list(helper_options)
        if raw_args is not None:
            if args:
                raise ValueError("give either args or raw_args")
            cmd += ["--raw-args", raw_args]
        cmd += ["--", _as_windows(program)] + list(args)
        if on_event is None:
            try:
                proc = wine(cmd, timeout=timeout + 60, check=False)
            except subprocess.TimeoutExpired:
                raise RuntimeError("testhelper did not end (program %s)" % program)
            rc, stderr = proc.returncode, proc.stderr
            events = _read_events(out)
        else:
            rc, stderr, events = _follow(cmd, out, timeout + 60, on_event)
    result = RunResult(events, rc, stderr)
    if result.exit_code is None:
        raise RuntimeError("testhelper could not run %s (rc %d):\n%s" % (program, proc.returncode,
                                                                          result.describe()))
    return result


def _read_events(path):
    events = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    events.append(json.loads(line))
    return events


def _follow(cmd, out, limit, on_event):
    """Runs the helper and hands each complete event line to ON_EVENT as it
    is written."""
    import time
    events = []
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(["wine"] + cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + limit
        pending = b""
        pos = 0
        try:
            while True:
                ended = proc.poll() is not None
                if os.path.exists(out):
                    with open(out, "rb") as f:
                        f.seek(pos)
                        chunk = f.read()
                    pos += len(chunk)
                    pending += chunk
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        if line.strip():
                            event = json.loads(line.decode("utf-8"))
                            events.append(event)
                            on_event(event)
                if ended:
                    break
                if time.monotonic() > deadline:
                    raise RuntimeError("testhelper did not end (%s)" % cmd[-1])
                time.sleep(0.02)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        err.seek(0)
        return proc.returncode, err.read().decode("utf-8", "replace"), events


class PrivateBench:
    """A bench of its own (prefix, display, wineserver) for the runs inside
    the with-block. For programs that must not share the prefix, above all
    those that end the session: ExitWindowsEx under Wine closes the windows
    of every program in the prefix, the other tests' programs included.

        with winebench.PrivateBench(self.scratch):
            result = winebench.run(exe, ...)

    Starting one takes about ten seconds."""

    _VARS = ("WINEPREFIX", "DISPLAY", "WINEDEBUG", "WINEDLLOVERRIDES")

    def __init__(self, directory):
        self.dir = os.path.join(os.path.abspath(directory), "private-bench")
        self.saved = None

    def __enter__(self):
        _require_bench()
        here = os.path.dirname(os.path.abspath(__file__))
        self.saved = {name: os.environ.get(name) for name in self._VARS}
        with tempfile.TemporaryFile() as log:
            proc = subprocess.run([os.path.join(here, "wine-start.sh"), self.dir, HELPER], stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=subprocess.STDOUT, timeout=240)
            log.seek(0)
            if proc.returncode != 0:
                raise RuntimeError("the private bench did not start:\n" + log.read().decode("utf-8", "replace"))
        _load_env(self.dir)
        return self

    def __exit__(self, *exc):
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([os.path.join(here, "wine-stop.sh"), self.dir], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        return False


# ------------------------------------------------------------------ tests


class BenchTest(unittest.TestCase):
    """Base of scenario tests: self.scratch is an empty directory of this test
    (named after the test), and self.program(src, name) copies a program there
    under a name unique to the test."""

    def setUp(self):
        _require_bench()
        self.scratch = scratch_dir(self.id())

    def program(self, src, name):
        return copy_program(src, self.scratch, name)


def main():
    """Runs the unittest classes of the calling script; the exit code is
    nonzero when a test failed."""
    unittest.main(module="__main__", verbosity=2)
