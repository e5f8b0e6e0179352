"""Fixtures for the patchpack suites, made at test time.

ZIP archives come from Python's zipfile (with headers patched where a case
needs a field that zipfile does not write) and from 7-Zip (7zz) for the
methods and encryptions that zipfile lacks. Bootstrap and unloader images
are small stand-ins carrying the markers the way a linked bootstrap does.
"""
import collections
import io
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

# The ZIP header surgery of the reader's own fixtures: patch_entry(data,
# index, flags=..., need=...) sets fields of one entry in both its headers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zip"))
import make_fixtures as zip_surgery  # noqa: E402
from make_fixtures import patch as patch_entry  # noqa: E402,F401

PATCHPACK = os.path.abspath(os.environ.get("PATCHPACK") or (sys.argv[1] if len(sys.argv) > 1 else ""))
# patchpack.exe runs under Wine: PATCHPACK_RUNNER names the program that starts it.
TOOL = ([os.environ["PATCHPACK_RUNNER"]] if os.environ.get("PATCHPACK_RUNNER") else []) + [PATCHPACK]

UNLOAD = b"UNLOAD:" + b"x" * 15 + b"\0"
BIGFILE = b"BIGFILE:" + b"patchpatchpatch" + b"\0"
STAMP = (2024, 5, 17, 12, 30, 0)


def fake_bootstrap(size=6000, unload_at=1200, bigfile_at=1300, extra=b"", extra_at=None):
    data = bytearray(b"MZ" + bytes((i * 7 + 3) % 251 for i in range(size - 2)))
    data[unload_at:unload_at + len(UNLOAD)] = UNLOAD
    data[bigfile_at:bigfile_at + len(BIGFILE)] = BIGFILE
    if extra:
        data[extra_at:extra_at + len(extra)] = extra
    return bytes(data)


def fake_unloader(size=3000, seed=1):
    rnd = random.Random(seed)
    return b"MZ" + bytes(rnd.randrange(256) for _ in range(size))


def noise(size, seed):
    rnd = random.Random(seed)
    return bytes(rnd.randrange(256) for _ in range(size))


def text(size, seed):
    """Compressible bytes (so that every method really compresses them)."""
    rnd = random.Random(seed)
    words = [b"patch", b"setup", b"kestrava", b"volume", b"entry", b"office", b"suite"]
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(words) + b" "
    return bytes(out[:size])


def make_zip(entries, compression=zipfile.ZIP_DEFLATED):
    """entries: (name, data) or (name, data, {"system": n, "compress": m}); deterministic bytes."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for entry in entries:
            name, data = entry[0], entry[1]
            options = entry[2] if len(entry) > 2 else {}
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = options.get("compress", compression)
            info.create_system = options.get("system", 3)
            info.external_attr = 0o644 << 16
            if options.get("zip64"):
                with z.open(info, "w", force_zip64=True) as f:
                    f.write(data)
            else:
                z.writestr(info, data)
    return buffer.getvalue()


def central_records(data):
    """(offset of each central-directory record, offset of its local header), in order."""
    return zip_surgery.central_records(data)[0]


def damage_entry_data(data, index):
    """Flips a byte in the middle of one entry's stored data, so that its CRC fails."""
    data = bytearray(data)
    _, local = central_records(bytes(data))[index]
    n, m = struct.unpack_from("<HH", data, local + 26)
    size = struct.unpack_from("<I", data, local + 18)[0]
    data[local + 30 + n + m + size // 2] ^= 0xFF
    return bytes(data)


def seven_zip(directory, files, method=None, password=None, encryption=None):
    """An archive made by 7-Zip from (name, data) pairs: method Deflate64, BZip2, LZMA, PPMd ...;
    encryption AES256 or ZipCrypto with a password."""
    with tempfile.TemporaryDirectory(dir=directory) as work:
        for name, data in files:
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        target = os.path.join(work, "out.zip")
        args = ["7zz", "a", "-tzip", "-bd", "-bso0", "-bsp0", target] + [name for name, _ in files]
        if method:
            args.insert(3, "-mm=" + method)
        if password:
            args.insert(3, "-p" + password)
            args.insert(3, "-mem=" + encryption)
        subprocess.run(args, cwd=work, check=True, stdin=subprocess.DEVNULL)
        with open(target, "rb") as f:
            return f.read()


class PatchpackCase(unittest.TestCase):
    """A scratch directory with the images, and ways to run patchpack there."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="patchpack-")
        self.dir = self._tmp.name
        self.image = fake_bootstrap()
        self.unloader = fake_unloader()
        self.write("boot.exe", self.image)
        self.write("unl.exe", self.unloader)

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)) or self.dir, exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def clear(self, *directories):
        """Removes the files in each of the directories that exists."""
        for d in directories:
            if os.path.isdir(self.path(d)):
                for name in self.listing(d):
                    os.remove(self.path(d, name))

    def listing(self, *parts):
        return sorted(os.listdir(self.path(*parts)))

    def run_tool(self, *args, cwd=None):
        p = subprocess.run([*TOOL, *args], capture_output=True, text=True, cwd=cwd or self.dir,
                           stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout, p.stderr

    def pack(self, output, *args):
        return self.run_tool("pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "-o", output, *args)


def main():
    if not os.environ.get("PATCHPACK") and len(sys.argv) > 1:
        del sys.argv[1]
    if not os.path.isfile(PATCHPACK):
        sys.exit("usage: %s PATH-TO-PATCHPACK" % sys.argv[0])
    unittest.main()


def patched(image, unloader_offset, container_offset):
    """The image with the marker fields written as pack writes them."""
    data = bytearray(image)
    u = data.find(b"UNLOAD:") + 7
    data[u:u + len(str(unloader_offset))] = str(unloader_offset).encode()
    if container_offset:
        b = data.find(b"BIGFILE:") + 8
        data[b:b + len(str(container_offset))] = str(container_offset).encode()
    return bytes(data)


def directory(entries):
    """The container directory of (name, data) entries, their data back to back;
    its header word says whether the first is the integrity record."""
    marked = bool(entries) and entries[0][0] == INTEGRITY_NAME
    guarded = marked and len(entries) > 1 and entries[1][0] == GUARDS_NAME
    word = b"KIR2" if guarded else b"KIR1" if marked else struct.pack("<I", 0)
    out = word + struct.pack("<I", len(entries))
    offset = 0
    for name, data in entries:
        out += struct.pack("<II", offset, len(data)) + name.encode("latin-1") + b"\0"
        offset += len(data)
    return out


Record = collections.namedtuple("Record", "name offset size at")


def read_directory(data, offset=None):
    """(data start, [Record]) of the container directory at offset in data
    (volume 0 of a built file), or without offset at the one its BIGFILE
    field names; a Record's at is where it stands in data."""
    if offset is None:
        at = data.find(b"BIGFILE:") + 8
        offset = int(re.match(rb"\d+", data[at:at + 15]).group())
    count = struct.unpack_from("<I", data, offset + 4)[0]
    records, pos = [], offset + 8
    for _ in range(count):
        o, n = struct.unpack_from("<II", data, pos)
        end = data.index(b"\0", pos + 8)
        records.append(Record(data[pos + 8:end].decode("latin-1"), o, n, pos))
        pos = end + 1
    return pos, records


def write_over(path, offset, data):
    """Writes data over the bytes of the file at offset."""
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def swap_files(a, b):
    """Gives each of two files the other's name."""
    os.rename(a, a + ".swap")
    os.rename(b, a)
    os.rename(a + ".swap", b)


def container_file(image, unloader, entries):
    """The volume stream of a big-mode file, as pack lays it out; made here
    on its own, and for names pack would refuse."""
    u = len(image)
    return patched(image, u, u + len(unloader)) + unloader + directory(entries) + b"".join(d for _, d in entries)


INTEGRITY_NAME = "~integrity.bin"
GUARDS_NAME = "~integrity2.bin"
SIGNATURE_NAME = "~signature.bin"


def pe_fields(image):
    """(checksum offset, certificate table entry offset) of a PE image, both
    len(image) when it is none."""
    none = (len(image), len(image))
    if len(image) < 0x40 or image[:2] != b"MZ":
        return none
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if pe > 4096 or pe + 26 > len(image) or image[pe:pe + 4] != b"PE\0\0":
        return none
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, 0)
    if directories == optional or directories + 40 > len(image):
        return none
    if struct.unpack_from("<I", image, directories - 4)[0] < 5:
        return none
    return optional + 64, directories + 32


def tail_start(data):
    """Where the guarded tail of an archive begins: its central directory as
    the reader places it from the last end record, 0 without one."""
    low = max(0, len(data) - 22 - 0xFFFF)
    for at in range(len(data) - 22, low - 1, -1):
        if data[at:at + 4] == b"PK\5\6":
            size = struct.unpack_from("<I", data, at + 12)[0]
            return at - size if size <= at else 0
    return 0


def guards_record(image, unloader, entries):
    """The record's second part for entries (the record's first two, as
    pack lays them out), made here from the layout's description."""
    checksum_at, table_at = pe_fields(image)
    kept = bytes(b for p, b in enumerate(image)
                 if not (checksum_at <= p < checksum_at + 4 or table_at <= p < table_at + 8))
    out = b"KIR2" + struct.pack("<IIIIII", len(entries), len(image), checksum_at, table_at, zlib.crc32(kept),
                                zlib.crc32(unloader))
    for name, data in entries:
        start = tail_start(data) if name.startswith("f0_") else len(data)
        out += struct.pack("<II", start, zlib.crc32(data[start:]) if name.startswith("f0_") else 0)
    return out + struct.pack("<I", zlib.crc32(out))


def guards_size(entries):
    return 28 + 8 * entries + 4


def integrity_record(stream, container_offset, entries, volumes, volume_size):
    """The integrity record of a stream whose directory at container_offset
    holds entries (the record's own first, its data zeros), made here from
    the layout's description on its own."""
    dir_bytes = directory(entries)
    data_start = container_offset + len(dir_bytes)
    record = b"KIR1" + struct.pack("<III", len(entries), volumes, zlib.crc32(dir_bytes))
    skip, at = [], data_start
    for i, (name, data) in enumerate(entries):
        unchecked = i == 0 or name == SIGNATURE_NAME
        record += struct.pack("<II", len(data), 0 if unchecked else zlib.crc32(data))
        if unchecked:
            skip.append((at, at + len(data)))
        at += len(data)
    size = volume_size if volumes > 1 else len(stream)
    for n in range(volumes):
        start = container_offset if n == 0 else n * size
        end = min(start + 4096, (n + 1) * size, len(stream))
        kept = b"".join(stream[p:p + 1] for p in range(start, end)
                        if not any(a <= p < z for a, z in skip))
        record += struct.pack("<I", zlib.crc32(kept))
    return record + struct.pack("<I", zlib.crc32(record))


def packed_stream(image, unloader, entries, volume_size=0, version=2):
    """The volume stream of a big-mode file as pack writes it: the integrity
    record first (version 2: its second part next), then the entries (for
    volumes of volume_size bytes)."""
    u = len(image)
    b = u + len(unloader)
    head = patched(image, u, b) + unloader
    own = 2 if version == 2 else 1
    volumes = 1
    while True:
        record_size = 16 + 8 * (len(entries) + own) + 4 * volumes + 4
        every = [(INTEGRITY_NAME, bytes(record_size))] + list(entries)
        if version == 2:
            every.insert(1, (GUARDS_NAME, bytes(guards_size(len(every) + 1))))
            every[1] = (GUARDS_NAME, guards_record(head[:u], unloader, every))
        stream = head + directory(every) + b"".join(d for _, d in every)
        need = max(1, -(-len(stream) // volume_size)) if volume_size else 1
        if need == volumes:
            break
        volumes = need
    record = integrity_record(stream, b, every, volumes, volume_size)
    data_start = b + len(directory(every))
    return stream[:data_start] + record + stream[data_start + len(record):]


def reseal(paths):
    """Writes the integrity record in volume 0 anew for the bytes the volume
    files hold now: for tests that change a directory on purpose and want
    the container to take it as packed."""
    stream = b"".join(open(p, "rb").read() for p in paths)
    at = stream.find(b"BIGFILE:") + 8
    offset = int(re.match(rb"\d+", stream[at:at + 15]).group())
    data_start, records = read_directory(stream, offset)
    assert records[0].name == INTEGRITY_NAME
    entries = [(r.name, stream[data_start + r.offset:data_start + r.offset + r.size]) for r in records]
    if len(records) > 1 and records[1].name == GUARDS_NAME:
        u = stream.find(b"UNLOAD:") + 7
        u = int(re.match(rb"\d+", stream[u:u + 15]).group())
        entries[1] = (GUARDS_NAME, guards_record(stream[:u], stream[u:offset], entries))
        at = data_start + records[1].offset
        stream = stream[:at] + entries[1][1] + stream[at + records[1].size:]
        write_over(paths[0], at, entries[1][1])
    record = integrity_record(stream, offset, entries, len(paths), os.path.getsize(paths[0]))
    write_over(paths[0], data_start + records[0].offset, record)
