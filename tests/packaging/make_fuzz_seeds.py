"""Seeds of the built-file target (fuzz_packaging.cpp): small big-mode files
made by patchpack pack, each written as the target reads its input: the
volume size (2 bytes, little-endian), the damage byte (none), the flags byte
(OUTPUT.sha256, JSON reports) and the volume stream.

    make_fuzz_seeds.py PATCHPACK OUTPUT-DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402

PATCHPACK, OUT = sys.argv[1], sys.argv[2]


def build(name, volume_size, archives, flags=1):
    with tempfile.TemporaryDirectory() as d:
        boot, unl = os.path.join(d, "boot.exe"), os.path.join(d, "unl.exe")
        open(boot, "wb").write(fixtures.fake_bootstrap(size=1400, unload_at=300, bigfile_at=400))
        open(unl, "wb").write(fixtures.fake_unloader(size=200))
        inputs = []
        for archive, entries in archives:
            path = os.path.join(d, archive)
            open(path, "wb").write(fixtures.make_zip(entries) if isinstance(entries, list) else entries)
            inputs.append(path)
        output = os.path.join(d, "p-000.exe")
        args = ["pack", "--force", "-q", "--bootstrap", boot, "--unloader", unl, "-o", output, "--big"]
        if volume_size:
            args += ["--volume-size", str(volume_size)]
        subprocess.run([PATCHPACK, *args, *inputs], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stream = b""
        for n in range(100):
            part = output if n == 0 else os.path.join(d, "p-%03d.bin" % n)
            if not os.path.exists(part):
                break
            stream += open(part, "rb").read()
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(struct.pack("<H", volume_size) + bytes([0, flags]) + stream)


os.makedirs(OUT, exist_ok=True)
setup = ("setup.exe", b"MZ" + fixtures.noise(300, 1))
runtime = ("kor1.dll", b"MZ" + fixtures.noise(200, 2))
manifest = b"6.0\r\nx.dll\r\n..\\..\\outside.txt\r\n"
build("one-volume", 0, [("f0_main.zip", [setup, runtime, ("data/readme.txt", fixtures.text(500, 3))]),
                        ("patch.inf", manifest)])
build("three-volumes", 2048, [("f0_main.zip", [setup, runtime]),
                              ("f0_more.zip", [("b.txt", fixtures.text(1500, 4))]),
                              ("patch.inf", manifest), ("readme.txt", b"read me")])
build("stored", 1900, [("f0_s.zip", fixtures.make_zip([setup, ("s.txt", fixtures.text(800, 5))], compression=0)),
                       ("F0_UPPER.ZIP", [("u.txt", b"u")])], flags=2)
build("setup-only", 0, [("f0_main.zip", [setup])], flags=0)
open(OUT + ".stamp", "w").close()
