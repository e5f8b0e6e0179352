#!/usr/bin/env python3
"""Benchmark (not a test) of patchpack build against the way a patch was made
before it: `zip -r -9` of each release folder followed by `patchpack pack`,
both into the same four-volume big-mode patch, alternating in one run, on all
cores and pinned to two (taskset). Prints a table of medians and ratios (the
yardstick's time over ours: above 1 means build is faster) and the archive
bytes of both.

    scripts/bench/build.sh [--rounds N] [--size MiB] [--work DIR]
"""
import argparse
import datetime
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PATCHPACK = os.path.join(ROOT, "build", "host", "bin", "patchpack")
BIN = os.path.join(ROOT, "build", "win32", "bin")
WORDS = [b"kestrava", b"patch", b"setup", b"window", b"archive", b"entry", b"progress", b"install", b"font",
         b"directory", b"the", b"of", b"and", b"a", b"to", b"file", b"office", b"suite", b"volume"]


def image(name):
    return os.path.join(BIN, name)  # stripped, as it is shipped


def make_release(folder, total):
    """A release of mixed files, deterministic: text (words) and incompressible
    data, from 64 KiB to 5 % of the whole, in two folders (runtime, main)."""
    rnd = random.Random(17)
    text = bytearray()
    while len(text) < 8 << 20:
        text += b" ".join(rnd.choice(WORDS) for _ in range(rnd.randint(4, 14))) + b"\r\n"
    text = bytes(text)
    noise = rnd.randbytes(8 << 20)
    os.makedirs(os.path.join(folder, "runtime"))
    with open(os.path.join(folder, "runtime", "kor1.dll"), "wb") as f:
        f.write(b"MZ" + noise[:300000] + text[:300000])
    os.makedirs(os.path.join(folder, "main", "data"))
    with open(os.path.join(folder, "main", "setup.exe"), "wb") as f:
        f.write(b"MZ" + noise[:200000] + text[:600000])
    made, n = 0, 0
    while made < total:
        size = min(rnd.randint(64 << 10, total // 20), total - made)
        source = text if n % 2 == 0 else noise
        start = rnd.randrange(len(source))
        data = bytearray()
        while len(data) < size:
            data += source[start:start + size - len(data)]
            start = 0
        name = os.path.join(folder, "main", "data", "part%04d.%s" % (n, "txt" if n % 2 == 0 else "bin"))
        with open(name, "wb") as f:
            f.write(data)
        made += size
        n += 1
    return n + 2


def project(folder, output, volume):
    path = os.path.join(folder, "bench.toml")
    with open(path, "w") as f:
        f.write("[patch]\noutput = '%s'\nmode = \"big\"\nvolume-size = %d\nbootstrap = '%s'\nunloader = '%s'\n"
                "versions = [\"6.0\"]\nreuse = [\"x.dll\"]\n\n"
                "[[archive]]\nname = \"f0_runtime.zip\"\nfrom = \"release/runtime\"\n\n"
                "[[archive]]\nname = \"f0_main.zip\"\nfrom = \"release/main\"\n"
                % (output, volume, image("bootstrap.exe"), image("unloader.exe")))
    return path


def timed(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size", type=int, default=1024, help="MiB of release files")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-build"))
    args = parser.parse_args()
    for tool in (PATCHPACK, image("bootstrap.exe"), image("unloader.exe")):
        if not os.path.exists(tool):
            sys.exit("missing %s: build the host and win32 presets first" % tool)
    if not shutil.which("zip") or not shutil.which("taskset"):
        sys.exit("needs zip (Debian's zip package) and taskset")
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    release = os.path.join(work, "release")
    files = make_release(release, args.size << 20)
    with open(os.path.join(work, "patch.inf"), "wb") as f:
        f.write(b"6.0\r\nx.dll\r\n")

    # The volume size that gives four volumes, from a first build.
    sizing = project(work, os.path.join(work, "sizing", "p-000.exe"), 1 << 40)
    subprocess.run([PATCHPACK, "build", "-q", sizing], check=True, stdout=subprocess.DEVNULL)
    stream = sum(os.path.getsize(os.path.join(work, "sizing", n)) for n in os.listdir(os.path.join(work, "sizing"))
                 if not n.endswith(".sha256"))
    volume = (stream // 4 + (1 << 20)) // 8 * 8
    ours = project(work, os.path.join(work, "ours", "p-000.exe"), volume)

    def build(pin):
        shutil.rmtree(os.path.join(work, "ours"), ignore_errors=True)
        return timed(pin + [PATCHPACK, "build", "-q", ours], work)

    def yardstick(pin):
        for d in ("zips", "theirs"):
            shutil.rmtree(os.path.join(work, d), ignore_errors=True)
        os.makedirs(os.path.join(work, "zips"))
        start = time.perf_counter()
        for name, folder in (("f0_runtime.zip", "runtime"), ("f0_main.zip", "main")):
            subprocess.run(pin + ["zip", "-r", "-9", "-q", os.path.join(work, "zips", name), "."],
                           cwd=os.path.join(release, folder), check=True)
        os.makedirs(os.path.join(work, "theirs"))
        subprocess.run(pin + [PATCHPACK, "pack", "-q", "--bootstrap", image("bootstrap.exe"), "--unloader",
                              image("unloader.exe"), "-o", os.path.join(work, "theirs", "p-000.exe"),
                              "--volume-size", str(volume), os.path.join(work, "patch.inf"),
                              os.path.join(work, "zips", "f0_runtime.zip"), os.path.join(work, "zips", "f0_main.zip")],
                       check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start

    cores = os.cpu_count()
    rows = []
    for label, pin in (("all %d cores" % cores, []), ("2 cores (taskset -c 0,1)", ["taskset", "-c", "0,1"])):
        times = {"ours": [], "yardstick": []}
        for _ in range(args.rounds):
            times["ours"].append(build(pin))
            times["yardstick"].append(yardstick(pin))
        rows.append((label, statistics.median(times["ours"]), statistics.median(times["yardstick"])))

    volumes = sorted(n for n in os.listdir(os.path.join(work, "ours")) if not n.endswith(".sha256"))
    extracted = os.path.join(work, "ours-entries")
    shutil.rmtree(extracted, ignore_errors=True)
    os.makedirs(extracted)
    subprocess.run([PATCHPACK, "extract", os.path.join(work, "ours", "p-000.exe"), extracted], check=True,
                   stdout=subprocess.DEVNULL)
    ours_bytes = sum(os.path.getsize(os.path.join(extracted, n)) for n in os.listdir(extracted) if n.startswith("f0_"))
    zip_bytes = sum(os.path.getsize(os.path.join(work, "zips", n)) for n in os.listdir(os.path.join(work, "zips")))
    date = datetime.date.today().isoformat()
    print("release: %d MiB, %d files; %d volumes of %d bytes; %d rounds, medians; %s"
          % (args.size, files, len(volumes), volume, args.rounds, date))
    print("| case | patchpack build | zip -r -9 + patchpack pack | ratio |")
    print("|---|---|---|---|")
    for label, ours_time, their_time in rows:
        print("| %s | %.2f s | %.2f s | %.2f |" % (label, ours_time, their_time, their_time / ours_time))
    print("| archive bytes | %d | %d | %+.2f %% |" % (ours_bytes, zip_bytes, (ours_bytes - zip_bytes) * 100.0 / zip_bytes))


if __name__ == "__main__":
    main()
