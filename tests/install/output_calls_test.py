"""What unpacking costs the system per file, read from a relay trace of a
whole run: a new file is made by one CreateFileA that is also its existence
check (no directory search beforehand), a new directory by one
CreateDirectoryA and nothing more for the later files in it, and each file's time is set through the handle that wrote
it, which is then closed; a file that the installed product put into the
work directory before is looked up and replaced."""

import re
import unittest

import kesrun
from kesrun import Scenario, loose_patch

CREATE_NEW, CREATE_ALWAYS = 1, 2
NEW_FILES = ["file%02d.txt" % i for i in range(12)] + ["sub\\deep\\a.txt", "sub\\deep\\b.txt", "sub\\c.txt"]
# Entries whose directories alternate: each directory is still made once.
NEW_FILES += ["left\\1.txt", "right\\1.txt", "left\\2.txt", "right\\2.txt", "sub\\d.txt"]
CALLS = ["KERNEL32.CreateFileA", "KERNEL32.FindFirstFileA", "KERNEL32.GetFileAttributesA",
         "KERNEL32.CreateDirectoryA", "KERNEL32.SetFileTime", "KERNEL32.CloseHandle"]


def trace(path):
    """(function, arguments, return value) of the relayed calls of the
    bootstrap's thread that unpacks, in order."""
    calls = kesrun.relay_calls(path, CALLS)
    unpacking = [c[0] for c in calls if c[1] == "KERNEL32.CreateFileA" and '"file00.txt"' in c[2]]
    return [(f, a, v) for t, f, a, v in calls if unpacking and t == unpacking[0]]


def named(arguments):
    m = re.match(r'[0-9a-f]+ "(.*?)"', arguments)
    return m.group(1) if m else None


class OutputCalls(unittest.TestCase):
    def test_each_file_costs_one_open_and_its_time_goes_through_that_handle(self):
        entries = [(name.replace("\\", "/"), b"unpacked %s\n" % name.encode() * 40) for name in NEW_FILES]
        entries.append(("shared.dll", b"from the payload"))
        with Scenario("output-calls", private_prefix=True, relay=CALLS) as s:
            s.install_product({"shared.dll": b"installed shared"})
            exe = loose_patch(s, [("f0_main.zip", entries + [("setup.exe", kesrun.setup_exe())]),
                                  ("f0_runtime.zip", [("kor1.dll", kesrun.runtime_dll())])],
                              manifest="6.0\nshared.dll\n")
            run = s.start(exe)
            report = run.wait_report()
            self.assertIsNotNone(report, "setup was never started")
            self.assertEqual(len(b"from the payload"), report["file"]["shared.dll"])
            run.end_setup()
            self.assertEqual(0, kesrun.exit_code(run.wait()))
            calls = trace(run.stderr_path)

        self.assertTrue(calls, "no trace of the unpacking")
        opens = {}
        for i, (function, arguments, value) in enumerate(calls):
            name = named(arguments)
            if name in NEW_FILES:
                self.assertEqual("KERNEL32.CreateFileA", function, "%s: %s" % (name, function))
                self.assertNotIn(name, opens, "%s was opened twice" % name)
                self.assertEqual(CREATE_NEW, int(arguments.split(",")[4], 16), arguments)
                opens[name] = i
        self.assertEqual(sorted(NEW_FILES), sorted(opens))
        # A new directory is made before anything looks it up, and neither made
        # nor looked up again once made.
        for directory in ("sub", "sub\\deep", "left", "right"):
            made = [(f, v) for f, a, v in calls if named(a) == directory]
            self.assertEqual([("KERNEL32.CreateDirectoryA", 1)], made, directory)
        for name, at in opens.items():
            rest = [(f, a) for f, a, _ in calls[at + 1:]]
            handle = "%08x" % calls[at][2]
            time_set = [i for i, (f, a) in enumerate(rest) if f == "KERNEL32.SetFileTime"]
            closed = [i for i, (f, a) in enumerate(rest) if f == "KERNEL32.CloseHandle"]
            self.assertTrue(time_set and closed, name)
            self.assertTrue(rest[time_set[0]][1].startswith(handle), "%s: time not set on its handle" % name)
            self.assertTrue(rest[closed[0]][1].startswith(handle), name)
            self.assertLess(time_set[0], closed[0], name)
        # The file that was there already: the new-file open fails, then it is
        # looked up and replaced.
        shared = [(f, named(a), a) for f, a, _ in calls if named(a) == "shared.dll"]
        self.assertEqual("KERNEL32.CreateFileA", shared[0][0])
        self.assertIn("KERNEL32.FindFirstFileA", [f for f, _, _ in shared])
        self.assertEqual(CREATE_ALWAYS, int(shared[-1][2].split(",")[4], 16), shared)


if __name__ == "__main__":
    unittest.main(verbosity=2)
