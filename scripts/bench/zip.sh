#!/usr/bin/env bash
# Benchmark (not a test): times "patchpack zip extract" against bsdtar and 7zz
# on three generated archives, each tool extracting into an empty folder, in
# the same run and alternating. Prints the medians and the ratios. With
# OTHER, another patchpack (an older build's, say) joins the rounds, with
# its ratio in elapsed and in processor time (user and system).
#   scripts/bench/zip.sh [ROUNDS] [OTHER]   (default 7; needs build/host/bin/patchpack)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-7}
other=${2:-}
patchpack=build/host/bin/patchpack
[ -x "$patchpack" ] || { echo "build the host preset first (cmake --build --preset host)"; exit 2; }
[ -z "$other" ] || [ -x "$other" ] || { echo "no program at $other"; exit 2; }
command -v bsdtar >/dev/null && command -v 7zz >/dev/null || { echo "needs bsdtar and 7zz"; exit 2; }
work=build/bench-zip
mkdir -p "$work"

python3 - "$work" <<'PY'
import os, random, sys, zipfile
out = sys.argv[1]
words = [b"kestrava", b"patch", b"setup", b"window", b"archive", b"entry", b"progress",
         b"install", b"font", b"directory", b"the", b"of", b"and", b"a", b"to", b"file"]

def text(rnd, n):
    parts, size = [], 0
    while size < n:
        line = b" ".join(rnd.choice(words) for _ in range(rnd.randint(4, 14))) + b"\r\n"
        parts.append(line)
        size += len(line)
    return b"".join(parts)[:n]

def mixed(rnd, n):  # half repeats, half noise: compresses about 2:1
    chunk = rnd.randbytes(4096)
    parts, size = [], 0
    while size < n:
        parts.append(chunk if rnd.random() < 0.5 else rnd.randbytes(4096))
        size += 4096
    return b"".join(parts)[:n]

def write(name, entries):
    path = os.path.join(out, name)
    if os.path.exists(path):
        return
    with zipfile.ZipFile(path + ".tmp", "w") as z:
        for n, data, method in entries:
            info = zipfile.ZipInfo(n, date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = method
            z.writestr(info, data)
    os.rename(path + ".tmp", path)

D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
rnd = random.Random(1)
large = []
for i in range(16):
    large.append(("text/t%02d.txt" % i, text(rnd, 2 << 20), D))
for i in range(8):
    large.append(("bin/b%02d.bin" % i, rnd.randbytes(2 << 20), S))
for i in range(16):
    large.append(("mix/m%02d.dat" % i, mixed(rnd, 1 << 20), D))
write("large.zip", large)
rnd = random.Random(2)
small = []
for i in range(5000):
    n = rnd.randint(200, 4000)
    data = text(rnd, n) if i % 3 else mixed(rnd, n)
    small.append(("d%02d/f%04d.txt" % (i % 50, i), data, D))
write("small.zip", small)
rnd = random.Random(3)
stored = []
for i in range(32):
    stored.append(("s/f%02d.dat" % i, (text(rnd, 2 << 20) if i % 2 else mixed(rnd, 2 << 20)), S))
write("stored.zip", stored)
PY

python3 - "$work" "$patchpack" "$rounds" "$other" <<'PY'
import os, shutil, statistics, subprocess, sys, time
work, patchpack, rounds = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
other = os.path.abspath(sys.argv[4]) if sys.argv[4] else None
tools = {
    "patchpack": lambda a, d: [patchpack, "zip", "extract", a, d, "qq"],
    "bsdtar": lambda a, d: ["bsdtar", "-xf", a, "-C", d],
    "7zz": lambda a, d: ["7zz", "x", "-y", "-o" + d, a],
}
if other:
    tools["other"] = lambda a, d: [other, "zip", "extract", a, d, "qq"]
names = list(tools)
print("%-11s %10s %10s %10s %9s %9s" % ("archive", "patchpack", "bsdtar", "7zz", "bsdtar/pp", "7zz/pp") +
      (" %10s %9s %9s" % ("other", "other/pp", "cpu o/pp") if other else ""))
for archive in ("large.zip", "small.zip", "stored.zip"):
    a = os.path.abspath(os.path.join(work, archive))
    times = {t: [] for t in names}
    cpu = {t: [] for t in names}
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]  # alternate who goes first
        for t in order:
            dest = os.path.abspath(os.path.join(work, "out-" + t))
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            start = time.perf_counter()
            p = subprocess.Popen(tools[t](a, dest), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            err = p.stderr.read()
            _, status, usage = os.wait4(p.pid, 0)
            times[t].append(time.perf_counter() - start)
            cpu[t].append(usage.ru_utime + usage.ru_stime)
            if status != 0:
                sys.exit("%s failed on %s: %s" % (t, archive, err.decode(errors="replace")))
    med = {t: statistics.median(times[t]) for t in names}
    print("%-11s %9.1fms %9.1fms %9.1fms %9.2f %9.2f" % (
        archive, med["patchpack"] * 1000, med["bsdtar"] * 1000, med["7zz"] * 1000,
        med["bsdtar"] / med["patchpack"], med["7zz"] / med["patchpack"]) +
        (" %9.1fms %9.2f %9.2f" % (med["other"] * 1000, med["other"] / med["patchpack"],
                                   statistics.median(cpu["other"]) / statistics.median(cpu["patchpack"]))
         if other else ""))
for t in names:
    shutil.rmtree(os.path.join(work, "out-" + t), ignore_errors=True)
PY
