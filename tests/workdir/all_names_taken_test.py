"""With every work directory name from sv1.tmp to svppp.tmp taken, no name is
chosen. The names are made here on the host, where that is fast, and the
Win32 test then runs under Wine on that directory."""
import os
import shutil
import subprocess
import sys


def base26(n):
    digits = "0123456789abcdefghijklmnop"
    out = ""
    while True:
        out = digits[n % 26] + out
        n //= 26
        if not n:
            return out


test_program = os.path.join(os.environ["KES_BIN"], "workdir_win32.exe")
wine_runner = os.path.join(os.environ["KES_SOURCE"], "tests", "wine", "run-in-wine.sh")
base = os.path.join(os.environ["KES_BUILD"], "tests", "workdir", "full_base")
shutil.rmtree(base, ignore_errors=True)
os.makedirs(base)
try:
    for n in range(1, 17576):
        open(os.path.join(base, f"sv{base26(n)}.tmp"), "wb").close()
    assert os.path.exists(os.path.join(base, "svppp.tmp"))
    env = dict(os.environ, KES_FULL_BASE="Z:" + base.replace("/", "\\"))
    result = subprocess.run([wine_runner, test_program, "--gtest_filter=FullBase.*"], env=env,
                            capture_output=True, text=True, timeout=240)
    print(result.stdout, result.stderr)
    if result.returncode != 0 or "[  PASSED  ] 1 test" not in result.stdout or "SKIPPED" in result.stdout:
        sys.exit(1)
finally:
    shutil.rmtree(base, ignore_errors=True)
