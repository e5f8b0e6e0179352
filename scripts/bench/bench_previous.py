"""Benchmark (not a test): the size of a patch built with 'previous' (reuse
planned from the installed release, changed files as deltas) against the
same patch built without it, on a release of 300 files of which 30 changed.

The changed files hold at least half of the release's deflated bytes: two
real 32-bit Windows DLL pairs of consecutive versions (libvips-42.dll and
sharp-win32-ia32.node of @img/sharp-win32-ia32 0.34.4 -> 0.34.5, taken from
the cache of scripts/bench/delta.sh and checked against its pinned SHA-256)
and 28 generated files of code-like bytes with a few edits; the other 270
files are generated and unchanged, some at the top of the work directory
(reused), some in folders (deltas of identical files). Without the cache,
or with --synthetic, the two DLL pairs are generated as well; the table says
which. Both builds run alternately in the same run; every figure is printed.
  scripts/bench/previous.sh [--rounds N] [--cache DIR] [--synthetic]
"""
import argparse
import datetime
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(ROOT, "build", "host", "bin", "patchpack")
IMAGES = os.path.join(ROOT, "build", "win32", "bin")

# file name in the release, package folder of the old and new version in
# the cache, member, SHA-256 old, new (as pinned in scripts/bench/delta.sh).
REAL_PAIRS = [
    ("libvips-42.dll", "@img+sharp-win32-ia32@0.34.4", "@img+sharp-win32-ia32@0.34.5", "lib/libvips-42.dll",
     "44b239037b2c86837d682360a4e99ccd0c84f9326787e6b0414d72a2383abe5c",
     "bc8f7814bae911679c08af1551a202f6e1ea1f76364d9546c5dcc35fb5962b5c"),
    ("sharp-win32-ia32.node", "@img+sharp-win32-ia32@0.34.4", "@img+sharp-win32-ia32@0.34.5",
     "lib/sharp-win32-ia32.node",
     "7073d27a63b3225bec2ae6b51dfefca535ad04667c298abf51cc1372603930ea",
     "d2f2d9e9de0c15cf8f336b3871e0450b05d2852b87e2b9ce46cbf39a75713c39"),
]
FILES, CHANGED = 300, 30


def code(size, seed):
    """Bytes like x86 code: opcodes, registers, and 32-bit operands near each other."""
    r = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        op = r.random()
        if op < 0.3:
            out += bytes([0xE8]) + r.randrange(0x1000, 0x9000).to_bytes(4, "little")
        elif op < 0.6:
            out += bytes([0x8B, r.choice([0x45, 0x4D, 0x55]), r.randrange(0, 0x40, 4)])
        elif op < 0.8:
            out += bytes([0x68]) + (0x401000 + r.randrange(0, 0x8000)).to_bytes(4, "little")
        else:
            out += bytes(r.choice([[0x55], [0x89, 0xE5], [0xC3], [0x90, 0x90]]))
    return bytes(out[:size])


def edited(data, seed, edits=20):
    r = random.Random(seed)
    b = bytearray(data)
    for _ in range(edits):
        at = r.randrange(len(b))
        if r.random() < 0.5:
            b[at:at + 4] = r.randbytes(4)
        else:
            b[at:at] = code(r.randrange(16, 400), seed + at)
    return bytes(b)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def deflated(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return len(c.compress(data) + c.flush())


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pairs(cache, synthetic):
    """The two big changed files: (name, old bytes, new bytes), and where they came from."""
    if not synthetic:
        found = []
        for name, old, new, member, d_old, d_new in REAL_PAIRS:
            paths = [os.path.join(cache, old, member), os.path.join(cache, new, member)]
            if not all(os.path.exists(p) for p in paths):
                break
            if sha256(paths[0]) != d_old or sha256(paths[1]) != d_new:
                sys.exit("%s: not the pinned SHA-256 (scripts/bench/delta.sh fetches them)" % paths)
            found.append((name, open(paths[0], "rb").read(), open(paths[1], "rb").read()))
        if len(found) == len(REAL_PAIRS):
            return found, "real DLL pairs (@img/sharp-win32-ia32 0.34.4 -> 0.34.5)"
    big = code(12 << 20, 7)
    small = code(360 << 10, 8)
    return [("libbig.dll", big, edited(big, 9, 400)), ("libsmall.dll", small, edited(small, 10))], \
        "synthetic code-like pairs (no cache of scripts/bench/delta.sh)"


def make(work, cache, synthetic):
    rel, old = os.path.join(work, "release"), os.path.join(work, "installed")
    big, source = pairs(cache, synthetic)
    write(os.path.join(rel, "runtime", "kor1.dll"), code(200 << 10, 1))
    write(os.path.join(old, "kor1.dll"), code(200 << 10, 1))
    write(os.path.join(rel, "setup", "setup.exe"), code(300 << 10, 2))
    changed = 0
    for name, before, after in big:
        write(os.path.join(rel, "setup", name), after)
        write(os.path.join(old, name), before)
        changed += 1
    r = random.Random(3)
    for i in range(FILES - 2 - len(big)):
        size = r.randrange(4 << 10, 80 << 10)
        folder = "" if i % 3 else "res/"
        name = folder + "kes%03d.%s" % (i, r.choice(["dll", "res", "dat"]))
        data = code(size, 100 + i)
        write(os.path.join(old, name), data)
        if changed < CHANGED:
            data = edited(data, 1000 + i, 6)
            changed += 1
        write(os.path.join(rel, "setup", name), data)
    return source


PROJECT = """[patch]
output = "%s"
mode = "big"
bootstrap = "%s"
unloader = "%s"
versions = ["K6.0.9"]
%s
[[archive]]
name = "f0_runtime.zip"
from = "release/runtime"

[[archive]]
name = "f0_setup.zip"
from = "release/setup"
"""


def build(work, name, previous):
    project = os.path.join(work, name + ".toml")
    with open(project, "w") as f:
        f.write(PROJECT % ("out/%s.exe" % name, os.path.join(IMAGES, "bootstrap.exe"),
                           os.path.join(IMAGES, "unloader.exe"),
                           'previous = { "K6.0.9" = "installed" }' if previous else ""))
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
    start = time.perf_counter()
    subprocess.run([TOOL, "build", "-q", project], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    return os.path.getsize(os.path.join(work, "out", name + ".exe")), seconds


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--rounds", type=int, default=1)
    a.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                                                   "kestrava-bench-delta"))
    a.add_argument("--synthetic", action="store_true")
    o = a.parse_args()
    for path in (TOOL, os.path.join(IMAGES, "bootstrap.exe")):
        if not os.path.exists(path):
            sys.exit("build the host and win32 presets first (%s is missing)" % path)
    with tempfile.TemporaryDirectory() as work:
        source = make(work, o.cache, o.synthetic)
        setup = os.path.join(work, "release", "setup")
        total = changed_bytes = 0
        for dirpath, _, names in os.walk(os.path.join(work, "release")):
            for n in names:
                p = os.path.join(dirpath, n)
                data = open(p, "rb").read()
                d = deflated(data)
                total += d
                rel = os.path.relpath(p, setup)
                old = os.path.join(work, "installed", rel)
                if not rel.startswith("..") and (not os.path.exists(old) or open(old, "rb").read() != data):
                    changed_bytes += d
        sizes = {"with": [], "without": []}
        times = {"with": [], "without": []}
        for _ in range(o.rounds):
            for case, previous in (("without", False), ("with", True)):
                size, seconds = build(work, case, previous)
                sizes[case].append(size)
                times[case].append(seconds)
    w, wo = statistics.median(sizes["with"]), statistics.median(sizes["without"])
    print("patch size with 'previous' against without, %s, %d cores, %d round(s), %s\n" %
          (datetime.date.today(), os.cpu_count(), o.rounds, source))
    print("| release | changed files' share of its deflated bytes | without previous | with previous "
          "| with / without | build s without | build s with |")
    print("|---|---|---|---|---|---|---|")
    print("| %d files, %d changed | %.2f | %d | %d | %.3f | %.1f | %.1f |" %
          (FILES, CHANGED, changed_bytes / total, wo, w, w / wo, statistics.median(times["without"]),
           statistics.median(times["with"])))
    if changed_bytes * 2 < total:
        sys.exit("the changed files hold less than half of the release's deflated bytes: not the case measured")
    print("\ntarget: with / without <= 0.333: %s" % ("met" if w * 3 <= wo else "NOT MET"))


if __name__ == "__main__":
    main()
