#!/usr/bin/env bash
# Benchmark (not a test): patchpack's own reading and hashing of 1 GiB,
# against yardsticks run alternately in the same run:
#   inspect  "patchpack inspect" of a 1 GiB big-mode patch (four volumes, the
#            checksum file beside them) against "openssl dgst -sha256" of the
#            same files;
#   pack     "patchpack pack" of a 1 GiB loose payload (four stored archives)
#            against "cp" of the archives plus "openssl dgst -sha256" of them.
# Prints the medians and the ratios (ours over the yardstick's).
#   scripts/bench/pack.sh [ROUNDS]   (default 5; needs build/host/bin/patchpack)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
patchpack=build/host/bin/patchpack
[ -x "$patchpack" ] || { echo "build the host preset first (cmake --build --preset host)"; exit 2; }
command -v openssl >/dev/null || { echo "needs openssl"; exit 2; }
work=build/bench-pack
mkdir -p "$work"

python3 - "$work" "$(realpath "$patchpack")" "$rounds" <<'PY'
import datetime, glob, os, random, shutil, statistics, subprocess, sys, time, zipfile
work, patchpack, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "packaging"))
import fixtures  # noqa: E402  the stand-in bootstrap and unloader images

os.chdir(work)
for name, data in (("boot.exe", fixtures.fake_bootstrap()), ("unl.exe", fixtures.fake_unloader())):
    with open(name, "wb") as f:
        f.write(data)

# Four stored archives of 256 MiB of noise: the reader's test of them is a
# CRC over the data, as cheap as reading can be.
archives = ["f0_%d.zip" % i for i in range(4)]
for i, name in enumerate(archives):
    if os.path.exists(name):
        continue
    rnd = random.Random(i)
    with zipfile.ZipFile(name + ".tmp", "w", zipfile.ZIP_STORED) as z:
        if i == 0:
            z.writestr("setup.exe", b"MZ" + rnd.randbytes(4000))
        with z.open("data/part%d.bin" % i, "w", force_zip64=False) as entry:
            for _ in range(256):
                entry.write(rnd.randbytes(1 << 20))
    os.rename(name + ".tmp", name)


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(cmd), p.stderr.decode(errors="replace")))


def fresh(d):
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)


pack = [patchpack, "pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "-q"]
fresh("big")
run(pack + ["-o", "big/patch-000.exe", "--volume-size", "256m"] + archives)
volumes = sorted(glob.glob("big/patch-*"))
volumes = [v for v in volumes if not v.endswith(".sha256")]


def inspect_ours():
    run([patchpack, "inspect", "big/patch-000.exe"])


def inspect_yardstick():
    run(["openssl", "dgst", "-sha256"] + volumes)


def pack_ours():
    fresh("loose")
    run(pack + ["-o", "loose/patch.exe"] + archives)


def pack_yardstick():
    fresh("copy")
    run(["cp"] + archives + ["copy/"])
    run(["openssl", "dgst", "-sha256"] + ["copy/" + a for a in archives])


cases = (("inspect 1 GiB big mode", inspect_ours, inspect_yardstick, "openssl dgst"),
         ("pack 1 GiB loose", pack_ours, pack_yardstick, "cp + openssl dgst"))
print("%-24s %11s %11s %7s  %s" % ("case", "patchpack", "yardstick", "ratio", "yardstick, date"))
for name, ours, yardstick, what in cases:
    times = {ours: [], yardstick: []}
    for r in range(rounds):
        for f in ((ours, yardstick) if r % 2 == 0 else (yardstick, ours)):  # alternate who goes first
            start = time.perf_counter()
            f()
            times[f].append(time.perf_counter() - start)
    a, b = statistics.median(times[ours]), statistics.median(times[yardstick])
    print("%-24s %10.2fs %10.2fs %7.2f  %s, %s" % (name, a, b, a / b, what, datetime.date.today()))
for d in ("loose", "copy"):
    shutil.rmtree(d, ignore_errors=True)
PY
