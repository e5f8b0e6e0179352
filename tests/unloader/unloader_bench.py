"""Shared steps of the unloader scenarios: scratch folders, list files, and one
run of the real unloader under the Wine bench, watched by the test helper."""
import os
import shutil
import tempfile
import threading
import time

import winebench

BIN = os.environ["KES_BIN"]
UNLOADER = os.path.join(BIN, "unloader.exe")
BUILD = os.environ["KES_BUILD"]


def scratch(name):
    """A fresh folder of this scenario in the build tree."""
    root = os.path.join(BUILD, "scratch", "unloader", name)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    return root


def win(path):
    """The Windows name of a folder or file of the scratch tree."""
    return winebench.to_windows(path)


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_list(path, names, end=b"\r\n"):
    """A list file naming NAMES (bytes or text), each followed by END."""
    data = b"".join((n if isinstance(n, bytes) else n.encode("latin-1")) + end for n in names)
    write(path, data)


class Run:
    """One finished run: its events, its exit code and how long it took."""

    def __init__(self, events, seconds):
        self.events = events
        self.seconds = seconds
        exits = [e for e in events if e.get("event") == "exit"]
        self.code = exits[-1]["code"] if exits else None
        self.timed_out = any(e.get("event") == "timeout" for e in events)

    def windows(self):
        return [e for e in self.events if e.get("event") == "window"]


def run(args, cwd=None, hold=(), release_on=None, timeout=60):
    """Runs the unloader with ARGS (a list of arguments, or a string that is
    used as the raw argument text) and waits for its end."""
    options = []
    for path in hold:
        options += ["--hold", win(path)]
    if release_on:
        options += ["--release-on", win(release_on)]
    start = time.monotonic()
    events = winebench.run(UNLOADER, args, cwd=cwd, timeout=timeout, helper_options=options)
    return Run(events, time.monotonic() - start)


def run_all(cases):
    """Runs callables side by side (each run mostly waits) and returns their
    results in order; an exception in any of them is raised again here."""
    results = [None] * len(cases)
    errors = []

    def one(i, case):
        try:
            results[i] = case()
        except BaseException as e:  # noqa: B902 - reported on the main thread
            errors.append(e)

    threads = [threading.Thread(target=one, args=(i, c)) for i, c in enumerate(cases)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def later(seconds, action):
    """Runs ACTION after SECONDS on a thread of its own."""
    timer = threading.Timer(seconds, action)
    timer.daemon = True
    timer.start()
    return timer


def exists(path):
    return os.path.lexists(path)
