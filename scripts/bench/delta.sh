#!/usr/bin/env bash
# Benchmark (not a test): the delta encoder on pairs of real 32-bit Windows
# binaries of consecutive versions from public npm packages, against bsdiff,
# xdelta3 -9 -S djw, zstd --patch-from --ultra -22 --long=27 and the new file
# deflated at level 9. Ours and bsdiff are timed in the same run, alternating.
# Every delta of ours is applied and compared with the new file.
#   scripts/bench/delta.sh [--rounds N] [--cache DIR]
# The files are fetched once with "npm pack" into the cache (default
# ~/.cache/kestrava-bench-delta, outside the repository) and checked against
# the SHA-256 pinned in scripts/bench/dll_pairs.py; the run fails when one
# cannot be had.
# Needs build/host/bin/delta_tool (cmake --build --preset host).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=1
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kestrava-bench-delta
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    *) echo "usage: scripts/bench/delta.sh [--rounds N] [--cache DIR]" >&2; exit 2 ;;
  esac
done
tool=build/host/bin/delta_tool
[ -x "$tool" ] || { echo "build the host preset first (cmake --build --preset host)" >&2; exit 2; }
for t in npm bsdiff xdelta3 zstd; do
  command -v "$t" >/dev/null || { echo "needs $t (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
mkdir -p "$cache"

PYTHONPATH=scripts/bench${PYTHONPATH:+:$PYTHONPATH} PYTHONDONTWRITEBYTECODE=1 python3 - "$tool" "$cache" "$rounds" <<'PY'
import datetime, os, statistics, subprocess, sys, tempfile, time, zlib

from dll_pairs import PAIRS, fetch

tool, cache, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])


def timed(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def deflated(path):
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    with open(path, "rb") as f:
        data = f.read()
    return len(c.compress(data) + c.flush())


rows = []
with tempfile.TemporaryDirectory() as work:
    out = lambda name: os.path.join(work, name)
    for label, package, v_old, v_new, m_old, m_new, d_old, d_new in PAIRS:
        old = fetch(cache, package, v_old, m_old, d_old)
        new = fetch(cache, package, v_new, m_new, d_new)
        ours_t, bsdiff_t = [], []
        for _ in range(rounds):
            ours_t.append(timed([tool, "encode", old, new, out("ours")]))
            bsdiff_t.append(timed(["bsdiff", old, new, out("bsdiff")]))
        subprocess.run([tool, "apply", old, out("ours"), out("back")], check=True)
        with open(out("back"), "rb") as a, open(new, "rb") as b:
            if a.read() != b.read():
                sys.exit(f"{label}: our delta does not give the new file back")
        timed(["xdelta3", "-f", "-9", "-S", "djw", "-e", "-s", old, new, out("xdelta3")])
        timed(["zstd", "-q", "-f", f"--patch-from={old}", "--ultra", "-22", "--long=27", new, "-o", out("zstd")])
        size = lambda name: os.path.getsize(out(name))
        rows.append(dict(label=f"{label} {package} {v_old} → {v_new}", new=os.path.getsize(new), deflate=deflated(new),
                         bsdiff=size("bsdiff"), xdelta3=size("xdelta3"), zstd=size("zstd"), ours=size("ours"),
                         ours_t=statistics.median(ours_t), bsdiff_t=statistics.median(bsdiff_t)))

print(f"Delta sizes in bytes and encoding times, {datetime.date.today()}, {os.cpu_count()} cores, "
      f"median of {rounds} round(s)\n")
print("| pair | new | deflate -9 | bsdiff | xdelta3 -9 -S djw | zstd -22 --long=27 | ours | ours / bsdiff "
      "| ours / best of 3 | ours s | bsdiff s | time ours / bsdiff |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
worst = 0
for r in rows:
    best = min(r["bsdiff"], r["xdelta3"], r["zstd"])
    worst = max(worst, r["ours"] / best)
    print(f"| {r['label']} | {r['new']:,} | {r['deflate']:,} | {r['bsdiff']:,} | {r['xdelta3']:,} | {r['zstd']:,} "
          f"| {r['ours']:,} | {r['ours'] / r['bsdiff']:.3f} | {r['ours'] / best:.3f} | {r['ours_t']:.2f} "
          f"| {r['bsdiff_t']:.2f} | {r['ours_t'] / r['bsdiff_t']:.2f} |")
total = {k: sum(r[k] for r in rows) for k in ("new", "deflate", "bsdiff", "xdelta3", "zstd", "ours", "ours_t", "bsdiff_t")}
print(f"| sum | {total['new']:,} | {total['deflate']:,} | {total['bsdiff']:,} | {total['xdelta3']:,} "
      f"| {total['zstd']:,} | {total['ours']:,} | {total['ours'] / total['bsdiff']:.3f} | | {total['ours_t']:.2f} "
      f"| {total['bsdiff_t']:.2f} | {total['ours_t'] / total['bsdiff_t']:.2f} |")
s = total["ours"] / total["bsdiff"]
print(f"\nsum of ours / sum of bsdiff: {s:.3f} (target 1.05: {'met' if s <= 1.05 else 'missed'})")
print(f"largest ours / best of bsdiff, xdelta3, zstd: {worst:.3f} (target 1.1: {'met' if worst <= 1.1 else 'missed'})")
PY
