"""How the unloader takes its list path from its command line: quoted and
unquoted, cut at 259 characters, and the arguments that name no list, after
which it ends without deleting anything."""
import os
import sys
import unittest

import winebench

from unloader_bench import (UNLOADER, assert_ended_unseen, assert_removed_as_expected, run, run_cases, scratch, win,
                            write, write_list)

ROOT = scratch("command_line")


def listed_tree(root, list_path):
    """A list at LIST_PATH naming one file; returns the paths the run removes
    when it takes that list."""
    write(f"{root}/files/f.txt")
    write_list(list_path, [win(f"{root}/files/f.txt")])
    return [f"{root}/files", list_path]


def case_quoted_path_with_blanks(root):
    lst = f"{root}/list dir/the list.lst"
    return {"argument": '"' + win(lst) + '"', "gone": listed_tree(root, lst) + [os.path.dirname(lst)]}


def case_quoted_program_name_with_blanks(root):
    lst = f"{root}/lists/files.lst"
    program = winebench.copy_program(UNLOADER, f"{root}/program dir", "uinst001.exe")
    return {"argument": win(lst), "program": program, "gone": listed_tree(root, lst)}


def case_unquoted_path_after_several_blanks(root):
    lst = f"{root}/lists/files.lst"
    return {"argument": "   " + win(lst), "gone": listed_tree(root, lst)}


def case_quote_without_closing_quote_loses_the_last_character(root):
    lst = f"{root}/lists/files.lst"
    return {"argument": '"' + win(lst) + "x", "gone": listed_tree(root, lst)}


def case_argument_cut_at_259_characters(root):
    base = win(f"{root}/lists") + "\\"
    name = "n" * (259 - len(base))
    lst = f"{root}/lists/{name}"
    return {"argument": base + name + ".more text", "gone": listed_tree(root, lst)}


def case_quote_followed_by_more_text(root):
    lst = f"{root}/lists/files.lst"
    kept = listed_tree(root, lst)
    return {"argument": '"' + win(lst) + '" more', "kept": kept}


def case_missing_list(root):
    os.makedirs(f"{root}/lists")
    write(f"{root}/lists/other.txt")
    return {"argument": win(f"{root}/lists/files.lst"), "kept": [f"{root}/lists/other.txt"]}


def case_missing_list_in_an_empty_directory(root):
    os.makedirs(f"{root}/lists")
    return {"argument": win(f"{root}/lists/files.lst"), "kept": [f"{root}/lists"]}


def case_single_quote(root):
    lst = f"{root}/lists/files.lst"
    return {"argument": '"', "cwd": f"{root}/lists", "kept": listed_tree(root, lst)}


def case_no_argument(root):
    lst = f"{root}/lists/files.lst"
    return {"argument": "", "cwd": f"{root}/lists", "kept": listed_tree(root, lst)}


CASES = {name[5:]: fn for name, fn in sorted(globals().items()) if name.startswith("case_")}


def start_case(expect, root):
    return run(expect["argument"], cwd=expect.get("cwd", root), timeout=30, program=expect.get("program", UNLOADER))


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.results = run_cases(CASES, ROOT, start_case)

    def test_cases(self):
        for name, (expect, result) in self.results.items():
            with self.subTest(name):
                assert_ended_unseen(self, result)
                assert_removed_as_expected(self, expect)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
