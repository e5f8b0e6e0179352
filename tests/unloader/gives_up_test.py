"""A file that never comes free: the unloader runs its 50 passes, ends on the
51st tick, about 153 seconds after its start, and still deletes its list.
The passes are counted in Wine's relay trace of the unloader's calls: each
one reads the list from its start (_llseek) and tries the held file once."""
import re
import sys
import unittest

from unloader_bench import WINDOW_CLASS, assert_never_visible, exists, run, scratch, win, write, write_list

ROOT = scratch("gives_up")


class GivesUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        r = ROOT
        write(f"{r}/busy/held.txt")
        write(f"{r}/free/f.txt")
        write_list(f"{r}/list/files.lst", [win(f"{r}/busy/held.txt"), win(f"{r}/free/f.txt")])
        cls.result = run([win(f"{r}/list/files.lst")], hold=[f"{r}/busy/held.txt"],
                         release_on=f"{r}/never", timeout=200, env={"WINEDEBUG": "+relay"})
        cls.trace = cls.result.result.stderr

    def calls(self, function, argument=""):
        """How many calls of FUNCTION the trace shows, with ARGUMENT among their arguments."""
        pattern = re.compile(r"Call %s\((.*)\) ret=" % re.escape(function))
        return sum(1 for m in pattern.finditer(self.trace) if argument in m.group(1).replace("\\\\", "\\"))

    def test_exactly_50_passes(self):
        self.assertEqual(self.calls("KERNEL32._llseek"), 50, "passes over the list")
        self.assertEqual(self.calls("KERNEL32.DeleteFileA", "held.txt"), 50, "attempts to delete the held file")
        # The free file went in the first pass and was never tried again.
        self.assertEqual(self.calls("KERNEL32.DeleteFileA", "f.txt"), 1)

    def test_ends_on_the_51st_tick(self):
        self.assertEqual(self.result.code, 0, self.result.describe())
        self.assertFalse(self.result.timed_out, "still running after 200 seconds")
        # 51 ticks 3 seconds apart; each pass delays the next tick a little.
        print("ran %.1f s, %.1f s from the window's creation" % (self.result.lifetime(), self.result.since_window()))
        self.assertGreaterEqual(self.result.lifetime(), 153.0, self.result.describe())
        # A 52nd tick would come 3 seconds after the 51st; on a loaded machine
        # the 50 passes themselves can add a few seconds, hence the margin.
        self.assertLess(self.result.since_window(), 159.0, "ran on past the 51st tick")

    def test_held_file_stays_and_the_list_goes(self):
        self.assertTrue(exists(f"{ROOT}/busy/held.txt"))
        self.assertFalse(exists(f"{ROOT}/free"))
        self.assertFalse(exists(f"{ROOT}/list"))

    def test_window_is_there_but_never_visible(self):
        self.assertTrue(self.result.result.windows(WINDOW_CLASS), self.result.describe())
        assert_never_visible(self, self.result)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
