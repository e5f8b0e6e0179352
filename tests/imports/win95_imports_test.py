#!/usr/bin/env python3
"""Checks that Win32 images run on Windows 95: PE32, GUI subsystem, subsystem
version 4.0, and every import on the list of allowed imports.

    win95_imports_test.py --objdump OBJDUMP --allowed LIST IMAGE...
    win95_imports_test.py --objdump OBJDUMP --allowed LIST --self-test FOREIGN_IMAGE

Each problem is printed on a line of its own, naming the image and the DLL or
function; the exit code is 1 when there is any. The self-test checks the
checker: the list itself is well formed, crafted reports with faults are
caught, and FOREIGN_IMAGE (a console program with imports off the list) is
rejected.
"""

import argparse
import re
import subprocess
import sys

ALLOWED_DLLS = {"KERNEL32", "USER32", "GDI32", "ADVAPI32", "SHELL32", "MSVCRT"}


def dll_key(name):
    """KERNEL32.dll, kernel32.DLL and KERNEL32 are one DLL."""
    name = name.strip().upper()
    return name[:-4] if name.endswith(".DLL") else name


def load_allowed(path):
    """The list as a set of (DLL, function) pairs, and the problems of the list itself."""
    allowed, problems, order = set(), [], []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            if len(parts) != 2:
                problems.append("%s:%d: expected 'DLL function': %r" % (path, number, line))
                continue
            dll, function = dll_key(parts[0]), parts[1]
            if dll not in ALLOWED_DLLS:
                problems.append("%s:%d: %s is not one of the allowed DLLs" % (path, number, parts[0]))
            if (dll, function) in allowed:
                problems.append("%s:%d: %s %s is listed twice" % (path, number, parts[0], function))
            allowed.add((dll, function))
            order.append((dll, function))
    if order != sorted(order):
        problems.append("%s: the list is not sorted" % path)
    return allowed, problems


def parse_objdump(text):
    """Header fields and imports [(DLL, function or '#ordinal')] from `objdump -p`."""
    fields = {}
    for key in ("Magic", "Subsystem", "MajorSubsystemVersion", "MinorSubsystemVersion"):
        m = re.search(r"^%s\s+(\S+)(?:\s+\((.*)\))?" % key, text, re.M)
        if m:
            fields[key] = (m.group(1), m.group(2))
    imports = []
    dll = None
    in_members = False
    for line in text.splitlines():
        m = re.match(r"^\s*DLL Name:\s*(\S+)", line)
        if m:
            dll = m.group(1)
            in_members = False
            continue
        if dll and re.match(r"^\s*vma:\s+Hint/Ord\s+Member-Name", line):
            in_members = True
            continue
        if in_members:
            if not line.strip():
                in_members = False
                dll = None
                continue
            parts = line.split()
            # <thunk vma> <hint> <name>; an import by ordinal reads <thunk vma> <ordinal> <none>
            if len(parts) >= 3 and re.match(r"^[0-9a-fA-F]+$", parts[0]):
                imports.append((dll, "#" + parts[1] if parts[2] == "<none>" else parts[2]))
            elif len(parts) == 2:
                imports.append((dll, "#" + parts[1]))
    return fields, imports


def check_report(name, text, allowed):
    """Every problem of one image, as lines of text."""
    fields, imports = parse_objdump(text)
    problems = []
    magic = fields.get("Magic", ("?", None))
    if magic[0] != "010b":
        problems.append("%s: not a PE32 image (magic %s)" % (name, magic[0]))
    subsystem = fields.get("Subsystem", ("?", None))
    if subsystem[0].lstrip("0") != "2":
        problems.append("%s: subsystem %s (%s), not Windows GUI" % (name, subsystem[0], subsystem[1]))
    version = (fields.get("MajorSubsystemVersion", ("?",))[0], fields.get("MinorSubsystemVersion", ("?",))[0])
    if version != ("4", "0"):
        problems.append("%s: subsystem version %s.%s, not 4.0" % (name, version[0], version[1]))
    if not imports:
        problems.append("%s: no import table found" % name)
    bad_dlls = set()
    for dll, function in imports:
        key = dll_key(dll)
        if key not in ALLOWED_DLLS:
            if dll not in bad_dlls:
                problems.append("%s: imports from %s, which is not an allowed DLL" % (name, dll))
                bad_dlls.add(dll)
            continue
        if (key, function) not in allowed:
            problems.append("%s: %s %s is not on the list of allowed imports" % (name, dll, function))
    return problems


def objdump_report(objdump, image):
    proc = subprocess.run([objdump, "-p", image], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        return None, proc.stderr.strip()
    return proc.stdout, None


SAMPLE = """
Magic\t\t\t010b\t(PE32)
MajorSubsystemVersion\t4
MinorSubsystemVersion\t0
Subsystem\t\t00000002\t(Windows GUI)

The Import Tables (interpreted .idata section contents)
\tDLL Name: KERNEL32.dll
\tvma:  Hint/Ord Member-Name Bound-To
\t7184\t  277  GetLastError
\t719c\t  310  %s

\tDLL Name: %s
\tvma:  Hint/Ord Member-Name Bound-To
\t72a4\t   58  %s
"""


def self_test(allowed, list_problems, objdump, foreign):
    failures = list(list_problems)

    def expect(what, text, wanted):
        got = check_report("sample", text, allowed)
        for fragment in wanted:
            if not any(fragment in p for p in got):
                failures.append("self-test %s: no problem naming %r in %r" % (what, fragment, got))
        if not wanted and got:
            failures.append("self-test %s: unexpected problems %r" % (what, got))

    expect("clean image", SAMPLE % ("Sleep", "msvcrt.dll", "malloc"), [])
    expect("function Windows 95 lacks", SAMPLE % ("GetFileAttributesExA", "msvcrt.dll", "malloc"),
           ["KERNEL32.dll GetFileAttributesExA"])
    expect("foreign DLL", SAMPLE % ("Sleep", "ole32.dll", "CoInitialize"), ["ole32.dll"])
    expect("import by ordinal", SAMPLE.replace("\t72a4\t   58  %s", "\t72a4\t   17  <none>") % ("Sleep", "msvcrt.dll"),
           ["msvcrt.dll #17"])
    expect("console program", (SAMPLE % ("Sleep", "msvcrt.dll", "malloc")).replace(
        "00000002\t(Windows GUI)", "00000003\t(Windows CUI)"), ["not Windows GUI"])
    expect("newer subsystem", (SAMPLE % ("Sleep", "msvcrt.dll", "malloc")).replace(
        "MajorSubsystemVersion\t4", "MajorSubsystemVersion\t6"), ["subsystem version 6.0"])
    expect("64-bit image", (SAMPLE % ("Sleep", "msvcrt.dll", "malloc")).replace("010b\t(PE32)", "020b\t(PE32+)"),
           ["not a PE32 image"])
    expect("no imports read", "Magic\t\t\t010b\t(PE32)\n", ["no import table"])

    text, error = objdump_report(objdump, foreign)
    if text is None:
        failures.append("self-test: %s cannot be read: %s" % (foreign, error))
    else:
        got = check_report(foreign, text, allowed)
        if not any("not Windows GUI" in p for p in got) or not any("not on the list" in p for p in got):
            failures.append("self-test: %s was not rejected as it should be: %r" % (foreign, got))
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--allowed", required=True)
    ap.add_argument("--self-test", metavar="FOREIGN_IMAGE")
    ap.add_argument("images", nargs="*")
    args = ap.parse_args()
    allowed, list_problems = load_allowed(args.allowed)
    if args.self_test:
        problems = self_test(allowed, list_problems, args.objdump, args.self_test)
    else:
        problems = list(list_problems)
        if not args.images:
            problems.append("no image given")
        for image in args.images:
            text, error = objdump_report(args.objdump, image)
            if text is None:
                problems.append("%s: cannot be read: %s" % (image, error))
                continue
            problems += check_report(image, text, allowed)
            if not problems:
                print("%s: PE32, Windows GUI 4.0, every import allowed" % image)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
