"""The wait for setup, as whole runs of the bootstrap under Wine: while the
setup stand-in runs, its file cannot be deleted and the bootstrap keeps
trying; once it has ended, the bootstrap cleans up. A setup.exe or a work
directory that disappears while setup runs ends the wait as well, and a
directory of the same name that another run has made meanwhile is never
touched. Two bootstraps started together in the same temporary base both
reach setup, and the lock file goes with the last of them."""

import os
import shutil
import time
import unittest

import kesrun
from kesrun import Scenario, loose_patch, read, standard_archives, win, write


def wait_for(condition, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError("%s within %ds" % (what, timeout))


class Watch(unittest.TestCase):
    """Runs in a prefix of their own, traced: every DeleteFileA with its
    result, and the session end a shutdown.me could ask for."""

    @classmethod
    def setUpClass(cls):
        cls.s = Scenario("watch", private_prefix=True,
                         relay=["kernel32.DeleteFileA", "user32.ExitWindowsEx"])

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def setUp(self):
        s = self.s
        for name in os.listdir(s.tmp):
            path = os.path.join(s.tmp, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

    def start(self):
        """A run whose setup has started (its report is written); only the
        stand-in itself holds its file."""
        exe = loose_patch(self.s, standard_archives(), manifest=None)
        run = self.s.start(exe, hold_setup=False)
        self.assertIsNotNone(run.wait_report(), "setup was never started")
        return run

    def watch_deletes(self, run, start):
        """(result) of every DeleteFileA of setup.exe traced after offset start
        that has returned."""
        setup = ('"%s\\setup.exe"' % win(self.s.workdir)).lower()
        calls = kesrun.relay_calls(run.stderr_path, ["KERNEL32.DeleteFileA"], start)
        return [value for _, _, arguments, value in calls if setup in arguments.lower() and value is not None]

    def test_deletes_fail_while_setup_runs_and_its_end_is_seen_after(self):
        s = self.s
        run = self.start()
        begun = os.path.getsize(run.stderr_path)
        wait_for(lambda: len(self.watch_deletes(run, begun)) >= 5, 60,
                 "no five tries to delete setup.exe")
        # Setup still runs: every try failed, and nothing is cleaned up.
        tries = self.watch_deletes(run, begun)
        self.assertEqual([0] * len(tries), tries)
        self.assertIsNone(run.process.poll(), "the bootstrap ended while setup ran")
        for name in ("setup.exe", "setup.ini", "kor1.dll"):
            self.assertTrue(os.path.exists(os.path.join(s.workdir, name)), name)
        self.assertTrue(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))

        ended = os.path.getsize(run.stderr_path)
        run.end_setup()
        events = run.wait()
        self.assertEqual(0, kesrun.exit_code(events))
        self.assertEqual([], kesrun.boxes(events))
        # After setup's end the next try succeeds, and it is the last.
        after = self.watch_deletes(run, ended)
        self.assertTrue(after, "setup.exe was not deleted after setup ended")
        self.assertEqual(1, after[-1])
        self.assertEqual([0] * (len(after) - 1), after[:-1])
        deleted = [a for a, r in kesrun.relay_results(run, "kernel32.DeleteFileA") if r]
        lock = [i for i, a in enumerate(deleted) if a.lower().endswith('__loader.tmp"')]
        setup = [i for i, a in enumerate(deleted) if a.lower().endswith('sv1.tmp\\setup.exe"')]
        self.assertTrue(lock and setup and setup[-1] < lock[0], "the cleanup came before setup's end")
        self.assertFalse(os.path.exists(s.workdir))
        self.assertFalse(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))

    def test_setup_or_work_directory_gone_while_setup_runs_ends_the_wait(self):
        s = self.s
        other = {"setup.exe": kesrun.setup_exe(), "setup.ini": b"[other]\r\n", "font.ttf": b"f",
                 "shutdown.me": b"logout", "readme.txt": b"another run's"}

        def replace(workdir):
            # Another run's directory takes the name in one step, as when the
            # name became free and the other run made it again.
            made = os.path.join(s.root, "other")
            for name, data in other.items():
                write(os.path.join(made, name), data)
            os.rename(workdir, os.path.join(s.root, "moved"))
            os.rename(made, workdir)

        cases = [
            # what happens to the work directory, whether it is another run's
            ("setup.exe removed", lambda w: os.remove(os.path.join(w, "setup.exe")), False),
            ("work directory removed", lambda w: shutil.rmtree(w), False),
            ("work directory replaced", replace, True),
        ]
        for name, act, kept in cases:
            with self.subTest(name):
                self.setUp()
                shutil.rmtree(os.path.join(s.root, "moved"), ignore_errors=True)
                run = self.start()
                act(s.workdir)
                events = run.wait(60)  # setup itself still runs, never released
                self.assertEqual([], [e for e in events if e["event"] == "timeout"],
                                 "the bootstrap went on waiting")
                self.assertEqual(0, kesrun.exit_code(events))
                self.assertEqual([], kesrun.boxes(events))
                self.assertFalse(os.path.exists(os.path.join(s.tmp, "__loader.tmp")))
                if kept:
                    # Nothing of the other run's is deleted or acted on.
                    for other_name, data in other.items():
                        self.assertEqual(data, read(os.path.join(s.workdir, other_name)), other_name)
                    self.assertEqual([], run.relay("user32.ExitWindowsEx"))
                    deleted = [a.lower() for a, r in kesrun.relay_results(run, "kernel32.DeleteFileA")]
                    self.assertFalse([a for a in deleted if "sv1.tmp\\" in a and
                                      os.path.basename(a.strip('"')) in other], deleted)
                else:
                    # Emptied; the directory itself stays only while setup,
                    # still running, has it as its current directory.
                    left = os.listdir(s.workdir) if os.path.exists(s.workdir) else []
                    self.assertEqual([], left, "the work directory was not cleaned up")
                run.end_setup()


class TwoRuns(unittest.TestCase):
    def test_two_runs_started_together_in_one_base_both_reach_setup(self):
        with Scenario("watch-two") as s:
            exes = [loose_patch(s, standard_archives(), manifest=None) for _ in range(2)]
            runs = [s.start(exe, hold_setup=False) for exe in exes]
            reports = [run.wait_report() for run in runs]
            self.assertNotIn(None, reports, "a run did not reach setup")
            self.assertEqual({win(os.path.join(s.tmp, "sv1.tmp")), win(os.path.join(s.tmp, "sv2.tmp"))},
                             {r["cwd"] for r in reports})
            lock = os.path.join(s.tmp, "__loader.tmp")
            self.assertTrue(os.path.exists(lock))

            first, second = runs
            first.end_setup()
            self.assertEqual(0, kesrun.exit_code(first.wait()))
            # The other run still holds the lock file and its work directory.
            self.assertTrue(os.path.exists(lock), "the lock file went with the first run")
            self.assertIsNone(second.process.poll())
            later = reports[1]["cwd"].rsplit("\\", 1)[1]
            self.assertTrue(os.path.exists(os.path.join(s.tmp, later, "setup.exe")))

            second.end_setup()
            events = second.wait()
            self.assertEqual(0, kesrun.exit_code(events))
            self.assertEqual([], kesrun.boxes(first.events()) + kesrun.boxes(events))
            self.assertEqual([], os.listdir(s.tmp), "the runs left files in the temporary base")


if __name__ == "__main__":
    unittest.main(verbosity=2)
