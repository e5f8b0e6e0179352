"""What setup's shutdown.me makes of the end of a run, on the NT platform
and on Windows 95 and 98: the ExitWindowsEx calls as the Wine relay trace
shows them, after the final cleanup, and none where nothing is asked for.
Under Wine the call ends the prefix's session, so the runs have a prefix
of their own."""

import os
import subprocess
import unittest

import kesrun
from kesrun import Scenario, loose_patch, standard_archives

LOGOFF, REBOOT = "00000000,00000000", "00000002,00000000"

# shutdown.me's bytes (None: no file) -> the call on NT, the call on 9x.
CASES = [
    (b"logout", LOGOFF, REBOOT),
    (b"logout\r\n", REBOOT, REBOOT),
    (b"", REBOOT, REBOOT),
    (None, None, None),
]
EXTRA_NT = [(b"LOGOUT", REBOOT), (b" logout", REBOOT), (b"logout\0junk", LOGOFF)]
NT = ("nt40", "win2k")
NINE_X = ("win95", "win98")


class Shutdown(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        relay = ["user32.ExitWindowsEx", "advapi32.OpenProcessToken",
                 "advapi32.AdjustTokenPrivileges", "kernel32.DeleteFileA",
                 "gdi32.AddFontResourceA", "gdi32.RemoveFontResourceA", "user32.PostMessageA"]
        cls.s = Scenario("shutdown", private_prefix=True, relay=relay)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def run_case(self, version, content):
        s = self.s
        for leftover in ("__loader.tmp",):
            path = os.path.join(s.tmp, leftover)
            if os.path.exists(path):
                os.remove(path)
        exe = loose_patch(s, standard_archives(), manifest=None)
        s.set_version(os.path.basename(exe), version)
        report, events, run = s.run_to_end(exe, shutdown=content)
        # Let whatever the call started in the prefix finish before the next run.
        subprocess.run(["wineserver", "-w"], env=s.env, timeout=120)
        self.assertIsNotNone(report, "setup was never started")
        self.assertFalse(os.path.exists(s.workdir))
        # A payload without fonts: no font call and no broadcast at all.
        self.assertEqual([], run.relay("gdi32.AddFontResourceA"))
        self.assertEqual([], run.relay("gdi32.RemoveFontResourceA"))
        self.assertEqual([], [c for c in run.relay("user32.PostMessageA")
                              if c.startswith("0000ffff,")])
        return kesrun.relay_sequence(run, ["user32.ExitWindowsEx", "advapi32.OpenProcessToken",
                                           "advapi32.AdjustTokenPrivileges",
                                           "kernel32.DeleteFileA"])

    def check(self, version, content, expected, nt):
        calls = self.run_case(version, content)
        exits = [a for f, a in calls if f == "user32.exitwindowsex"]
        label = "%s %r" % (version, content)
        if expected is None:
            self.assertEqual([], exits, label)
            self.assertEqual([], [f for f, a in calls if f.startswith("advapi32")], label)
            return
        self.assertEqual([expected], exits, label)
        names = [f for f, a in calls]
        lock = [i for i, (f, a) in enumerate(calls) if "__loader.tmp" in a.lower()]
        self.assertTrue(lock and lock[0] < names.index("user32.exitwindowsex"),
                        "the session ended before the cleanup: " + label)
        if nt:
            # The shutdown privilege is enabled first: one entry, SE_PRIVILEGE_ENABLED.
            self.assertIn("advapi32.openprocesstoken", names, label)
            adjust = names.index("advapi32.adjusttokenprivileges")
            self.assertLess(adjust, names.index("user32.exitwindowsex"), label)
        else:
            self.assertNotIn("advapi32.openprocesstoken", names, label)

    def test_nt_platform(self):
        for version in NT:
            for content, on_nt, _ in CASES:
                with self.subTest(version=version, content=content):
                    self.check(version, content, on_nt, True)
        for content, expected in EXTRA_NT:
            with self.subTest(version="win2k", content=content):
                self.check("win2k", content, expected, True)

    def test_windows_9x(self):
        for version in NINE_X:
            for content, _, on_9x in CASES:
                with self.subTest(version=version, content=content):
                    self.check(version, content, on_9x, False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
