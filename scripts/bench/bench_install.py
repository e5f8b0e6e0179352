#!/usr/bin/env python3
"""The steps of scripts/bench/install.sh: builds each payload once, and a
payload of setup.exe alone in the same mode beside it, then runs, for a
number of rounds, the bootstrap (from its start to the start of setup.exe)
and the yardstick bare_extract.exe (from its start to its end) on the same
archives under the same Wine bench, each on the payload and on setup.exe
alone one right after the other, the order alternating. Each round's net
figure is its payload's time less its own setup-only time, and each round
gives a ratio; the table shows the medians, the net and gross ratios with
their spread, and how each side grows with the payload. In loose mode the
archives lie beside the bootstrap; in big mode they are entries of its volume
container, in one file or in three volume files, and the yardstick unpacks
the same archives as files of their own. Payloads with directories give the
yardstick --dirs (it makes each directory once).

The changed-DLL rows time the bootstrap against itself: a patch whose 14
changed DLLs (dll_pairs.CHANGED_DLLS, fetched from npm into a cache) travel
as deltas against an installed product that holds their old versions, and
the same patch with the new DLLs whole in a deflated archive, each with its
own setup-only run beside it, the three in turn every round."""

import argparse
import contextlib
import datetime
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import zlib

kesrun = None  # the Wine bench's module, imported by main(): the figures below need no bench
MIB = 1 << 20
# Net ratio targets: payload label -> the largest ratio that meets it.
TARGETS = {"64 MiB": 1.5, "256 MiB": 1.5, "10,000 files": 2.0,
           "64 MiB, big mode, one file": 1.2, "64 MiB, big mode, 3 volumes": 1.2,
           "256 MiB, big mode, one file": 1.2, "256 MiB, big mode, 3 volumes": 1.2,
           "20,000 files in 200 interleaved directories": 1.2}
# The changed-DLL rows: the deltas' net time over the whole files' (at most 1.2).
DELTA_ROWS = "changed DLLs"
DELTA_TARGET = 1.2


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
    args = ("--dirs " if dirs else "") + " ".join('"%s"' % kesrun.win(a) for a in archives)
    run = s.start(None, args, program=kesrun.win(os.path.join(kesrun.BIN, "bare_extract.exe")),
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


# ------------------------------------------------------------ the figures

# A row's net ratio is judged only over this many rounds or more, and only
# when its rounds agree: a spread above this is called unsteady, not met.
MIN_ROUNDS = 7
STEADY_SPREAD = 0.15
# A net time at or below zero (a payload round no slower than its
# setup-only round) counts as a millisecond, so that a ratio stays defined.
LEAST_NET = 0.001


def paired_nets(payload, setup_only):
    """Each round's net time: its payload's time less the setup-only time
    measured right beside it."""
    assert len(payload) == len(setup_only)
    return [max(p - b, LEAST_NET) for p, b in zip(payload, setup_only)]


def ratios(ours, theirs):
    """Each round's ratio, ours over the yardstick's."""
    assert len(ours) == len(theirs)
    return [a / b for a, b in zip(ours, theirs)]


def median_spread(values):
    """The median and the spread around it: the median distance of a value
    from the median, so that one stray round does not make a steady row
    unsteady, while rounds that disagree among themselves do."""
    middle = statistics.median(values)
    return middle, statistics.median(abs(v - middle) for v in values)


def verdict(target, ratio, spread, rounds):
    """The row's verdict on its target (None: a row without one)."""
    if target is None:
        return "-"
    if rounds < MIN_ROUNDS:
        return "not judged: %d rounds, at least %d" % (rounds, MIN_ROUNDS)
    if spread > STEADY_SPREAD:
        return "unsteady (±%.2f > ±%.2f), at most %.1f" % (spread, STEADY_SPREAD, target)
    return "%s %.1f" % ("met, at most" if ratio <= target else "MISSED,", target)


def row_figures(ours, ours_base, theirs, theirs_base):
    """The figures of one row from its rounds' times (payload and setup-only,
    bootstrap and yardstick, one of each per round)."""
    net_ours, net_theirs = paired_nets(ours, ours_base), paired_nets(theirs, theirs_base)
    net, net_spread = median_spread(ratios(net_ours, net_theirs))
    gross, gross_spread = median_spread(ratios(ours, theirs))
    return {"ours": statistics.median(ours), "theirs": statistics.median(theirs),
            "base_ours": statistics.median(ours_base), "base_theirs": statistics.median(theirs_base),
            "net_ours": statistics.median(net_ours), "net_theirs": statistics.median(net_theirs),
            "net": net, "net_spread": net_spread, "gross": gross, "gross_spread": gross_spread,
            "rounds": len(ours)}


# ------------------------------------------------------------ the rounds

def medium(s, archives, volumes, record=False):
    """The bootstrap's medium for archives plus f0_setup.zip, and the
    archives' paths for the yardstick. volumes 0: loose mode; otherwise big
    mode with that many volume files, with record the integrity record (both
    parts) as pack writes it."""
    archives = [a for a in archives if a[1]]
    archives.append(("f0_setup.zip", [("setup.exe", kesrun.setup_exe())]))
    if volumes:
        zips = os.path.join(s.root, "zips")
        paths = [kesrun.make_zip(os.path.join(zips, name), entries) for name, entries in archives]
        exe, _ = kesrun.big_bootstrap(os.path.join(s.root, "medium"), s.unique("bench"),
                                      [(name, kesrun.read(p)) for (name, _), p in zip(archives, paths)],
                                      kesrun.unloader_image(), volumes=volumes, record=record)
    else:
        exe = kesrun.loose_patch(s, archives, manifest=None)
        paths = [os.path.join(os.path.dirname(exe), name) for name, _ in archives]
    return exe, paths


def measure(archives, rounds, volumes=0):
    """The times of every round: the bootstrap and the yardstick, each on the
    payload and on setup.exe alone in the payload's mode (big mode: in one
    file), one right after the other. The order turns every round, so that
    neither side nor the payload always goes first. Returns the lists
    (ours, ours_base, theirs, theirs_base)."""
    dirs = any("/" in name for _, entries in archives for name, _ in entries)
    with kesrun.Scenario("bench-base") as b, kesrun.Scenario("bench") as s:
        runs = {"payload": (s,) + medium(s, archives, volumes),
                "base": (b,) + medium(b, [], 1 if volumes else 0)}
        times = {(side, kind): [] for side in ("ours", "theirs") for kind in runs}
        for r in range(rounds):
            steps = [(side, kind) for side in ("ours", "theirs") for kind in ("base", "payload")]
            if r % 2:
                steps.reverse()
            for side, kind in steps:
                scenario, exe, paths = runs[kind]
                if side == "ours":
                    t = time_bootstrap(scenario, exe)
                else:
                    t = time_yardstick(scenario, paths, os.path.join(scenario.root, "yardstick-out"), dirs)
                times[(side, kind)].append(t)
        return (times[("ours", "payload")], times[("ours", "base")],
                times[("theirs", "payload")], times[("theirs", "base")])


# ------------------------------------------------------------ changed DLLs

def changed_dll_mediums(work, stack, cache):
    """The product installed with the old DLLs, and three loose-mode mediums
    that name it in patch.inf: setup.exe alone, the new DLLs as deltas (the
    deltas' index and a delta file for each beside the bootstrap) and the new
    DLLs whole in f0_data.zip (each with the runtime library and setup.exe), each in a scenario that stack closes. Returns
    the scenarios and bootstraps by kind, and the facts of the payloads."""
    import bench_delta_apply  # noqa: the fixture's maker, beside this script
    rows, archive = bench_delta_apply.make_fixture(os.path.join(work.root, "fixture"),
                                                   cache or bench_delta_apply.dll_pairs.DEFAULT_CACHE)
    tool = bench_delta_apply.DELTA_TOOL
    work.install_product({name: kesrun.read(old) for name, old, _, _ in rows})
    scenarios = {kind: stack.enter_context(kesrun.Scenario("bench-dll-" + kind)) for kind in ("base", "deltas", "whole")}
    # The product lookup loads the runtime library from the work directory.
    setup = [("f0_runtime.zip", [("kor1.dll", kesrun.runtime_dll())]),
             ("f0_setup.zip", [("setup.exe", kesrun.setup_exe())])]
    exes = {kind: kesrun.loose_patch(scenarios[kind], setup, manifest="6.0\n") for kind in scenarios}
    medium = os.path.dirname(exes["deltas"])
    records = []
    for name, old, new, delta in rows:
        new_bytes, old_bytes = kesrun.read(new), kesrun.read(old)
        entry = os.path.basename(delta)
        shutil.copyfile(delta, os.path.join(medium, entry))
        records.append("target\t%s\t%d\t%08x" % (name, len(new_bytes), zlib.crc32(new_bytes)))
        records.append("source\t%s\t%d\t%08x\t%d\t%s" % (name, len(old_bytes), zlib.crc32(old_bytes),
                                                     os.path.getsize(delta), entry))
    kesrun.write(os.path.join(work.root, "deltas.records"), "\n".join(records) + "\n")
    subprocess.run([tool, "index", os.path.join(work.root, "deltas.records"), os.path.join(medium, "~deltas.idx")],
                   check=True, stdin=subprocess.DEVNULL)
    shutil.copyfile(archive, os.path.join(os.path.dirname(exes["whole"]), "f0_data.zip"))
    facts = {"files": len(rows), "sizes": {name: os.path.getsize(new) for name, _, new, _ in rows}, "new": sum(os.path.getsize(new) for _, _, new, _ in rows),
             "deltas": sum(os.path.getsize(delta) for _, _, _, delta in rows),
             "archive": os.path.getsize(archive)}
    return scenarios, exes, facts


def check_changed_dlls(s, exe, sizes, kind):
    """Exits unless setup, started by the bootstrap, finds every new DLL of
    its size in the work directory: a figure of work left undone (a build
    that does not apply deltas) would mean nothing."""
    report, _, _ = s.run_to_end(exe, timeout_ms=600000)
    found = (report or {}).get("file", {})
    wrong = [name for name, size in sizes.items() if found.get(name) != size]
    if wrong:
        raise SystemExit("the %s patch left setup without %s: does this bootstrap apply deltas?" %
                         (kind, ", ".join(sorted(wrong))))


def measure_changed_dlls(rounds, cache):
    """The times of every round of the three changed-DLL mediums, the order
    turning every round. Returns the lists by kind and the payloads' facts."""
    with kesrun.Scenario("bench-dll") as work, contextlib.ExitStack() as stack:
        stack.callback(work.remove_registry)
        scenarios, exes, facts = changed_dll_mediums(work, stack, cache)
        for kind in ("whole", "deltas"):  # also the bench's first, slower runs
            check_changed_dlls(scenarios[kind], exes[kind], facts["sizes"], kind)
        times = {kind: [] for kind in exes}
        kinds = ["base", "deltas", "whole"]
        for r in range(rounds):
            for kind in kinds[r % 3:] + kinds[:r % 3]:
                times[kind].append(time_bootstrap(scenarios[kind], exes[kind]))
    return times, facts


def changed_dll_figures(times):
    """The figures of the changed-DLL rows: each side's medians, gross and
    net, and each round's ratio of the deltas over the whole files."""
    net_deltas = paired_nets(times["deltas"], times["base"])
    net_whole = paired_nets(times["whole"], times["base"])
    net, net_spread = median_spread(ratios(net_deltas, net_whole))
    gross, gross_spread = median_spread(ratios(times["deltas"], times["whole"]))
    return {"deltas": statistics.median(times["deltas"]), "whole": statistics.median(times["whole"]),
            "base": statistics.median(times["base"]), "net_deltas": statistics.median(net_deltas),
            "net_whole": statistics.median(net_whole), "net": net, "net_spread": net_spread,
            "gross": gross, "gross_spread": gross_spread, "rounds": len(times["base"])}


def print_changed_dlls(rounds, times_file, cache):
    times, facts = measure_changed_dlls(rounds, cache)
    f = changed_dll_figures(times)
    if times_file:
        with open(times_file, "a") as out:
            out.write(json.dumps({"payload": DELTA_ROWS, "deltas": times["deltas"], "whole": times["whole"],
                                  "setup only": times["base"]}) + "\n")
    print()
    print("%d changed DLLs, %s new bytes, against an installed product that holds the old ones (patch.inf" %
          (facts["files"], format(facts["new"], ",")))
    print("names it in every run); both sides are the bootstrap, from its start to the start of setup.exe,")
    print("with a run of setup.exe alone beside them; ratio: the deltas' over the whole files'.")
    print()
    print("| payload | bootstrap | setup only | bootstrap net | ratio (gross) | ratio (net) | target |")
    print("|---|---|---|---|---|---|---|")
    print("| %s, as %s bytes of deltas | %.2f s | %.2f s | %.2f s | %.2f ± %.2f | %.2f ± %.2f | %s |" %
          (DELTA_ROWS, format(facts["deltas"], ","), f["deltas"], f["base"], f["net_deltas"], f["gross"],
           f["gross_spread"], f["net"], f["net_spread"],
           verdict(DELTA_TARGET, f["net"], f["net_spread"], f["rounds"])))
    print("| %s, whole in a deflated archive of %s bytes | %.2f s | %.2f s | %.2f s | | | |" %
          (DELTA_ROWS, format(facts["archive"], ","), f["whole"], f["base"], f["net_whole"]))
    sys.stdout.flush()


def measure_checks(archives, rounds, volumes):
    """The bootstrap's times on the same payload in big mode with the
    integrity record (every check of the record on: the images, the volumes'
    windows, each archive's central directory and end record, patch.inf) and
    without it (the same build checks such a file by sizes and ZIP CRCs
    only, as one of pack --no-integrity), and on setup.exe alone beside
    them, the order turning every round. Returns (with, without, setup only)."""
    with kesrun.Scenario("bench-base") as b, kesrun.Scenario("bench-record") as r, \
            kesrun.Scenario("bench-bare") as s:
        runs = {"with": (r, medium(r, archives, volumes, record=True)[0]),
                "without": (s, medium(s, archives, volumes)[0]),
                "base": (b, medium(b, [], 1)[0])}
        times = {kind: [] for kind in runs}
        for n in range(rounds):
            # Each of the two goes first every other round, both right behind setup only.
            order = ["base", "without", "with"] if n % 2 == 0 else ["base", "with", "without"]
            for kind in order:
                times[kind].append(time_bootstrap(*runs[kind]))
        return times["with"], times["without"], times["base"]


def print_checks(cases, rounds, times_file=None):
    """The table of --checks: the big-mode rows with and without the record."""
    print("Installation run under Wine, the checks of the integrity record, %s, %d rounds, load average %.1f at "
          "the start" % (datetime.date.today().isoformat(), rounds, os.getloadavg()[0]))
    print("the same bootstrap build on the same payload, with the record (every check on) and without it (sizes")
    print("and ZIP CRCs only), and on setup.exe alone, alternating; net: less the setup-only time of the round;")
    print("ratios: each round's, with over without, median ± the median distance from it; and the medians'")
    print("ratio, gross and net (target at most 1.05).")
    print()
    print("| payload | with checks | without | setup only | gross ratio | net with | net without | net ratio "
          "| medians' ratio, gross, net |")
    print("|---|---|---|---|---|---|---|---|---|")
    sys.stdout.flush()
    for label, _, _, entries, volumes in cases:
        with_, without, base = measure_checks([("f0_data.zip", entries)], rounds, volumes)
        if times_file:
            with open(times_file, "a") as out:
                out.write(json.dumps({"payload": label, "with checks": with_, "without": without,
                                      "setup only": base}) + "\n")
        gross, gross_spread = median_spread(ratios(with_, without))
        net_with, net_without = paired_nets(with_, base), paired_nets(without, base)
        net, net_spread = median_spread(ratios(net_with, net_without))
        print("| %s | %.3f s | %.3f s | %.3f s | %.3f ± %.3f | %.3f s | %.3f s | %.3f ± %.3f | %.3f, %.3f |" %
              (label, statistics.median(with_), statistics.median(without), statistics.median(base), gross,
               gross_spread, statistics.median(net_with), statistics.median(net_without), net, net_spread,
               statistics.median(with_) / statistics.median(without),
               statistics.median(net_with) / statistics.median(net_without)))
        sys.stdout.flush()


def main():
    global kesrun
    import kesrun

    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="16 MiB, 1,000 files, 2,000 files in 20 directories")
    parser.add_argument("--rounds", type=int, default=MIN_ROUNDS,
                        help="rounds per payload (default %d, the fewest that a verdict takes)" % MIN_ROUNDS)
    parser.add_argument("--bootstrap", help="another bootstrap image to time (e.g. an older build's)")
    parser.add_argument("--only", help="only the payloads whose label holds this text (\"big mode\", say)")
    parser.add_argument("--times", help="also write every round's times to this file (one JSON line a row)")
    parser.add_argument("--cache", help="where the changed DLLs fetched from npm are kept")
    parser.add_argument("--checks", action="store_true",
                        help="the big-mode rows only, with the integrity record's checks against the same build "
                             "and payload without the record, instead of against the yardstick")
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
    # The changed-DLL rows fetch real files: not in a quick run.
    changed_dlls = not options.quick and (not options.only or options.only in DELTA_ROWS)
    if options.checks:
        measure_checks([], 1, 1)  # the bench's first runs start slower
        print_checks([c for c in cases if c[4]], rounds, options.times)
        return

    measure([], 1)  # the bench's first runs start slower
    print("Installation run under Wine, %s, %d rounds, load average %.1f at the start" %
          (datetime.date.today().isoformat(), rounds, os.getloadavg()[0]))
    if cases:
        print("bootstrap: start to the start of setup.exe; yardstick: bare_extract.exe, start to end; each")
        print("timed on the payload and on setup.exe alone (setup only) right beside it, the order alternating;")
        print("net: a round's payload time less its setup-only time; ratios: each round's, bootstrap over")
        print("yardstick, their median ± the median distance from it (a spread above ±%.2f is unsteady)." %
              STEADY_SPREAD)
        print()
        print("| payload | bootstrap | yardstick | setup only | gross ratio | bootstrap net | yardstick net "
              "| net ratio | growth (payload, bootstrap, yardstick) | target |")
        print("|---|---|---|---|---|---|---|---|---|---|")
    sys.stdout.flush()
    previous = {}
    for label, kind, amount, entries, volumes in cases:
        times = measure([("f0_data.zip", entries)], rounds, volumes)
        f = row_figures(*times)
        if options.times:
            with open(options.times, "a") as out:
                out.write(json.dumps({"payload": label, "bootstrap": times[0], "bootstrap setup only": times[1],
                                      "yardstick": times[2], "yardstick setup only": times[3]}) + "\n")
        growth = "-"
        if kind in previous:
            p_amount, p_ours, p_theirs = previous[kind]
            growth = "%.1f×, %.1f×, %.1f×" % (amount / p_amount, f["net_ours"] / p_ours, f["net_theirs"] / p_theirs)
        previous[kind] = (amount, f["net_ours"], f["net_theirs"])
        print("| %s | %.2f s | %.2f s | %.2f / %.2f s | %.2f ± %.2f | %.2f s | %.2f s | %.2f ± %.2f | %s | %s |" %
              (label, f["ours"], f["theirs"], f["base_ours"], f["base_theirs"], f["gross"], f["gross_spread"],
               f["net_ours"], f["net_theirs"], f["net"], f["net_spread"], growth,
               verdict(TARGETS.get(label), f["net"], f["net_spread"], f["rounds"])))
        sys.stdout.flush()
    if changed_dlls:
        print_changed_dlls(rounds, options.times, options.cache)


if __name__ == "__main__":
    main()
