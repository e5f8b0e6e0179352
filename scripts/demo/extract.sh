#!/usr/bin/env bash
# Packages a sample big-mode patch with patchpack (a container cut into
# volumes), runs it with "-extract DIR" under Wine on a bench of its own, and
# compares every extracted byte with the sample files.
#
#   scripts/demo/extract.sh [OUTPUT-DIR]     (default build/demo-extract)
#
# Uses the build outputs (scripts/build.sh makes them): build/host/bin/patchpack,
# build/win32/bin/bootstrap.exe and unloader.exe. OUTPUT-DIR keeps the sample
# files (payload/), the packaged patch (dist/) and what the patch wrote
# (extracted/). Exits non-zero when anything differs.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

patchpack=$root/build/host/bin/patchpack
bin=$root/build/win32/bin
for f in "$patchpack" "$bin/bootstrap.exe" "$bin/unloader.exe"; do
  [ -f "$f" ] || { echo "demo-extract: $f is missing; run scripts/build.sh first" >&2; exit 1; }
done
image=$bin/bootstrap.exe  # stripped, as it is shipped
unloader=$bin/unloader.exe

out=$(mkdir -p "${1:-$root/build/demo-extract}" && cd "${1:-$root/build/demo-extract}" && pwd)
rm -rf "$out/payload" "$out/dist" "$out/extracted"
mkdir -p "$out/payload" "$out/dist" "$out/extracted"

# The bench lives in a scratch directory of its own and is always stopped.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kes-demo-extract.XXXXXX")
bench=$scratch/bench
cleanup() {
  tests/wine/wine-stop.sh "$bench" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== sample payload in $out/payload"
python3 - "$out/payload" <<'EOF'
import os, random, sys, zipfile
out = sys.argv[1]
rnd = random.Random(6)
def archive(name, members):
    with zipfile.ZipFile(os.path.join(out, name), "w") as z:
        for member, data, method in members:
            info = zipfile.ZipInfo(member, date_time=(2006, 5, 1, 12, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
text = "".join("Kestrava 6.0 patch, line %d\r\n" % i for i in range(4000)).encode()
noise = bytes(rnd.randrange(256) for _ in range(150000))
# A payload that pack's check passes: setup.exe and the runtime library too.
archive("f0_core.zip", [("program/kestrava.exe", noise, zipfile.ZIP_STORED),
                        ("readme.txt", text, zipfile.ZIP_DEFLATED),
                        ("setup.exe", b"MZ" + noise[:4000], zipfile.ZIP_DEFLATED),
                        ("kor1.dll", b"MZ" + noise[4000:6000], zipfile.ZIP_DEFLATED)])
archive("f0_help.zip", [("help/index.html", text * 3, zipfile.ZIP_DEFLATED),
                        ("help/logo.bmp", bytes(rnd.randrange(256) for _ in range(60000)), zipfile.ZIP_STORED)])
with open(os.path.join(out, "patch.inf"), "wb") as f:
    f.write(b"[files]\r\nprogram\\kestrava.exe\r\nreadme.txt\r\n")
EOF
ls -l "$out/payload"

# Volume 0 holds both images and the directory; round its size up to 64 KiB.
volume=$(( ($(stat -c %s "$image") + $(stat -c %s "$unloader") + 4096 + 65535) / 65536 * 64 ))k
echo "== patchpack pack (big mode, volumes of $volume)"
"$patchpack" pack --bootstrap "$image" --unloader "$unloader" --volume-size "$volume" \
  -o "$out/dist/kespatch-000.exe" -v \
  "$out/payload/f0_core.zip" "$out/payload/f0_help.zip" "$out/payload/patch.inf"
echo "== patchpack inspect"
"$patchpack" inspect "$out/dist/kespatch-000.exe"

echo "== Wine bench"
tests/wine/wine-start.sh "$bench" "$bin/testhelper.exe" >"$scratch/bench.log" 2>&1 ||
  { cat "$scratch/bench.log"; exit 1; }
# shellcheck disable=SC1091
. "$bench/env"

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
program=$(winpath "$out/dist/kespatch-000.exe")
target=$(winpath "$out/extracted")
echo "== $program -extract $target"
set +e
(cd "$scratch" && timeout 120 wine "$program" -extract "$target" </dev/null >"$scratch/run.log" 2>&1)
code=$?
set -e
echo "exit code: $code"

status=0
[ "$code" -eq 0 ] || { echo "demo-extract: the patch ended with $code"; cat "$scratch/run.log"; status=1; }
for f in "$out"/payload/*; do
  name=$(basename "$f")
  if cmp -s "$f" "$out/extracted/$name"; then
    echo "same bytes: $name ($(stat -c %s "$f") bytes)"
  else
    echo "DIFFERENT:  $name"
    status=1
  fi
done
extra=$(cd "$out/extracted" && ls | grep -vxF -f <(cd "$out/payload" && ls) || true)
[ -z "$extra" ] || { echo "unexpected files: $extra"; status=1; }
[ "$status" -eq 0 ] && echo "== every entry came back byte for byte" || echo "== FAILED"
exit $status
