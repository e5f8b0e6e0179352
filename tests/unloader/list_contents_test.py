"""What the unloader deletes for a table of list files, each run through the
real program; every listed file here is free, so one pass ends each run."""
import os
import sys
import unittest

from unloader_bench import (assert_ended_unseen, assert_removed_as_expected, run, run_cases, scratch, win, write,
                            write_list)

ROOT = scratch("list_contents")


def case_empty_list(root):
    write_list(f"{root}/list/files.lst", [])
    return {"args": [win(f"{root}/list/files.lst")], "one_pass": True,
            "gone": [f"{root}/list"], "kept": [root]}


def case_absent_files(root):
    os.makedirs(f"{root}/empty1")
    os.makedirs(f"{root}/empty2/sub")
    os.makedirs(f"{root}/named_dir")
    write_list(f"{root}/files.lst", [
        win(f"{root}/empty1/absent.txt"),
        win(f"{root}/empty2/sub/absent.txt"),
        win(f"{root}/named_dir"),  # a directory is not a file to delete
    ])
    return {"args": [win(f"{root}/files.lst")], "one_pass": True,
            "gone": [f"{root}/files.lst"],
            "kept": [f"{root}/empty1", f"{root}/empty2/sub", f"{root}/named_dir"]}


def case_line_ends(root):
    names = [win(f"{root}/d/f{i}") for i in range(5)]
    for i in range(5):
        write(f"{root}/d/f{i}")
    data = (names[0].encode() + b"\r\n" + names[1].encode() + b"\n" + names[2].encode() + b"\r"
            + b"\n\n\r\r" + names[3].encode() + b"\n\r" + names[4].encode())  # the last without an end
    write(f"{root}/files.lst", data)
    return {"args": [win(f"{root}/files.lst")], "one_pass": True,
            "gone": [f"{root}/d", f"{root}/files.lst", root], "kept": []}


def case_blanks_belong_to_the_path(root):
    write(f"{root}/d/with blank.txt")
    write(f"{root}/d/plain.txt")
    write(f"{root}/e/plain.txt")
    write_list(f"{root}/files.lst", [
        win(f"{root}/d/with blank.txt"),
        "  " + win(f"{root}/e/plain.txt"),  # leading blanks: a different, unknown name
    ])
    return {"args": [win(f"{root}/files.lst")], "one_pass": True,
            "gone": [f"{root}/d/with blank.txt"],
            "kept": [f"{root}/d/plain.txt", f"{root}/e/plain.txt"]}


def case_read_only_file(root):
    write(f"{root}/ro/locked.txt")
    os.chmod(f"{root}/ro/locked.txt", 0o444)  # Wine shows this as the read-only attribute
    write_list(f"{root}/files.lst", [win(f"{root}/ro/locked.txt")], end=b"\n")
    return {"args": [win(f"{root}/files.lst")], "one_pass": True,
            "gone": [f"{root}/ro", root], "kept": []}


def case_several_files_in_one_directory(root):
    for n in ("a", "b", "c"):
        write(f"{root}/all/{n}")
        write(f"{root}/some/{n}")
    write(f"{root}/some/unlisted")
    write_list(f"{root}/files.lst", [win(f"{root}/{d}/{n}") for d in ("all", "some") for n in ("a", "b", "c")])
    return {"args": [win(f"{root}/files.lst")], "one_pass": True,
            "gone": [f"{root}/all"] + [f"{root}/some/{n}" for n in ("a", "b", "c")],
            "kept": [f"{root}/some/unlisted"]}


def case_overlong_line(root):
    # Two files whose Windows paths have exactly 259 characters, the most a
    # line holds: one listed as it is, one listed with more text behind it.
    base = win(f"{root}/long") + "\\"
    fill = 259 - len(base) - 1
    exact = base + "e" * fill + "1"
    longer = base + "e" * fill + "2"
    write(f"{root}/long/" + "e" * fill + "1")
    write(f"{root}/long/" + "e" * fill + "2")
    write(f"{root}/after/next.txt")
    write_list(f"{root}/files.lst", [
        exact,
        longer + "\\ignored",  # cut to 259 characters it would name the second file
        "Z:\\" + "x" * 600,
        win(f"{root}/after/next.txt"),
    ])
    return {"args": [win(f"{root}/files.lst")], "one_pass": True,
            "gone": [f"{root}/long/" + "e" * fill + "1", f"{root}/after"],
            "kept": [f"{root}/long/" + "e" * fill + "2"]}


def case_zero_byte_in_line(root):
    write(f"{root}/z/kept.txt")
    write(f"{root}/z2/next.txt")
    write_list(f"{root}/files.lst", [
        win(f"{root}/z/kept.txt").encode() + b"\0.old",  # up to the zero byte it would name kept.txt
        win(f"{root}/z2/next.txt"),
    ])
    return {"args": [win(f"{root}/files.lst")], "one_pass": True,
            "gone": [f"{root}/z2"], "kept": [f"{root}/z/kept.txt"]}


def case_forward_slashes_keep_the_directory_rule(root):
    # A full path written with forward slashes: the file goes, and so does
    # its directory once empty, as for the same path with backslashes; the
    # directory's parent is left alone, and so is a directory still in use.
    write(f"{root}/fs/a/first.txt")
    write(f"{root}/fs/b/second.txt")
    write(f"{root}/fs/b/unlisted.txt")
    write_list(f"{root}/files.lst", [win(f"{root}/fs/a/first.txt").replace("\\", "/"),
                                     win(f"{root}/fs/b").replace("\\", "/") + "\\second.txt"])
    return {"args": [win(f"{root}/files.lst")], "one_pass": True,
            "gone": [f"{root}/fs/a", f"{root}/fs/b/second.txt"],
            "kept": [f"{root}/fs", f"{root}/fs/b/unlisted.txt"]}


def case_relative_names_from_the_start_directory(root):
    write(f"{root}/start/rel/f.txt")
    write(f"{root}/start/rel/rel/f.txt")  # where the name would point from inside rel
    write(f"{root}/start/rel/g.txt")
    write(f"{root}/start/h.txt")
    write_list(f"{root}/start/files.lst", ["rel\\f.txt", "rel\\g.txt", "h.txt"])
    return {"args": ["files.lst"], "cwd": f"{root}/start", "one_pass": True,
            "gone": [f"{root}/start/rel/f.txt", f"{root}/start/rel/g.txt", f"{root}/start/h.txt",
                     f"{root}/start/files.lst"],
            "kept": [f"{root}/start/rel/rel/f.txt"]}


def case_relative_names_once_the_start_directory_is_gone(root):
    # The start directory empties and goes; the unloader has moved on to its
    # parent, where a file of the relative name lies.
    write(f"{root}/start/f.txt")
    write(f"{root}/g.txt")
    write_list(f"{root}/list/files.lst", [win(f"{root}/start/f.txt"), "g.txt"])
    return {"args": [win(f"{root}/list/files.lst")], "cwd": f"{root}/start", "one_pass": True,
            "gone": [f"{root}/start", f"{root}/list"], "kept": [f"{root}/g.txt"]}


def case_relative_list_path_names_the_list_to_the_end(root):
    # The list's own name is relative; when the run ends the current
    # directory is elsewhere, where a file of the same name lies.
    write(f"{root}/other/sub/f.txt")
    write(f"{root}/other/files.lst", b"not the list")
    write_list(f"{root}/start/files.lst", [win(f"{root}/other/sub/f.txt")])
    return {"args": ["files.lst"], "cwd": f"{root}/start", "one_pass": True,
            "gone": [f"{root}/other/sub", f"{root}/start"],
            "kept": [f"{root}/other/files.lst"]}


CASES = {name[5:]: fn for name, fn in sorted(globals().items()) if name.startswith("case_")}


def start_case(expect, root):
    return run(expect["args"], cwd=expect.get("cwd"), timeout=30)


class ListContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.results = run_cases(CASES, ROOT, start_case)

    def test_cases(self):
        for name, (expect, result) in self.results.items():
            with self.subTest(name):
                assert_ended_unseen(self, result)
                # The first pass comes 3 seconds after the start, never at once.
                self.assertGreaterEqual(result.lifetime(), 3.0, result.describe())
                if expect.get("one_pass"):
                    # Nothing here changes between passes, so a first pass that
                    # failed would be retried until the 51st tick, about 153 s
                    # after the start. The bound leaves room for a loaded machine.
                    self.assertLess(result.since_window(), 30.0, "the first pass did not succeed")
                assert_removed_as_expected(self, expect)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
