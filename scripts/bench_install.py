#!/usr/bin/env python3
"""The steps of scripts/bench-install.sh: builds each payload once, times a
whole bootstrap run up to the launch of setup (and the cleanup after it),
and times patchpack's extraction of the same archives on the host."""

import os
import random
import shutil
import subprocess
import sys
import time
import zipfile

import kesrun
from kesrun import Scenario, loose_patch

MIB = 1 << 20


def payload_large(size):
    """Archives of about size bytes of partly compressible data, in 8 MiB files."""
    rng = random.Random(size)
    text = b"".join(b"line %d of the patch payload, some words repeat\n" % i for i in range(20000))
    entries, left, n = [], size, 0
    while left > 0:
        part = min(left, 8 * MIB)
        block = bytearray()
        while len(block) < part:
            block += rng.randbytes(4096) if rng.random() < 0.5 else text[:8192]
        entries.append(("data%03d.bin" % n, bytes(block[:part])))
        left -= part
        n += 1
    return entries


def payload_small(count):
    rng = random.Random(count)
    return [("file%05d.txt" % i, b"small file %d\n" % i * rng.randint(1, 60)) for i in range(count)]


def time_bootstrap(s, exe):
    """Seconds from the bootstrap's start to the launch of setup (the splash
    window is hidden just before it), and from the end of setup to the end
    of the run, both on testhelper's clock."""
    run = s.start(exe, timeout_ms=1800000)
    if run.wait_report(1800) is None:
        raise SystemExit("the run ended before setup started: %s" % run.events())
    run.end_setup()
    events = run.wait(1800)
    started = [e["t"] for e in events if e["event"] == "started"][0]
    splash = [e for e in events if e["event"] == "window" and e["class"] == "SetupWClass"]
    shown = [i for i, e in enumerate(splash) if e["visible"]][0]
    hidden = [e["t"] for e in splash[shown:] if not e["visible"]][0]
    released = [e["t"] for e in events if e["event"] == "released"][0]
    ended = [e["t"] for e in events if e["event"] == "exit"][0]
    return (hidden - started) / 1000.0, (ended - released) / 1000.0


def time_patchpack(patchpack, archives, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.time()
    for archive in archives:
        subprocess.run([patchpack, "zip", "extract", archive, out, "qq"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.time() - start


def main():
    patchpack = sys.argv[1]
    quick = "--quick" in sys.argv
    cases = [("warm-up", [("setup-only", [])]), ("tiny (baseline)", [("setup-only", [])])]
    sizes = (16,) if quick else (16, 64, 256)
    for mib in sizes:
        cases.append(("%d MiB" % mib, [("f0_data.zip", payload_large(mib * MIB))]))
    count = 1000 if quick else 10000
    cases.append(("%d small files" % count, [("f0_small.zip", payload_small(count))]))

    print("%-18s %10s %10s %12s %10s %8s" % ("payload", "to setup", "less base", "patchpack",
                                              "cleanup", "ratio"))
    baseline = None
    for label, archives in cases:
        with Scenario("bench") as s:
            archives = [a for a in archives if a[1]]
            archives.append(("f0_setup.zip", [("setup.exe", kesrun.setup_exe())]))
            exe = loose_patch(s, archives, manifest=None)
            medium = os.path.dirname(exe)
            paths = [os.path.join(medium, name) for name, _ in archives]
            to_setup, cleanup = time_bootstrap(s, exe)
            host = time_patchpack(patchpack, paths, os.path.join(s.root, "host-out"))
            if label == "warm-up":
                continue
            if baseline is None:
                baseline = to_setup
            net = max(to_setup - baseline, 0.0)
            ratio = "%.2f" % (net / host) if host > 0.01 and net > 0 else "-"
            print("%-18s %9.2fs %9.2fs %11.2fs %9.2fs %8s" % (label, to_setup, net, host, cleanup,
                                                              ratio))
            sys.stdout.flush()
    print("\n'to setup': from the bootstrap's process start to the launch of setup;")
    print("'less base': the same less the tiny payload's run; ratio: 'less base' / patchpack.")
    print("Many small files: Wine looks every new name up by scanning the directory (its file")
    print("system is case-sensitive), so creating n files there takes time in n squared by itself.")


if __name__ == "__main__":
    main()
