"""Files that some program holds open: the unloader tries again every 3
seconds and deletes them on the first pass after they are released; its
window is never visible meanwhile."""
import sys
import unittest

from unloader_bench import WINDOW_CLASS, assert_never_visible, exists, later, run, scratch, win, write, write_list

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
            write(cls.release)

        def on_event(event):
            # The timer starts with the window: release between the second
            # and the third pass.
            if event["event"] == "window" and event["class"] == WINDOW_CLASS and not cls.scheduled:
                cls.scheduled = True
                later(RELEASE_AFTER, release)

        cls.scheduled = False
        cls.result = run([win(f"{r}/list/files.lst")], hold=[f"{r}/busy/held.txt", f"{r}/shared/held.txt"],
                         release_on=cls.release, timeout=60, on_event=on_event)

    def test_ends_normally(self):
        self.assertEqual(self.result.code, 0, self.result.describe())
        self.assertFalse(self.result.timed_out, self.result.describe())
        self.assertEqual(len(self.result.result.of("held")), 2, self.result.describe())
        self.assertEqual(len(self.result.result.of("released")), 1, self.result.describe())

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
        # A second pass would end it 3 seconds later still; the margin is for
        # a loaded machine.
        self.assertLess(self.result.at("exit") - self.result.at("released"), 5.0, self.result.describe())
        self.assertFalse(exists(f"{ROOT}/list"))

    def test_window_is_there_but_never_visible(self):
        self.assertTrue(self.result.result.windows(WINDOW_CLASS), self.result.describe())
        assert_never_visible(self, self.result)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
