"""Work directories on drive letters: a: and b: are never purged, d: is; the
temporary base on mapped and missing drives. The drives are mapped here and
the Win32 test runs under Wine on them."""
import os
import shutil
import subprocess
import sys

import winebench

test_program = winebench.bin_path("workdir_win32.exe")
scratch = winebench.scratch_dir("floppy_drives")
drives = {}
for letter in "abde":
    root = os.path.join(scratch, "drive_" + letter)
    os.makedirs(root)
    drives[letter] = root
for letter in "abd":
    os.makedirs(os.path.join(drives[letter], "sv1.tmp"))
    with open(os.path.join(drives[letter], "sv1.tmp", "setup.exe"), "wb") as f:
        f.write(b"MZ")
os.makedirs(os.path.join(drives["d"], "temp"))
os.makedirs(os.path.join(drives["d"], "work"))
open(os.path.join(drives["e"], "plain.txt"), "wb").close()

try:
    for letter, root in drives.items():
        winebench.map_drive(letter, root)
    winebench.unmap_drive("q")
    os.environ["KES_DRIVES"] = "1"
    proc = winebench.wine([test_program, "--gtest_filter=MappedDrives.*"], timeout=120, check=False)
    print(proc.stdout, proc.stderr[-3000:])
    ok = proc.returncode == 0 and "[  PASSED  ] 2 tests" in proc.stdout and "SKIPPED" not in proc.stdout
    # Nothing of a: and b: was touched.
    for letter in "ab":
        if not os.path.exists(os.path.join(drives[letter], "sv1.tmp", "setup.exe")):
            print("drive %s: was purged" % letter)
            ok = False
finally:
    for letter in drives:
        winebench.unmap_drive(letter)
    shutil.rmtree(scratch, ignore_errors=True)
sys.exit(0 if ok else 1)
