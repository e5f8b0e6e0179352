#!/usr/bin/env python3
"""The steps of scripts/bench/install.sh: builds each payload once, then runs,
alternately and for a number of rounds, the bootstrap (from its start to the
start of setup.exe) and the yardstick bare_extract.exe (from its start to its
end) on the same archives under the same Wine bench, and prints the medians,
the ratios net of what both pay for a payload of setup.exe alone (in the
payload's own mode), and how each grows with the payload. In loose mode the
archives lie beside the bootstrap; in big mode they are entries of its volume
container, in one file or in three volume files, and the yardstick unpacks
the same archives as files of their own. Payloads with directories give the
yardstick --dirs (it makes each directory once)."""

import argparse
import datetime
import os
import random
import shutil
import statistics
import sys

import kesrun
from kesrun import BIN, Scenario, loose_patch, win

MIB = 1 << 20
YARDSTICK = os.path.join(BIN, "bare_extract.exe")
# Net ratio targets: payload label -> the largest ratio that meets it.
TARGETS = {"64 MiB": 1.5, "256 MiB": 1.5, "10,000 files": 2.0,
           "64 MiB, big mode, one file": 1.2, "64 MiB, big mode, 3 volumes": 1.2,
           "256 MiB, big mode, one file": 1.2, "256 MiB, big mode, 3 volumes": 1.2,
           "20,000 files in 200 interleaved directories": 1.2}


def payload_mixed(size):
    """Files of mixed sizes (64 KiB to 8 MiB) adding up to size bytes, each
    half random blocks and half repeated text: about half compressible."""
    rng = random.Random(size)
    text = b"".join(b"line %d of the patch payload, some words repeat\n" % i for i in range(20000))
    sizes = [8 * MIB, 1 * MIB, 4 * MIB, 256 << 10, 2 * MIB, 64 << 10, 512 << 10]
    entries, left, n = [], size, 0
    while left > 0:
        part = min(left, sizes[n % len(sizes)])
        block = bytearray()
        while len(block) < part:
            block += rng.randbytes(4096) if rng.random() < 0.5 else text[:8192]
        entries.append(("data%03d.bin" % n, bytes(block[:part])))
        left -= part
        n += 1
    return entries


def payload_small(count):
    """count files of 1 to 8 KiB of text."""
    rng = random.Random(count)
    return [("file%05d.txt" % i, (b"small file %d, " % i * 600)[:rng.randint(1024, 8192)])
            for i in range(count)]


def payload_interleaved(count, directories):
    """count files of 1 to 8 KiB of text spread over the directories, each
    entry in another directory than the one before it."""
    rng = random.Random(count + directories)
    return [("d%03d/file%05d.txt" % (i % directories, i), (b"small file %d, " % i * 600)[:rng.randint(1024, 8192)])
            for i in range(count)]


def time_bootstrap(s, exe, tries=3):
    """Seconds from the bootstrap's start to the start of setup.exe, on
    testhelper's clock. On a busy machine the helper may miss setup's short
    life: the run is then made again."""
    os.sync()  # nothing of an earlier round is still being written out
    run = s.start(exe, timeout_ms=1800000)
    if run.wait_report(1800) is None:
        raise SystemExit("the bootstrap ended before setup started: %s" % run.events()[-5:])
    run.end_setup()
    events = run.wait(1800)
    started = [e["t"] for e in events if e["event"] == "started"][0]
    setup = [e["t"] for e in events if e["event"] == "process" and e["exe"].lower().endswith("setup.exe")]
    if not setup:
        if tries > 1:
            return time_bootstrap(s, exe, tries - 1)
        raise SystemExit("setup.exe was never seen running")
    return (setup[0] - started) / 1000.0


def time_yardstick(s, archives, out, dirs=False):
    """Seconds from the yardstick's start to its end, unpacking archives into
    the empty folder out."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    os.sync()
    args = ("--dirs " if dirs else "") + " ".join('"%s"' % win(a) for a in archives)
    run = s.start(None, args, program=win(YARDSTICK),
                  hold_setup=False, cwd=out, timeout_ms=1800000)
    events = run.wait(1800)
    codes = [e["code"] for e in events if e["event"] == "exit"]
    if codes != [0]:
        raise SystemExit("the yardstick failed (%s): %s" % (codes, events[-3:]))
    started = [e["t"] for e in events if e["event"] == "started"][0]
    # Gone before the bootstrap's next round, as the bootstrap's own work
    # directory is.
    shutil.rmtree(out, ignore_errors=True)
    return ([e["t"] for e in events if e["event"] == "exit"][0] - started) / 1000.0


def measure(archives, rounds, volumes=0):
    """Medians of the bootstrap's and the yardstick's times over alternating
    rounds. volumes 0: loose mode; otherwise big mode with that many volume files."""
    with Scenario("bench") as s:
        archives = [a for a in archives if a[1]]
        archives.append(("f0_setup.zip", [("setup.exe", kesrun.setup_exe())]))
        dirs = any("/" in name for _, entries in archives for name, _ in entries)
        if volumes:
            zips = os.path.join(s.root, "zips")
            paths = [kesrun.make_zip(os.path.join(zips, name), entries) for name, entries in archives]
            exe, _ = kesrun.big_bootstrap(os.path.join(s.root, "medium"), s.unique("bench"),
                                          [(name, kesrun.read(p)) for (name, _), p in zip(archives, paths)],
                                          kesrun.unloader_image(), volumes=volumes)
        else:
            exe = loose_patch(s, archives, manifest=None)
            paths = [os.path.join(os.path.dirname(exe), name) for name, _ in archives]
        ours, theirs = [], []
        for _ in range(rounds):
            ours.append(time_bootstrap(s, exe))
            theirs.append(time_yardstick(s, paths, os.path.join(s.root, "yardstick-out"), dirs))
        return statistics.median(ours), statistics.median(theirs)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="16 MiB, 1,000 files, 2,000 files in 20 directories")
    parser.add_argument("--rounds", type=int, default=5, help="alternating rounds per payload (default 5)")
    parser.add_argument("--bootstrap", help="another bootstrap image to time (e.g. an older build's)")
    parser.add_argument("--only", help="only the payloads whose label holds this text (\"big mode\", say)")
    options = parser.parse_args()
    if options.bootstrap:
        image = kesrun.read(options.bootstrap)
        kesrun.bootstrap_image = lambda: image
    rounds = max(1, options.rounds)

    # (label, kind, amount, entries, volumes): growth compares rows of one kind.
    cases = [("16 MiB", "loose MiB", 16, payload_mixed(16 * MIB), 0)]
    if not options.quick:
        cases += [("64 MiB", "loose MiB", 64, payload_mixed(64 * MIB), 0),
                  ("256 MiB", "loose MiB", 256, payload_mixed(256 * MIB), 0)]
    cases.append(("1,000 files", "files", 1000, payload_small(1000), 0))
    if not options.quick:
        cases += [("4,000 files", "files", 4000, payload_small(4000), 0),
                  ("10,000 files", "files", 10000, payload_small(10000), 0)]
    sizes = (16,) if options.quick else (64, 256)
    for size in sizes:
        entries = payload_mixed(size * MIB)
        cases += [("%d MiB, big mode, one file" % size, "big one file", size, entries, 1),
                  ("%d MiB, big mode, 3 volumes" % size, "big 3 volumes", size, entries, 3)]
    count, folders = (2000, 20) if options.quick else (20000, 200)
    cases.append(("%s files in %d interleaved directories" % (format(count, ","), folders), "directories", count,
                  payload_interleaved(count, folders), 0))

    if options.only:
        cases = [c for c in cases if options.only in c[0]]

    measure([], 1)
    base = {0: measure([], rounds), 1: measure([], rounds, volumes=1)}
    print("Installation run under Wine, %s, median of %d alternating rounds" %
          (datetime.date.today().isoformat(), rounds))
    print("bootstrap: start to the start of setup.exe; yardstick: bare_extract.exe, start to end;")
    print("net: less what each takes for a payload of setup.exe alone (loose mode %.2f s and %.2f s, "
          "big mode %.2f s and %.2f s)." % (base[0] + base[1]))
    print()
    print("| payload | bootstrap | yardstick | gross ratio | bootstrap net | yardstick net | net ratio "
          "| growth (payload, bootstrap, yardstick) | target |")
    print("|---|---|---|---|---|---|---|---|---|")
    sys.stdout.flush()
    previous = {}
    for label, kind, amount, entries, volumes in cases:
        ours, theirs = measure([("f0_data.zip", entries)], rounds, volumes)
        base_ours, base_theirs = base[1 if volumes else 0]
        net_ours, net_theirs = max(ours - base_ours, 0.001), max(theirs - base_theirs, 0.001)
        ratio = net_ours / net_theirs
        growth = "-"
        if kind in previous:
            p_amount, p_ours, p_theirs = previous[kind]
            growth = "%.1f×, %.1f×, %.1f×" % (amount / p_amount, net_ours / p_ours, net_theirs / p_theirs)
        previous[kind] = (amount, net_ours, net_theirs)
        target = TARGETS.get(label)
        verdict = "-" if target is None else "%s %.1f" % ("met, at most" if ratio <= target else "MISSED,", target)
        print("| %s | %.2f s | %.2f s | %.2f | %.2f s | %.2f s | %.2f | %s | %s |" %
              (label, ours, theirs, ours / theirs, net_ours, net_theirs, ratio, growth, verdict))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
