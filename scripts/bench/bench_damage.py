#!/usr/bin/env python3
"""The steps of scripts/bench/damage.sh: the damage campaign. Builds one
big-mode patch of 3 volumes with `patchpack build` (the runtime library's
archive with kor2.dll and stlport_vc6.dll, a deflated and a stored archive,
patch.inf, two plain entries), damages copies of it one way at a time, runs
the real bootstrap under Wine on each copy (on several private Wine benches
at once) and prints what became of each kind of damage:

  installed right   setup started and the work directory held every file of
                    the release, the reused file and patch.inf byte for byte,
                    and nothing else but the bootstrap's own files
  refused, right    setup never started, and the box named a volume file that
  volume named      holds damaged bytes
  refused, wrong    setup never started, and the box named no volume, or only
  volume or none    volumes whose bytes are sound (crashes and runs that did
                    not start are counted here and said beside the row)
  setup started     setup started with a file missing, wrong or unasked for
  wrong             (or with a damaged uinst001.exe written)

Kinds of damage: one byte flipped at random in the volume stream (from the
container's directory to the end of the data), one byte flipped in what
decides the unpacking (ZIP local headers, central records, end records, the
container directory, the integrity record, patch.inf), a volume cut short, a
stale volume (from a build with one byte of the release changed) or two
volumes swapped, one byte flipped in the executable images. Every case comes
from the seed: the same seed gives the same cases."""

import argparse
import collections
import datetime
import multiprocessing
import os
import platform
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINE = os.path.join(ROOT, "tests", "wine")
EPOCH = "1700000000"
VOLUMES = 3
VOLUME_SIZE = 400 * 1024
REUSED = b"the installed product's x.dll"

# kind: (label, runs of a full campaign, of --quick)
KINDS = collections.OrderedDict([
    ("random", ("one byte flipped at random in the volume stream", 200, 20)),
    ("aimed", ("one byte flipped in ZIP headers, the directory, the record, patch.inf", 150, 15)),
    ("cut", ("a volume cut short", 30, 6)),
    ("stale", ("a stale volume (from a build with one byte changed) or two swapped", 20, 5)),
    ("image", ("one byte flipped inside the executable images", 20, 4)),
])


# ------------------------------------------------------------ the patch

def noise(n, seed):
    return random.Random(seed).randbytes(n)


def text(n, seed):
    rng = random.Random(seed)
    words = [b"patch", b"volume", b"office", b"suite", b"setup", b"kestrava", b"record", b"archive"]
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b"\r\n"
    return bytes(out[:n])


def release_files(standins):
    """{path below release/: bytes}, the folders one per archive."""
    def standin(name):
        with open(os.path.join(standins, name), "rb") as f:
            return f.read()
    files = {"runtime/kor2.dll": standin("kor2.dll"), "runtime/stlport_vc6.dll": standin("stlport_vc6.dll"),
             "main/setup.exe": standin("setup.exe"), "main/readme.txt": text(30000, 1)}
    for i in range(12):
        files["main/doc/text%02d.txt" % i] = text(20000 + 1000 * i, 10 + i)
    for i in range(10):
        files["data/res/pic%02d.dat" % i] = noise(70000 + 3000 * i, 100 + i)
    files["data/res/empty.dat"] = b""
    files["entries/notes.txt"] = text(5000, 2)
    files["entries/extra.bin"] = noise(20000, 3)
    return files


PROJECT = """[patch]
output = "dist/kpatch-000.exe"
mode = "big"
volume-size = %d
bootstrap = '%s'
unloader = '%s'
versions = ["6.0"]
reuse = ["x.dll"]

[[archive]]
name = "f0_runtime.zip"
from = "release/runtime"

[[archive]]
name = "f0_main.zip"
from = "release/main"

[[archive]]
name = "f0_data.zip"
from = "release/data"
level = 0

[[entry]]
name = "notes.txt"
file = "release/entries/notes.txt"

[[entry]]
name = "extra.bin"
file = "release/entries/extra.bin"
"""


def build_patch(patchpack, bin_dir, directory, files, extra=""):
    """Builds the project in directory; returns the volume files' paths."""
    for name, data in files.items():
        path = os.path.join(directory, "release", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    with open(os.path.join(directory, "patch.toml"), "w") as f:
        f.write(PROJECT % (VOLUME_SIZE, os.path.join(bin_dir, "bootstrap.exe"), os.path.join(bin_dir, "unloader.exe"))
                + extra)
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
    p = subprocess.run([patchpack, "build", "patch.toml"], cwd=directory, env=env, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    if p.returncode != 0:
        raise SystemExit("patchpack build failed:\n" + p.stdout + p.stderr)
    dist = os.path.join(directory, "dist")
    paths = [os.path.join(dist, "kpatch-%03d.%s" % (n, "exe" if n == 0 else "bin")) for n in range(VOLUMES)]
    made = sorted(n for n in os.listdir(dist) if not n.endswith(".sha256"))
    if made != [os.path.basename(p) for p in paths]:
        raise SystemExit("the build made %s, not %d volumes" % (made, VOLUMES))
    return paths


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Layout:
    """Where everything lies in the built patch's volume stream."""

    def __init__(self, paths):
        self.volumes = [read(p) for p in paths]
        self.stream = b"".join(self.volumes)
        self.size = len(self.volumes[0])
        v0 = self.volumes[0]
        self.unloader = self.marker(v0, b"UNLOAD:")
        self.directory = self.marker(v0, b"BIGFILE:")
        count = struct.unpack_from("<I", v0, self.directory + 4)[0]
        self.entries, pos = collections.OrderedDict(), self.directory + 8
        for _ in range(count):
            offset, size = struct.unpack_from("<II", v0, pos)
            end = v0.index(b"\0", pos + 8)
            self.entries[v0[pos + 8:end].decode("latin-1")] = [offset, size]
            pos = end + 1
        self.data_start = pos
        for span in self.entries.values():
            span[0] += self.data_start
        self.data_end = max(start + size for start, size in self.entries.values())

    @staticmethod
    def marker(image, tag):
        at = image.find(tag) + len(tag)
        return int(re.match(rb"\d+", image[at:at + 15]).group())

    def volume_of(self, position):
        return position // self.size

    def volumes_of(self, start, end):
        return set(range(start // self.size, (max(end, start + 1) - 1) // self.size + 1))

    def entry(self, name):
        start, size = self.entries[name]
        return start, start + size

    def place(self, position):
        """What holds the stream byte at position: an image, the directory or an entry."""
        if position < self.unloader:
            return "bootstrap image"
        if position < self.directory:
            return "unloader image"
        if position < self.data_start:
            return "container directory"
        for name, (start, size) in self.entries.items():
            if start <= position < start + size:
                return name
        return "past the data"

    def zip_parts(self, name):
        """{part: [(start, end) stream spans]} of an archive entry: its local
        headers (with names), central records (with names) and end record."""
        start, end = self.entry(name)
        data = self.stream[start:end]
        eocd = data.rfind(b"PK\x05\x06")
        count, cd_size, cd_at = struct.unpack_from("<HII", data, eocd + 10)
        parts = {"local header": [], "central record": [], "end record": [(start + eocd, start + eocd + 22)]}
        at = cd_at
        for _ in range(count):
            n, m, k = struct.unpack_from("<HHH", data, at + 28)
            local = struct.unpack_from("<I", data, at + 42)[0]
            parts["central record"].append((start + at, start + at + 46 + n + m + k))
            ln, lm = struct.unpack_from("<HH", data, local + 26)
            parts["local header"].append((start + local, start + local + 30 + ln + lm))
            at += 46 + n + m + k
        return parts


# ------------------------------------------------------------ the cases

Case = collections.namedtuple("Case", "kind what damaged ops")
# ops: ("flip", position in the stream, xor value), ("cut", volume, new size),
# ("swap", a, b), ("stale", volume, path of the other build's volume file)


def flip(layout, position, rng, what):
    return Case(None, "%s (in %s)" % (what, layout.place(position)), {layout.volume_of(position)},
                [("flip", position, rng.randrange(1, 256))])


def random_cases(layout, rng, count):
    out = []
    for _ in range(count):
        p = rng.randrange(layout.directory, layout.data_end)
        out.append(flip(layout, p, rng, "stream byte %d" % p))
    return out


def in_plain_entry(case):
    """True for a flip in an entry the bootstrap never unpacks (setup reads such entries itself)."""
    m = re.search(r"\(in ([^)]*)\)$", case.what)
    return bool(m) and not (m.group(1).startswith("f0_") or m.group(1) in ("patch.inf", "~integrity.bin",
                                                                            "~integrity2.bin"))


def aimed_cases(layout, rng, count):
    targets = collections.OrderedDict()
    for name in layout.entries:
        if name.startswith("f0_"):
            for part, spans in layout.zip_parts(name).items():
                targets["%s %s" % (name, part)] = spans
    targets["container directory"] = [(layout.directory, layout.data_start)]
    for name in ("~integrity.bin", "~integrity2.bin", "patch.inf"):
        if name in layout.entries:
            targets[name] = [layout.entry(name)]
    keys = list(targets)
    out = []
    for i in range(count):
        key = keys[i % len(keys)]
        start, end = rng.choice(targets[key])
        p = rng.randrange(start, end)
        out.append(flip(layout, p, rng, "%s, stream byte %d" % (key, p)))
    return out


def cut_cases(layout, rng, count):
    out = []
    for i in range(count):
        n = i % VOLUMES
        size = len(layout.volumes[n])
        if n == 0:
            # A few bytes off volume 0, so that the volumes still cover the
            # data, or anything behind the images (the program must start).
            low = size - 2000 if i % 2 == 0 else layout.unloader
        else:
            low = 0
        new = rng.randrange(low, size)
        out.append(Case(None, "volume %d cut from %d to %d bytes" % (n, size, new), {n}, [("cut", n, new)]))
    return out


def stale_cases(layout, rng, count, stale_builds):
    """stale_builds: (what was changed, volume paths of that build)."""
    out = []
    for what, paths in stale_builds:
        for n, path in enumerate(paths):
            if n > 0 and read(path) != layout.volumes[n]:
                out.append(Case(None, "volume %d from a build with %s" % (n, what), {n}, [("stale", n, path)]))
    rng.shuffle(out)
    out = out[:max(0, count - 2)]
    out.append(Case(None, "volumes 1 and 2 swapped", {1, 2}, [("swap", 1, 2)]))
    both = [c for c in out if c.ops[0][0] == "stale" and c.ops[0][1] == 1]
    if both:
        # Two stale volumes of one build at once.
        path = both[0].ops[0][2]
        other = path[:-7] + "002.bin"
        if read(other) != layout.volumes[2]:
            out.append(Case(None, both[0].what.replace("volume 1", "volumes 1 and 2"), {1, 2},
                            [("stale", 1, path), ("stale", 2, other)]))
    while len(out) < count:
        out.append(Case(None, "volumes 1 and 2 swapped", {1, 2}, [("swap", 1, 2)]))
    return out[:count]


def image_cases(layout, rng, count):
    out = []
    for i in range(count):
        if i % 2 == 0:
            p = rng.randrange(0, layout.unloader)
        else:
            p = rng.randrange(layout.unloader, layout.directory)
        out.append(flip(layout, p, rng, "byte %d" % p))
    return out


def stale_releases(files):
    """(what, files) of builds that differ from files in one byte each."""
    out = []
    for name, at in (("data/res/pic03.dat", 40000), ("data/res/pic06.dat", 50000), ("data/res/pic08.dat", 70000),
                     ("data/res/pic09.dat", 90000), ("main/doc/text11.txt", 15000)):
        changed = dict(files)
        data = bytearray(changed[name])
        data[at] ^= 0x20
        changed[name] = bytes(data)
        out.append(("byte %d of %s changed" % (at, name.split("/", 1)[1]), changed))
    return out


# ------------------------------------------------------------ one run

kesrun = None  # imported in each worker, once its bench's variables are set


def init_worker(benches):
    global kesrun
    bench = benches.get()
    os.environ["KES_WINE_DIR"] = bench
    import kesrun as module
    kesrun = module


def apply(case, pristine, medium):
    """Copies the pristine volumes into medium with the case's damage done."""
    os.makedirs(medium, exist_ok=True)
    paths = [os.path.join(medium, os.path.basename(p)) for p in pristine]
    for src, dst in zip(pristine, paths):
        shutil.copyfile(src, dst)
    size = os.path.getsize(pristine[0])
    for op in case.ops:
        if op[0] == "flip":
            _, position, value = op
            with open(paths[position // size], "r+b") as f:
                f.seek(position % size)
                byte = f.read(1)[0]
                f.seek(position % size)
                f.write(bytes([byte ^ value]))
        elif op[0] == "cut":
            os.truncate(paths[op[1]], op[2])
        elif op[0] == "swap":
            a, b = paths[op[1]], paths[op[2]]
            os.rename(a, a + ".swap")
            os.rename(b, a)
            os.rename(a + ".swap", b)
        elif op[0] == "stale":
            shutil.copyfile(op[2], paths[op[1]])
    return paths


def snapshot(directory):
    """{relative path with /: (bytes, modification time)} of every file below directory."""
    out = {}
    for top, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(top, name)
            try:
                out[os.path.relpath(path, directory).replace(os.sep, "/")] = (read(path), os.stat(path).st_mtime)
            except OSError:
                out[os.path.relpath(path, directory).replace(os.sep, "/")] = (None, None)
    return out


def wrong_files(found, expected, stamped):
    """What of the work directory is not as expected: names missing, wrong
    or unasked for, and files of the archives (the names in stamped) whose
    time is not the build's (the archives' times are SOURCE_DATE_EPOCH, which
    the bootstrap gives the files as it is). The bootstrap's own files
    (setup.ini, zel.ini, the run's mark) are compared where their content is
    known, the mark not at all."""
    problems = []
    for name, data in expected.items():
        if name not in found:
            problems.append("%s missing" % name)
        elif found[name][0] != data:
            problems.append("%s wrong" % name)
        elif name in stamped and abs(found[name][1] - int(EPOCH)) > 2:
            problems.append("%s time stamp wrong" % name)
    for name in found:
        if name not in expected and not re.match(r"^~[0-9A-Fa-f]+$", name):
            problems.append("%s unasked for" % name)
    return problems


def run_case(job):
    """Runs one case on this worker's bench; returns (index, outcome, detail)."""
    index, case, pristine, expected, unloader = job
    stamped = [n for n in expected if n not in ("x.dll", "patch.inf", "setup.ini", "zel.ini")]
    with kesrun.Scenario("damage") as s:
        paths = apply(case, pristine, os.path.join(s.root, "medium"))
        s.install_product({"x.dll": REUSED})
        uinst = os.path.join(s.prefix, "drive_c", "windows", "uinst001.exe")
        if os.path.exists(uinst):
            os.remove(uinst)
        want = dict(expected)
        want["setup.ini"] = want["setup.ini"].replace(b"@EXE@", kesrun.win(paths[0]).encode())
        run = s.start(paths[0], "/quiet", timeout_ms=60000)
        try:
            report = run.wait_report(timeout=90)
        except AssertionError:
            report = None
        problems = None
        if report is not None:
            problems = wrong_files(snapshot(s.workdir), want, stamped)
            if os.path.exists(uinst) and read(uinst) != unloader:
                problems.append("uinst001.exe wrong")
        run.end_setup()
        try:
            events = run.wait(120)
        except AssertionError:
            events = run.events()
        code = kesrun.exit_code(events)
        texts = [b["text"] for b in kesrun.boxes(events)]
        named = set()
        for text in texts:
            for path in re.findall(r"\nfile (?:damaged|too short|too long|not found) '([^']*)'", text):
                for n, p in enumerate(paths):
                    if kesrun.win(p).lower() == path.lower():
                        named.add(n)
        started = bool([e for e in events if e["event"] == "started"])
        outcome, detail = classify(problems, named, case.damaged, code, started)
        box = texts[0].replace("\n", " | ")[:300] if texts else ""
        return index, outcome, detail + (": " + box if outcome == "refused wrong" else "")


def classify(problems, named, damaged, code, started):
    """(outcome, detail) of one run. problems: None when setup never started,
    else what was wrong in the work directory; named: the volumes the box
    named; damaged: the volumes that hold damaged bytes; code: the exit code
    (None without one); started: whether the program was started at all."""
    if problems is not None:
        if problems:
            return "started wrong", "exit %s: %s" % (code, "; ".join(problems[:6]))
        return "installed", "exit %s" % code
    if named & damaged:
        return "refused right", "exit %s, named %s" % (code, sorted(named))
    if code is None or not started:
        note = "not started"
    elif code < -1 or code > 255:
        note = "crash"  # an exception's code, not one of the bootstrap's
    else:
        note = "named %s" % sorted(named) if named else "no volume named"
    return "refused wrong", "exit %s, %s" % (code, note)


# ------------------------------------------------------------ the campaign

def start_bench(directory, helper):
    p = subprocess.run([os.path.join(WINE, "wine-start.sh"), directory, helper], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    if p.returncode != 0:
        raise SystemExit("a Wine bench did not start:\n" + p.stdout.decode("utf-8", "replace"))


def stop_bench(directory):
    subprocess.run([os.path.join(WINE, "wine-stop.sh"), directory], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def expected_workdir(files, layout, manifest):
    """The work directory setup must find: the archives' files with their
    paths, the reused file, patch.inf, and the bootstrap's two files."""
    want = {}
    for name, data in files.items():
        folder, rest = name.split("/", 1)
        if folder in ("runtime", "main", "data"):
            want[rest] = data
    want["x.dll"] = REUSED
    want["patch.inf"] = manifest
    want["setup.ini"] = (b"[source]\r\npath=@EXE@\r\nbig=1\r\noffset=%d\r\n[share]\r\nload=0\r\n" % layout.directory)
    want["zel.ini"] = b"[bootstrap]\r\nZEL_TYPES = kesbase.rdb\r\nZEL_SERVICES = kesbase.rdb"
    return want


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1, help="the seed the cases come from (default 1)")
    parser.add_argument("--quick", action="store_true", help="a tenth of the runs (20, 15, 6, 5, 4)")
    parser.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)),
                        help="Wine benches run at once (default half the cores, at most 6)")
    parser.add_argument("--only", help="only the kinds named, comma-separated (%s)" % ",".join(KINDS))
    parser.add_argument("--work", help="the folder for the builds and the benches (default a temporary one)")
    parser.add_argument("--list", action="store_true", help="also list the runs that installed right (those "
                        "that were refused with another volume or none named, or started setup wrong, always are)")
    options = parser.parse_args()
    build = os.path.join(ROOT, "build")
    bin_dir = os.path.join(build, "win32", "bin")
    patchpack = os.environ.get("PATCHPACK") or os.path.join(build, "host", "bin", "patchpack")
    helper = os.path.join(bin_dir, "testhelper.exe")
    for path in (patchpack, helper, os.path.join(bin_dir, "bootstrap.exe")):
        if not os.path.isfile(path):
            raise SystemExit("%s is missing (scripts/build.sh)" % path)
    kinds = options.only.split(",") if options.only else list(KINDS)
    for kind in kinds:
        if kind not in KINDS:
            raise SystemExit("no kind of damage named %r (%s)" % (kind, ", ".join(KINDS)))

    work = os.path.abspath(options.work or tempfile.mkdtemp(prefix="kes-damage-"))
    os.makedirs(work, exist_ok=True)
    # The benches' programs start here: Wine's report of a crash (backtrace.txt)
    # lands in the current directory of the bench's first programs.
    os.chdir(work)
    files = release_files(os.path.join(bin_dir, "standins"))
    pristine = build_patch(patchpack, bin_dir, os.path.join(work, "patch"), files)
    layout = Layout(pristine)
    stale = [(what, build_patch(patchpack, bin_dir, os.path.join(work, "stale-%d" % i), changed))
             for i, (what, changed) in enumerate(stale_releases(files))]
    manifest = b"6.0\r\nx.dll\r\n"
    if layout.stream[slice(*layout.entry("patch.inf"))] != manifest:
        raise SystemExit("patch.inf is not as expected")
    expected = expected_workdir(files, layout, manifest)
    unloader = layout.volumes[0][layout.unloader:layout.directory]

    rng = random.Random(options.seed)
    makers = {"random": random_cases, "aimed": aimed_cases, "cut": cut_cases,
              "stale": lambda l, r, n: stale_cases(l, r, n, stale), "image": image_cases}
    cases = []
    for kind in KINDS:
        label, full, quick = KINDS[kind]
        made = makers[kind](layout, random.Random(rng.random()), quick if options.quick else full)
        if kind in kinds:
            cases += [c._replace(kind=kind) for c in made]
    # The first job of every worker is the patch as built: it must install.
    control = Case("control", "the patch as built", set(), [])

    jobs = min(options.jobs, len(cases))
    benches = [os.path.join(work, "bench-%d" % n) for n in range(jobs)]
    started = time.monotonic()
    print("Damage campaign, %s, seed %d%s, %d runs on %d Wine benches; %s, %d cores, load average %.1f at the start"
          % (datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"), options.seed,
             " (--quick)" if options.quick else "", len(cases), jobs, platform.node(), os.cpu_count() or 0,
             os.getloadavg()[0]))
    print("patch: %d volumes of %d bytes (the last %d), entries %s" % (
        VOLUMES, layout.size, len(layout.volumes[-1]), ", ".join(layout.entries)))
    sys.stdout.flush()
    outcomes = {}
    try:
        threads = [multiprocessing.Process(target=start_bench, args=(b, helper)) for b in benches]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
            if t.exitcode != 0:
                raise SystemExit("a Wine bench did not start")
        env_root = os.path.join(ROOT, "tests")
        os.environ.update(KES_BUILD=os.path.join(build, "win32"), KES_BIN=bin_dir, KES_SOURCE=ROOT)
        sys.path[:0] = [os.path.join(env_root, "install"), os.path.join(env_root, "wine")]
        handed = multiprocessing.Queue()
        for b in benches:
            handed.put(b)
        with multiprocessing.get_context("fork").Pool(jobs, init_worker, (handed,)) as pool:
            checks = list(pool.map(run_case, [(-1 - n, control, pristine, expected, unloader) for n in range(jobs)],
                                   chunksize=1))
            for _, outcome, detail in checks:
                if outcome != "installed":
                    raise SystemExit("the patch as built did not install: %s %s" % (outcome, detail))
            for index, outcome, detail in pool.imap_unordered(
                    run_case, [(i, c, pristine, expected, unloader) for i, c in enumerate(cases)]):
                outcomes[index] = (outcome, detail)
    finally:
        for b in benches:
            stop_bench(b)
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)

    print()
    print("| damage | runs | installed right | refused, right volume named | refused, wrong volume or none "
          "| setup started with files missing or wrong |")
    print("|---|---|---|---|---|---|")
    failures = []
    for kind in KINDS:
        if kind not in kinds:
            continue
        mine = [(c, outcomes[i]) for i, c in enumerate(cases) if c.kind == kind]
        count = collections.Counter(o for _, (o, _) in mine)
        notes = collections.Counter()
        for c, (o, d) in mine:
            if o == "refused wrong":
                notes["crashes" if ", crash" in d else "not started" if ", not started" in d else "named no damaged volume"] += 1
            if o != "refused right" and (o != "installed" or options.list):
                failures.append((kind, c, o, d))
        wrong = "%d" % count["refused wrong"]
        if notes:
            wrong += " (%s)" % ", ".join("%d %s" % (n, k) for k, n in sorted(notes.items()))
        installed = "%d" % count["installed"]
        plain = sum(1 for c, (o, _) in mine if o == "installed" and in_plain_entry(c))
        if plain:
            installed += " (%d in a plain entry, which setup reads itself)" % plain
        print("| %s | %d | %s | %d | %s | %d |" % (KINDS[kind][0], len(mine), installed,
                                                  count["refused right"], wrong, count["started wrong"]))
    print()
    print("%.0f s in all; volumes named: those the box lists (file damaged, too short, too long, not found)."
          % (time.monotonic() - started))
    if failures:
        for kind, c, o, d in failures:
            print("- %s: %s: %s: %s" % (kind, c.what, o, d))
    return 1 if any(o == "started wrong" for _, _, o, _ in failures) else 0


if __name__ == "__main__":
    sys.exit(main())
