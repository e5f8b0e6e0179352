"""Files that some program holds open: the unloader tries again every 3
seconds and deletes them on the first pass after they are released; its
window is never visible meanwhile."""
import os
import sys
import time
import unittest

from unloader_bench import exists, later, run, scratch, win, write, write_list

ROOT = scratch("files_in_use")
RELEASE_AFTER = 7.5  # seconds: during the wait after the second pass


class FilesInUse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        r = ROOT
        write(f"{r}/busy/held.txt")
        write(f"{r}/busy/free.txt")
        write(f"{r}/shared/held.txt")
        write(f"{r}/shared/unlisted.txt")
        write_list(f"{r}/list/files.lst", [
            win(f"{r}/busy/held.txt"),
            win(f"{r}/busy/free.txt"),
            win(f"{r}/shared/held.txt"),
        ])
        cls.release = f"{r}/release"
        cls.gone_before_release = None

        def release():
            cls.gone_before_release = {p: not exists(p) for p in (
                f"{r}/busy/free.txt", f"{r}/busy/held.txt", f"{r}/shared/held.txt", f"{r}/list/files.lst")}
            cls.released_at = time.monotonic() - cls.start
            write(cls.release)

        cls.start = time.monotonic()
        later(RELEASE_AFTER, release)
        cls.result = run([win(f"{r}/list/files.lst")], hold=[f"{r}/busy/held.txt", f"{r}/shared/held.txt"],
                         release_on=cls.release, timeout=60)

    def test_ends_normally(self):
        self.assertEqual(self.result.code, 0, self.result.events)
        self.assertFalse(self.result.timed_out)
        held = [e for e in self.result.events if e.get("event") == "held"]
        self.assertEqual(len(held), 2, self.result.events)

    def test_nothing_held_goes_before_the_release(self):
        before = self.gone_before_release
        self.assertIsNotNone(before)
        self.assertTrue(before[f"{ROOT}/busy/free.txt"], "a free file waits for the held ones")
        self.assertFalse(before[f"{ROOT}/busy/held.txt"])
        self.assertFalse(before[f"{ROOT}/shared/held.txt"])
        self.assertFalse(before[f"{ROOT}/list/files.lst"], "the run ended while files were held")

    def test_released_files_go_on_the_next_pass(self):
        self.assertFalse(exists(f"{ROOT}/busy/held.txt"))
        self.assertFalse(exists(f"{ROOT}/shared/held.txt"))
        # The directory goes with its last file; an unlisted file keeps one.
        self.assertFalse(exists(f"{ROOT}/busy"))
        self.assertTrue(exists(f"{ROOT}/shared/unlisted.txt"))
        # Passes come every 3 seconds: the one after the release ends the run.
        self.assertLess(self.result.seconds, self.released_at + 3.0 + 1.5)
        self.assertFalse(exists(f"{ROOT}/list"))

    def test_window_never_visible(self):
        windows = self.result.windows()
        for w in windows:
            self.assertEqual(w.get("class"), "UnloadLWClass", w)
            self.assertFalse(w.get("visible"), w)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
