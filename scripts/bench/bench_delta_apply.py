#!/usr/bin/env python3
"""The steps of scripts/bench/delta-apply.sh: fetches the set of changed
DLLs (dll_pairs.CHANGED_DLLS), encodes a delta of each against its old file
with the host's delta_tool, writes the new files whole into a deflated
archive, and runs tests/bench/delta_apply_bench.exe under the Wine bench:
the bootstrap's applier against the bootstrap's ZIP reader on the same new
files, alternating in rounds, each round's ratio and the medians printed,
then the verdict on the target (at most 1.2), given as the installation
benchmark gives its own: at least 7 rounds, a spread of at most ±0.15."""

import argparse
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_install  # noqa: E402  the verdict, as the installation benchmark gives it
import dll_pairs  # noqa: E402

# The deltas' time over the whole files' that meets the target.
TARGET = 1.2

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DELTA_TOOL = os.path.join(SOURCE, "build", "host", "bin", "delta_tool")


def make_fixture(folder, cache=dll_pairs.DEFAULT_CACHE, tool=DELTA_TOOL):
    """Into folder: old/NAME and new/NAME for every DLL of the set,
    deltas/~NAME.kd, each the delta of new/NAME against old/NAME, and
    new.zip, the new files deflated at level 9. Returns the rows (name, old
    path, new path, delta path) and the archive's path."""
    rows = []
    for sub in ("old", "new", "deltas"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    for entry in dll_pairs.CHANGED_DLLS:
        name = entry[0]
        fetched_old, fetched_new = dll_pairs.fetch_pair(cache, entry)
        old, new = os.path.join(folder, "old", name), os.path.join(folder, "new", name)
        delta = os.path.join(folder, "deltas", "~" + os.path.splitext(name)[0] + ".kd")
        shutil.copyfile(fetched_old, old)
        shutil.copyfile(fetched_new, new)
        subprocess.run([tool, "encode", old, new, delta], check=True, stdin=subprocess.DEVNULL)
        rows.append((name, old, new, delta))
    archive = os.path.join(folder, "new.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, _, new, _ in rows:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(new, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    return rows, archive


def win(path):
    """The Windows name of a host path (drive Z: is the host's root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_version():
    r = subprocess.run(["wine", "--version"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return r.stdout.strip() or "wine of unknown version"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=7, help="rounds (default 7)")
    parser.add_argument("--cache", default=dll_pairs.DEFAULT_CACHE, help="the fetched files' cache")
    parser.add_argument("--old", default="map", choices=("map", "read", "window"),
                        help="how the applier's reads of the old file are served (default map)")
    options = parser.parse_args()
    bench = os.path.join(os.environ["KES_BIN"], "delta_apply_bench.exe")
    with tempfile.TemporaryDirectory(prefix="kes-delta-apply-") as work:
        rows, archive = make_fixture(work, options.cache)
        new_bytes = sum(os.path.getsize(new) for _, _, new, _ in rows)
        delta_bytes = sum(os.path.getsize(delta) for _, _, _, delta in rows)
        listing = os.path.join(work, "list.txt")
        with open(listing, "w") as f:
            for name, old, _, delta in rows:
                f.write("%s\t%s\t%s\n" % (win(old), win(delta), name))
        print("Deltas applied against the whole files unpacked, under %s, %s, %d cores, load average %.1f" %
              (wine_version(), datetime.date.today().isoformat(), os.cpu_count(), os.getloadavg()[0]))
        print("%d changed DLLs, %s new bytes (%.1f MiB); deltas %s bytes; deflated archive %s bytes" %
              (len(rows), format(new_bytes, ","), new_bytes / (1 << 20), format(delta_bytes, ","),
               format(os.path.getsize(archive), ",")))
        sys.stdout.flush()
        # The bench's own runner: the program's output through a followed file.
        runner = os.path.join(SOURCE, "tests", "wine", "run-in-wine.sh")
        p = subprocess.Popen([runner, bench, "--old", options.old, str(options.rounds), win(listing), win(archive),
                              win(os.path.join(work, "out"))], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        last = ""
        for line in p.stdout:
            print(line, end="", flush=True)
            last = line
        if p.wait() != 0:
            sys.exit("delta_apply_bench failed (exit %d)" % p.returncode)
        m = re.search(r"ratio ([0-9.]+) \+- ([0-9.]+)", last)
        if not m:
            sys.exit("delta_apply_bench printed no ratio")
        print("verdict:", bench_install.verdict(TARGET, float(m.group(1)), float(m.group(2)), options.rounds))


if __name__ == "__main__":
    main()
