"""A file that never comes free: the unloader runs its 50 passes, ends on the
51st tick, about 153 seconds after its start, and still deletes its list."""
import sys
import unittest

from unloader_bench import exists, run, scratch, win, write, write_list

ROOT = scratch("gives_up")


class GivesUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        r = ROOT
        write(f"{r}/busy/held.txt")
        write(f"{r}/free/f.txt")
        write_list(f"{r}/list/files.lst", [win(f"{r}/busy/held.txt"), win(f"{r}/free/f.txt")])
        cls.result = run([win(f"{r}/list/files.lst")], hold=[f"{r}/busy/held.txt"],
                         release_on=f"{r}/never", timeout=200)

    def test_ends_on_the_51st_tick(self):
        self.assertEqual(self.result.code, 0, self.result.events)
        self.assertFalse(self.result.timed_out, "still running after 200 seconds")
        # 51 ticks 3 seconds apart; each pass delays the next tick a little.
        self.assertGreaterEqual(self.result.seconds, 153.0)
        self.assertLess(self.result.seconds, 156.0, "a 52nd tick would come 3 seconds later")

    def test_held_file_stays_and_the_list_goes(self):
        self.assertTrue(exists(f"{ROOT}/busy/held.txt"))
        self.assertFalse(exists(f"{ROOT}/free"))
        self.assertFalse(exists(f"{ROOT}/list"))

    def test_window_never_visible(self):
        for w in self.result.windows():
            self.assertFalse(w.get("visible"), w)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
