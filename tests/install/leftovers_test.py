"""What runs that die leave behind: each installation run removes the work
directories of dead runs from the temporary base, and nothing else. Runs are
killed at moments a seeded random picks (the same every time), from the start
of the process to setup running; then one ordinary run must leave the base
empty. A run killed while its setup runs keeps that setup's files until it
ends."""

import os
import random
import signal
import subprocess
import time
import unittest

import kesrun
from kesrun import Scenario, win, write

VERSIONS = ("win98", "win2k")
KILLS = 20


def processes_mentioning_pid(pid, text):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return text.lower().encode() in f.read().lower()
    except OSError:
        return False


def processes_mentioning(text):
    """Unix pids of the processes whose command line holds text (any case)."""
    text = text.lower()
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("latin-1").lower()
        except OSError:
            continue
        if text in line:
            found.append(int(pid))
    return found


class Leftovers(unittest.TestCase):
    def patch(self, s, version):
        """A loose patch of setup and 3 MiB of stored noise in 12 files, so that a
        kill often falls into the unpacking."""
        entries = [("setup.exe", kesrun.setup_exe())]
        entries += [("data%02d.bin" % i, kesrun.noise(256 << 10, seed=i)) for i in range(12)]
        medium = os.path.join(s.root, "medium")
        exe = os.path.join(medium, s.unique("dies") + ".exe")
        write(exe, kesrun.loose_bootstrap(None))
        kesrun.make_zip(os.path.join(medium, "f0_main.zip"), entries, method=0)
        s.set_version(os.path.basename(exe), version)
        return exe

    def start_to_kill(self, s, exe, release, report):
        """The bootstrap under the test helper, its setup released by release."""
        run = s.start(exe, hold_setup=False, timeout_ms=120000,
                      env={"KES_SETUP_RELEASE": win(release), "KES_SETUP_REPORT": win(report)})
        run.report_path = report
        return run

    def kill(self, run, exe):
        """Kills the bootstrap alone (the Windows process behind wine), not what
        it started, as soon as it is there; the helper then reports its end."""
        name = os.path.basename(exe).lower()
        end = time.time() + 30
        while run.process.poll() is None and time.time() < end:
            pids = [p for p in processes_mentioning(name)
                    if p != os.getpid() and not processes_mentioning_pid(p, "testhelper")]
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if pids:
                break
            time.sleep(0.01)
        run.wait(150)  # the helper ends a stalled run itself by its own 120 s limit

    def end_setups(self, s, release, grace=5):
        """Releases the setups of killed runs and waits for them to end. A setup
        whose bootstrap was killed while starting it may stall under Wine for
        up to its own minute: after a grace it is ended as a user would end it."""
        write(release, b"")
        end = time.time() + grace
        while processes_mentioning(win(s.tmp)) and time.time() < end:
            time.sleep(0.1)
        for pid in processes_mentioning(win(s.tmp)):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        end = time.time() + 10
        while processes_mentioning(win(s.tmp)) and time.time() < end:
            time.sleep(0.1)
        self.assertEqual([], processes_mentioning(win(s.tmp)), "a setup of a killed run still runs")

    def ordinary_run(self, s, exe):
        report, events, _ = s.run_to_end(exe, hold_setup=False)
        self.assertIsNotNone(report, "setup was not started")
        self.assertEqual(0, kesrun.exit_code(events))

    def test_runs_killed_at_random_moments_are_removed_by_the_next_run(self):
        for version in VERSIONS:
            with self.subTest(version=version), Scenario("leftovers-" + version) as s:
                exe = self.patch(s, version)
                release = os.path.join(s.root, "release-killed")
                report = os.path.join(s.root, "report-killed")
                # The moment of a whole run, measured: kills fall from the start
                # of the process up to a little after setup has started.
                began = time.time()
                self.ordinary_run(s, exe)
                span = time.time() - began
                self.assertEqual([], os.listdir(s.tmp))
                moments = random.Random(18).sample(range(1000), KILLS)
                for moment in moments:
                    run = self.start_to_kill(s, exe, release, report)
                    time.sleep(span * moment / 1000.0)
                    self.kill(run, exe)
                self.end_setups(s, release)
                left = sorted(os.listdir(s.tmp))
                print("%s: %d kills over %.2f s left %s" % (version, KILLS, span, left))
                # The kills did leave something: work directories and the lock file.
                self.assertIn("__loader.tmp", left)
                self.assertTrue([n for n in left if n.startswith("sv")], left)
                self.ordinary_run(s, exe)
                self.assertEqual([], sorted(os.listdir(s.tmp)), "left after the ordinary run (%s before)" % left)

    def test_killed_run_whose_setup_runs_keeps_its_files_until_setup_ends(self):
        for version in VERSIONS:
            with self.subTest(version=version), Scenario("leftover-setup-" + version) as s:
                exe = self.patch(s, version)
                release = os.path.join(s.root, "release-killed")
                report = os.path.join(s.root, "report-killed")
                killed = self.start_to_kill(s, exe, release, report)
                end = time.time() + 60
                while not os.path.exists(report) and time.time() < end:
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(report), "setup of the first run was not started")
                self.kill(killed, exe)
                (workdir,) = [n for n in os.listdir(s.tmp) if n.startswith("sv")]
                files = sorted(os.listdir(os.path.join(s.tmp, workdir)))
                self.assertIn("setup.exe", files)
                # An ordinary run beside it: setup's directory stays whole.
                self.ordinary_run(s, exe)
                self.assertEqual([workdir], [n for n in os.listdir(s.tmp) if n.startswith("sv")])
                self.assertEqual(files, sorted(os.listdir(os.path.join(s.tmp, workdir))))
                # Once that setup has ended, the next run removes it.
                self.end_setups(s, release)
                self.ordinary_run(s, exe)
                self.assertEqual([], os.listdir(s.tmp))

    def test_runs_started_together_never_remove_each_others_directories(self):
        """Six runs started 0 to 100 ms apart in one base: each removes dead runs'
        directories as it starts, while the others unpack theirs (setup.exe, the
        first entry, is in place long before their setup starts): every run
        reaches its setup with its payload whole, and the base ends empty."""
        with Scenario("leftover-together") as s:
            exe = self.patch(s, "win2k")
            release = os.path.join(s.root, "release-together")
            runs = []
            for n in range(6):
                report = os.path.join(s.root, "report-together-%d" % n)
                runs.append((self.start_to_kill(s, exe, release, report), report))
                time.sleep(0.02 * n)
            for run, report in runs:
                got = run.wait_report(timeout=90)
                self.assertIsNotNone(got, "a run did not reach its setup: %s" % run.events())
                self.assertEqual(13, len(got["file"]) - 3, got["file"])  # setup.ini, zel.ini, the mark
            write(release, b"")
            for run, _ in runs:
                self.assertEqual(0, kesrun.exit_code(run.wait(60)))
            self.assertEqual([], os.listdir(s.tmp))

    def test_directories_that_are_no_dead_runs_are_left_alone(self):
        with Scenario("leftover-others") as s:
            exe = self.patch(s, "win2k")
            keep = {
                "sv5.tmp": {"a.txt": b"a"},                # no mark: a run may just have made it
                "svq.tmp": {"~1a": b""},                   # not a work directory's name
                "sv05.tmp": {"~1a": b""},                  # a leading zero: not one of ours
                "other.tmp": {"~1a": b""},
                "sv7.tmp": {"~xyz": b"", "b.txt": b"b"},   # no mark of ours
            }
            for name, files in keep.items():
                for file, data in files.items():
                    write(os.path.join(s.tmp, name, file), data)
            write(os.path.join(s.tmp, "sv8.tmp"), b"a file")
            write(os.path.join(s.tmp, "sv9.tmp", "~2b"), b"")  # a dead run's
            write(os.path.join(s.tmp, "sv9.tmp", "sub", "deep.txt"), b"deep")
            self.ordinary_run(s, exe)
            self.assertEqual(sorted(list(keep) + ["sv8.tmp"]), sorted(os.listdir(s.tmp)))
            for name, files in keep.items():
                self.assertEqual(sorted(files), sorted(os.listdir(os.path.join(s.tmp, name))), name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
