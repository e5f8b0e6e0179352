"""Shared steps of the unloader scenarios: scratch folders, list files, and one
run of the real unloader under the Wine bench, watched by the test helper."""
import os
import threading

import winebench

UNLOADER = winebench.bin_path("unloader.exe")
WINDOW_CLASS = "UnloadLWClass"


def scratch(name):
    """A fresh folder of this scenario."""
    return winebench.scratch_dir("unloader_" + name)


def win(path):
    """The Windows name of a folder or file of the scratch tree."""
    return winebench.win_path(path)


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_list(path, names, end=b"\r\n"):
    """A list file naming NAMES (bytes or text), each followed by END."""
    data = b"".join((n if isinstance(n, bytes) else n.encode("latin-1")) + end for n in names)
    write(path, data)


class Run:
    """One finished run: what the test helper reported. Times are taken from
    the helper's own clock (the "t" of its events), so a slow start of the
    program on a busy machine does not count."""

    def __init__(self, result):
        self.result = result
        self.events = result.events
        self.code = result.exit_code
        self.timed_out = result.timed_out

    def windows(self):
        return self.result.windows()

    def at(self, kind):
        """Seconds on the helper's clock of the first event of KIND; for
        "window", the first sight of the unloader's window."""
        found = self.result.windows(WINDOW_CLASS) if kind == "window" else self.result.of(kind)
        if not found:
            raise AssertionError("no %s event in:\n%s" % (kind, self.describe()))
        return found[0]["t"] / 1000.0

    def lifetime(self):
        """From the start of the program to its end."""
        return self.at("exit") - self.at("started")

    def since_window(self):
        """From the window's creation, just before the timer is set, to the end."""
        return self.at("exit") - self.at("window")

    def describe(self):
        return self.result.describe()


def run(args, cwd=None, hold=(), release_on=None, timeout=60, on_event=None, program=UNLOADER, env=None, unset=()):
    """Runs the unloader and waits for its end. ARGS is a list of arguments,
    each quoted as usual, or a string: the exact text behind the program name.
    ENV and UNSET set and remove variables of its environment (=K: is the
    current directory of drive K: that it inherits)."""
    options = dict(cwd=cwd, hold=hold, release_on=release_on, timeout=timeout, on_event=on_event, env=env,
                   unset=unset)
    if isinstance(args, str):
        return Run(winebench.run(program, raw_args=args, **options))
    return Run(winebench.run(program, args, **options))


def assert_never_visible(test, run):
    """No window of the run was ever visible (every state the helper saw)."""
    for w in run.windows():
        test.assertFalse(w["visible"], run.describe())


def assert_ended_unseen(test, run):
    """The run ended by itself with exit code 0, and no window was ever visible."""
    test.assertEqual(run.code, 0, run.describe())
    test.assertFalse(run.timed_out, run.describe())
    assert_never_visible(test, run)


def assert_removed_as_expected(test, expect):
    """Every path of expect["gone"] was removed, every one of expect["kept"]
    is still there."""
    for path in expect.get("gone", []):
        test.assertFalse(exists(path), f"{path} was not removed")
    for path in expect.get("kept", []):
        test.assertTrue(exists(path), f"{path} was removed")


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


def run_cases(cases, root, start):
    """Runs every case of a table side by side, each in a folder of its own
    below ROOT: CASES maps a case's name to the function that fills its folder
    and returns what the case expects; START(expect, folder) runs the unloader
    for it. Returns {name: (expect, result)} in the table's order."""
    def one(name):
        folder = os.path.join(root, name)
        os.makedirs(folder)
        expect = cases[name](folder)
        return expect, start(expect, folder)

    names = list(cases)
    return dict(zip(names, run_all([lambda n=n: one(n) for n in names])))


def later(seconds, action):
    """Runs ACTION after SECONDS on a thread of its own."""
    timer = threading.Timer(seconds, action)
    timer.daemon = True
    timer.start()
    return timer


def exists(path):
    return os.path.lexists(path)
