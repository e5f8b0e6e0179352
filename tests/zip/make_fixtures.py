#!/usr/bin/env python3
"""Writes the ZIP reader's test archives into OUTDIR.

Stored and deflated entries come from Python's zipfile; header fields are
patched afterwards where a case needs it (host byte, version needed, flags,
method, sizes). Imploded entries are made by the small encoder below and put
in as stored data whose method is then patched to 6.

For every archive NAME.zip the expected files of a clean extraction are
written below OUTDIR/expect/NAME/ (only where a test compares content).
Archives of up to 64 KiB are also written as fuzzing seeds into
OUTDIR/fuzz-seeds/, each followed by a control block (see fuzz_zip.cpp).
"""
import heapq
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

DATE = (2020, 1, 2, 3, 4, 6)


# ---------------------------------------------------------------- patching

def central_records(data):
    """(central offset, local offset) of every entry, in directory order."""
    end = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    out, pos = [], offset
    for _ in range(count):
        n, e, c = struct.unpack_from("<HHH", data, pos + 28)
        local = struct.unpack_from("<I", data, pos + 42)[0]
        out.append((pos, local))
        pos += 46 + n + e + c
    return out, end


FIELDS = {  # name: (local offset or None, central offset, size)
    "made": (None, 4, 2), "host": (None, 5, 1), "need": (4, 6, 2), "flags": (6, 8, 2),
    "method": (8, 10, 2), "time": (10, 12, 2), "date": (12, 14, 2), "crc": (14, 16, 4),
    "csize": (18, 20, 4), "usize": (22, 24, 4), "lname": (26, None, 2), "lextra": (28, None, 2),
    "cname": (None, 28, 2), "cextra": (None, 30, 2), "offset": (None, 42, 4),
}


def patch(data, index, where="both", **values):
    data = bytearray(data)
    recs, _ = central_records(bytes(data))
    c, l = recs[index]
    for name, value in values.items():
        lo, co, size = FIELDS[name]
        fmt = {1: "<B", 2: "<H", 4: "<I"}[size]
        if lo is not None and where in ("both", "local"):
            struct.pack_into(fmt, data, l + lo, value)
        if co is not None and where in ("both", "central"):
            struct.pack_into(fmt, data, c + co, value)
    return bytes(data)


def patch_name(data, index, new):
    """Replaces an entry's name by bytes of the same length in both headers."""
    data = bytearray(data)
    recs, _ = central_records(bytes(data))
    c, l = recs[index]
    n = struct.unpack_from("<H", data, c + 28)[0]
    assert len(new) == n
    data[c + 46:c + 46 + n] = new
    data[l + 30:l + 30 + n] = new
    return bytes(data)


def patch_end(data, **values):
    data = bytearray(data)
    end = data.rfind(b"PK\x05\x06")
    offs = {"disk": (4, "<H"), "cddisk": (6, "<H"), "ondisk": (8, "<H"), "total": (10, "<H"),
            "cdsize": (12, "<I"), "cdoffset": (16, "<I"), "comment": (20, "<H")}
    for name, value in values.items():
        o, fmt = offs[name]
        struct.pack_into(fmt, data, end + o, value)
    return bytes(data)


def make_zip(entries, comment=b""):
    """entries: (name, data, method) or (name, data, method, file comment)."""
    import io
    buf = io.BytesIO()
    import warnings
    warnings.simplefilter("ignore")
    with zipfile.ZipFile(buf, "w") as z:
        for e in entries:
            info = zipfile.ZipInfo(e[0], date_time=DATE)
            info.compress_type = zipfile.ZIP_DEFLATED if e[2] == 8 else zipfile.ZIP_STORED
            info.create_system = 3
            if len(e) > 3:
                info.comment = e[3]
            z.writestr(info, e[1])
        z.comment = comment
    return buf.getvalue()


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek in: it then writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def streamed_zip(entries):
    """(name, data, method) entries as zipfile writes them to a pipe: flag
    bit 3, zeros in the local headers, a data descriptor after each entry."""
    out = Unseekable()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=DATE)
            info.compress_type = zipfile.ZIP_DEFLATED if method == 8 else zipfile.ZIP_STORED
            info.create_system = 3
            with z.open(info, "w") as f:
                f.write(data)
    return bytes(out.data)


def tool_zips(files):
    """Archives of the files (name -> data) made by the archivers found on
    this machine: {archive name: bytes}. bsdtar writes data descriptors."""
    commands = {
        "tool-bsdtar": ["bsdtar", "--format", "zip", "-cf", "{out}"],
        "tool-bsdtar-stored": ["bsdtar", "--format", "zip", "--options", "zip:compression=store",
                               "-cf", "{out}"],
        "tool-7zz": ["7zz", "a", "-tzip", "-bd", "{out}"],
        "tool-7zz-stored": ["7zz", "a", "-tzip", "-mm=Copy", "-bd", "{out}"],
    }
    made = {}
    work = tempfile.mkdtemp(prefix="zipfixtures-")
    try:
        for path, data in files.items():
            full = os.path.join(work, "in", *path.split("/"))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        tops = sorted({p.split("/")[0] for p in files})
        for name, command in commands.items():
            if not shutil.which(command[0]):
                continue
            out = os.path.join(work, name + ".zip")
            args = [out if a == "{out}" else a for a in command] + tops
            if subprocess.run(args, cwd=os.path.join(work, "in"), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                with open(out, "rb") as f:
                    made[name] = f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return made


# ---------------------------------------------------------------- imploding

def code_lengths(freqs, limit=16):
    """Huffman code lengths (1..limit) for every symbol; freqs all >= 1."""
    while True:
        heap = [(f, i, i) for i, f in enumerate(freqs)]
        heapq.heapify(heap)
        parent = {}
        nxt = len(freqs)
        while len(heap) > 1:
            f1, _, a = heapq.heappop(heap)
            f2, _, b = heapq.heappop(heap)
            parent[a] = parent[b] = nxt
            heapq.heappush(heap, (f1 + f2, nxt, nxt))
            nxt += 1
        lengths = []
        for i in range(len(freqs)):
            d, x = 0, i
            while x in parent:
                x, d = parent[x], d + 1
            lengths.append(d)
        if max(lengths) <= limit:
            return lengths
        freqs = [(f >> 1) + 1 for f in freqs]


def stream_codes(lengths):
    """The stream codes (bits read first in the low bits) for the bit lengths."""
    order = sorted(range(len(lengths)), key=lambda v: (lengths[v], v))
    code = inc = last = 0
    codes = [0] * len(lengths)
    for v in reversed(order):
        code += inc
        if lengths[v] != last:
            last = lengths[v]
            inc = 1 << (16 - last)
        codes[v] = code
    out = []
    for v, c in enumerate(codes):
        rev = int("{:016b}".format(c)[::-1], 2)
        out.append((rev & ((1 << lengths[v]) - 1), lengths[v]))
    return out


# The document's own example of the code assignment.
assert [c for c, _ in stream_codes([3, 3, 3, 3, 3, 2, 4, 4])] == [0b101, 0b001, 0b110, 0b010,
                                                                  0b100, 0b11, 0b1000, 0b0000]


def table_bytes(lengths):
    runs = []
    i = 0
    while i < len(lengths):
        j = i
        while j < len(lengths) and lengths[j] == lengths[i] and j - i < 16:
            j += 1
        runs.append(((j - i - 1) << 4) | (lengths[i] - 1))
        i = j
    return bytes([len(runs) - 1] + runs)


class Bits:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, count):
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 255)
            self.acc >>= 8
            self.n -= 8

    def done(self):
        if self.n:
            self.out.append(self.acc & 255)
        return bytes(self.out)


def implode(data, big, three):
    """A valid imploded stream: greedy matches found through a hash of the
    first bytes, reaching back into the zeros before the start as well."""
    low = 7 if big else 6
    window = 8192 if big else 4096
    minlen = 3 if three else 2
    maxlen = minlen + 63 + 255
    buf = bytes(window) + data
    heads = {}
    for j in range(window - minlen + 1):
        heads.setdefault(buf[j:j + minlen], []).append(j)
    tokens, i = [], window
    while i < len(buf):
        best, bestd = 0, 0
        for j in reversed(heads.get(buf[i:i + minlen], [])[-32:]):
            if i - j > window:
                break
            k = 0
            while k < maxlen and i + k < len(buf) and buf[j + k] == buf[i + k]:
                k += 1
            if k > best:
                best, bestd = k, i - j
        step = best if best >= minlen else 1
        if best >= minlen:
            tokens.append((bestd, best))
        else:
            tokens.append((None, buf[i]))
        for p in range(i, i + step):
            heads.setdefault(buf[p:p + minlen], []).append(p)
        i += step
    lit_f, len_f, dist_f = [1] * 256, [1] * 64, [1] * 64
    for d, v in tokens:
        if d is None:
            lit_f[v] += 1
        else:
            len_f[min(v - minlen, 63)] += 1
            dist_f[(d - 1) >> low] += 1
    lit_l, len_l, dist_l = code_lengths(lit_f), code_lengths(len_f), code_lengths(dist_f)
    lit_c, len_c, dist_c = stream_codes(lit_l), stream_codes(len_l), stream_codes(dist_l)
    head = (table_bytes(lit_l) if three else b"") + table_bytes(len_l) + table_bytes(dist_l)
    bits = Bits()
    for d, v in tokens:
        if d is None:
            bits.put(1, 1)
            if three:
                bits.put(*lit_c[v])
            else:
                bits.put(v, 8)
        else:
            bits.put(0, 1)
            bits.put((d - 1) & ((1 << low) - 1), low)
            bits.put(*dist_c[(d - 1) >> low])
            n = v - minlen
            bits.put(*len_c[min(n, 63)])
            if n >= 63:
                bits.put(n - 63, 8)
    return head + bits.done()


def imploded_zip(entries, big, three, host=0):
    """entries: (name, plaintext). Every entry imploded with the given flags."""
    streams = [(name, implode(data, big, three), data) for name, data in entries]
    z = make_zip([(name, s, 0) for name, s, _ in streams])
    flags = (2 if big else 0) | (4 if three else 0)
    for i, (_, _, data) in enumerate(streams):
        z = patch(z, i, method=6, flags=flags, usize=len(data), crc=zlib.crc32(data), need=10)
        z = patch(z, i, host=host)
    return z


# ---------------------------------------------------------------- fuzzing

def fuzz_control(letters, pattern, answers):
    """The control block the fuzz target reads after an archive: a byte of
    option letters (bits in the order of "onufyjtc"), the pattern, a 0
    byte, the answers, and the block's length."""
    bits = sum(1 << "onufyjtc".index(c) for c in letters)
    block = bytes([bits]) + pattern.encode() + b"\0" + answers.encode()
    assert len(block) < 256
    return block + bytes([len(block)])


# Option letters, pattern and answers for the seeds, in turn.
FUZZ_CONTROLS = [
    ("", "*", "y\nn\nA\n"),
    ("u", "[a-m]*", "N\n"),
    ("", "*.[!z]*", "r\nrenamed/new.txt\nr\n\n../up.txt\nY\n"),
    ("yo", "*sub/*", "x\ny\n"),
    ("f", "[^.]*[\\]]", "r\nnul.txt\n"),
]


# ---------------------------------------------------------------- contents

def words(n, seed):
    vocab = [b"kestrava", b"patch", b"setup", b"the", b"of", b"window", b"archive", b"entry",
             b"directory", b"progress", b"install", b"font", b"and", b"a", b"file"]
    out, x = bytearray(), seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += vocab[(x >> 8) % len(vocab)] + (b"\r\n" if x % 11 == 0 else b" ")
    return bytes(out[:n])


def noise(n, seed):
    out, x = bytearray(), seed
    while len(out) < n:
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        out.append(x >> 24)
    return bytes(out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    archives = {}
    expect = {}

    def add(name, data, files=None):
        archives[name] = data
        if files:
            expect[name] = files

    # Methods 0 and 8, the names that "*.*" takes or leaves, empty and 1-byte entries.
    a_txt = words(5000, 1)
    b_txt = words(10000, 2) + noise(3000, 3)
    basic = [("a.txt", a_txt, 0), ("dir/b.txt", b_txt, 8), ("readme", b"no dot\n", 0),
             ("doc/a.txt", b"doc\n", 8), ("dir.d/readme", b"dotted dir\n", 0),
             ("empty.txt", b"", 0), ("one.txt", b"x", 8)]
    add("basic", make_zip(basic), {n: d for n, d, _ in basic if "." in n})
    # Three entries with file comments, for the listing.
    add("listing", make_zip([("one.txt", b"1", 0, b"first comment"),
                             ("sub/two.txt", b"22", 8, b"x" * 300),
                             ("xsub/three.txt", b"333", 0, b"")]))
    # Host bytes: 0 (MS-DOS) lower-cases, 3 (Unix) keeps the case.
    dos = make_zip([("SETUP.EXE", b"setup", 0), ("Mixed/Case.TXT", b"mixed", 0),
                    ("DOS/Sub/File.TXT", b"file", 8), ("VM.TXT", b"vm", 0), ("CPM.TXT", b"cpm", 0),
                    ("NTFS.TXT", b"ntfs", 0)])
    for i, host in enumerate([0, 3, 0, 4, 9, 10]):
        dos = patch(dos, i, host=host)
    add("dos", dos, {"setup.exe": b"setup", "Mixed/Case.TXT": b"mixed",
                     "dos/sub/file.txt": b"file", "vm.txt": b"vm", "cpm.txt": b"cpm",
                     "NTFS.TXT": b"ntfs"})
    # The name mapping table.
    # (Bytes 0xE9 and 0xFF go in by patching: zipfile would write UTF-8.)
    names = [("a:b;1", b"1"), ("dir\\sub\\f.txt", b"2"), ("x<y>z.txt", b"3"), ("p[q]r.txt", b"4"),
             ("ctl\x01.txt", b"5"), ("lit\x16;x.txt", b"6"), ("space name.txt", b"7"),
             ("cafX.txt", b"8"), ("endX.txt", b"9"), ("dirent/", b""), ("deep/er/", b"")]
    z = make_zip([(n, d, 0) for n, d in names])
    z = patch_name(z, 7, b"caf\xe9.txt")
    z = patch_name(z, 8, b"end\xff.txt")
    add("names", z, {"a_b": b"1", "dir/sub/f.txt": b"2", "xz.txt": b"3", "pr.txt": b"4",
                     "ctl.txt": b"5", "lit;x.txt": b"6", "space name.txt": b"7",
                     "caf\xe9.txt": b"8", "end.txt": b"9"})
    # Names that try to leave the current directory.
    unsafe = [("../x1.txt", b"1"), ("a/../../x2.txt", b"2"), ("/etc/x3.txt", b"3"),
              ("\\\\server\\share\\x4.txt", b"4"), ("C:\\x5.txt", b"5"),
              ("..\\..\\x6.txt", b"6"), ("..././x7.txt", b"7"), ("sub/. ./x8.txt", b"8")]
    # zipfile drops leading separators itself: the real names are patched in.
    z = make_zip([("n" * len(n), d, 0) for n, d in unsafe])
    for i, (n, _) in enumerate(unsafe):
        z = patch_name(z, i, n.encode())
    add("unsafe", z,
        {"x1.txt": b"1", "a/x2.txt": b"2", "etc/x3.txt": b"3", "server/share/x4.txt": b"4",
         "C_/x5.txt": b"5", "x6.txt": b"6", "x7.txt": b"7", "sub/x8.txt": b"8"})

    # Methods that are not decoded, and entries that are skipped.
    plain = words(3000, 4)
    one = lambda: make_zip([("e.txt", plain, 0)])
    for name, fields in [("shrunk", {"method": 1}), ("reduced2", {"method": 2}),
                         ("reduced4", {"method": 5}), ("tokenized", {"method": 7}),
                         ("deflate64", {"method": 9}), ("bzip2", {"method": 12}),
                         ("encrypted", {"flags": 1}), ("needs21", {"need": 21}),
                         ("vms20", {"need": 0x0214}), ("vms45", {"need": 0x022D}),
                         ("vms42", {"need": 0x022A}), ("needs20", {"need": 20})]:
        add(name, patch(one(), 0, **fields))
    add("shrunk-crc0", patch(make_zip([("e.txt", b"", 0)]), 0, method=1, csize=0))

    # Imploded entries from the encoder above, in all four variants.
    long_text = words(30000, 5)
    zeros = bytes(3000) + words(2000, 6) + bytes(500)
    runs = b"a" * 700 + b"ab" * 300 + noise(200, 7) + b"z" * 1000
    mixed = noise(1000, 8) * 6 + words(9000, 9)
    implode_set = [("text.txt", long_text), ("zeros.bin", zeros), ("runs.bin", runs),
                   ("mixed.bin", mixed), ("empty.txt", b""), ("one.txt", b"x")]
    for big in (False, True):
        for three in (False, True):
            tag = "implode-%dk%d" % (8 if big else 4, 3 if three else 2)
            add(tag, imploded_zip(implode_set, big, three), dict(implode_set))

    # Damaged archives.
    good = make_zip([("first.txt", words(6000, 10), 8), ("second.txt", words(3000, 11), 0)])
    recs, end = central_records(good)
    cdstart = recs[0][0]
    add("ok2", good)
    add("cd-size-past", patch_end(good, cdsize=end + 10))
    add("cd-signature", good[:cdstart] + b"PK\x09\x09" + good[cdstart + 4:])
    add("cd-name-past", patch(good, 1, where="central", cname=0xFFFF))
    add("cd-extra-past", patch(good, 0, where="central", cextra=0xFFF0))
    add("cd-more-entries", patch_end(good, total=40, ondisk=40))
    add("local-past", patch(good, 1, offset=len(good) + 100))
    add("local-signature", good[:recs[1][1]] + b"XK" + good[recs[1][1] + 2:])
    add("local-name-past", patch(good, 1, where="local", lname=0xFFFF))
    add("local-extra-past", patch(good, 1, where="local", lextra=0xFFFF))
    deflated = make_zip([("d.txt", words(20000, 12), 8)])
    csize = struct.unpack_from("<I", deflated, central_records(deflated)[0][0][0] + 20)[0]
    add("deflate-cut", patch(deflated, 0, csize=csize // 2))
    add("deflate-garbage", patch(make_zip([("d.txt", b"\xff" * 64 + noise(500, 13), 0)]), 0,
                                 method=8, usize=9999))
    add("stored-past", patch(make_zip([("s.txt", words(4000, 14), 0)]), 0, csize=0x7FFFFFF0))
    stream = implode(words(4000, 15), True, True)
    # A literal table that gives all 256 values a 1-bit code.
    bad_tree = bytes([15]) + bytes([0xF0] * 16) + stream[20:]
    z = make_zip([("t.txt", bad_tree, 0)])
    add("implode-bad-tree", patch(z, 0, method=6, flags=6, usize=4000))
    z = make_zip([("t.txt", stream[:len(stream) // 2], 0)])
    add("implode-cut", patch(z, 0, method=6, flags=6, usize=4000,
                             crc=zlib.crc32(words(4000, 15))))
    z = make_zip([("t.txt", stream, 0)])
    add("implode-long", patch(z, 0, method=6, flags=6, usize=100000000,
                              crc=zlib.crc32(words(4000, 15))))
    add("bad-crc", patch(make_zip([("c.txt", b"checked", 0)]), 0, crc=0x12345678))
    add("no-end-record", noise(5000, 16))
    add("tiny", b"PK")
    add("multi-disk", patch_end(good, disk=1))
    add("prefixed", b"MZ" + noise(998, 17) + good)
    add("comment", make_zip([("c.txt", b"c", 0)], comment=b"archive comment"))
    add("comment-cut", patch_end(make_zip([("c.txt", b"c", 0)], comment=b"abc"), comment=500))
    add("end-gap", patch_end(good, total=1, ondisk=1))
    add("empty", make_zip([]))
    d = make_zip([("dd.txt", words(5000, 18), 8)])
    d = patch(d, 0, where="local", crc=0, csize=0, usize=0)
    d = patch(d, 0, flags=8)
    add("descriptor", d, {"dd.txt": words(5000, 18)})
    long_name = "L" * 300 + ".txt"
    add("long-name", make_zip([(long_name, b"long", 0)]))
    add("name-259", make_zip([("N" * 255 + ".txt", b"fits", 0)]))
    add("name-40", make_zip([("p" * 36 + ".txt", b"forty", 0)]))
    big = words(2048 * 3, 19)
    add("progress", make_zip([("p1.txt", big, 0), ("p2.txt", big[:5000], 8),
                              ("p3.txt", b"", 0), ("p4.txt", big[:2048], 0)]))
    add("bigfile", make_zip([("big.txt", words(1000000, 20), 0), ("after.txt", b"after", 0)]))
    # Archives of common tools, with and without data descriptors.
    common = {"readme.txt": words(3000, 21), "bin/data.bin": noise(7000, 22),
              "bin/deep/text.txt": words(20000, 23), "empty.txt": b""}
    add("tool-python", make_zip([(n, d, 8 if len(d) > 100 else 0) for n, d in common.items()]),
        common)
    add("tool-python-streamed",
        streamed_zip([(n, d, 8 if len(d) > 100 else 0) for n, d in common.items()]), common)
    for name, data in tool_zips(common).items():
        add(name, data, common)

    # Local headers that contradict their central-directory records: the
    # middle entry of three, patched in its local header only.
    trio = make_zip([("good.txt", b"good", 0), ("bad.txt", words(4000, 24), 8),
                     ("after.txt", b"after", 0)])
    recs, _ = central_records(trio)
    local = recs[1][1]
    add("local-differs-name", trio[:local + 32] + b"x" + trio[local + 33:])  # "bax.txt"
    add("local-differs-name-length", patch(trio, 1, where="local", lname=6))
    add("local-differs-method", patch(trio, 1, where="local", method=0))
    add("local-differs-crc", patch(trio, 1, where="local", crc=0x12345678))
    add("local-differs-csize", patch(trio, 1, where="local", csize=17))
    add("local-differs-usize", patch(trio, 1, where="local", usize=4001))
    # The record of bad.txt points at the local header of good.txt.
    add("local-of-another-entry", patch(trio, 1, where="central", offset=recs[0][1]))
    # With flag bit 3 in either header the local CRC and sizes are not used.
    add("local-zeros-flag-local", patch(patch(trio, 1, where="local", crc=0, csize=0, usize=0), 1,
                                        where="local", flags=8), {"bad.txt": words(4000, 24)})
    add("local-zeros-flag-central", patch(patch(trio, 1, where="local", crc=0, csize=0, usize=0), 1,
                                          where="central", flags=8), {"bad.txt": words(4000, 24)})

    # Data that decode to another length than both headers declare (the
    # CRC is that of the real data).
    text = words(10000, 25)
    deflated = make_zip([("good.txt", b"good", 0), ("sized.txt", text, 8), ("after.txt", b"after", 0)])
    stored = make_zip([("good.txt", b"good", 0), ("sized.txt", text, 0), ("after.txt", b"after", 0)])
    add("deflate-longer", patch(deflated, 1, usize=6000))
    add("deflate-shorter", patch(deflated, 1, usize=12000))
    add("deflate-declared-empty", patch(deflated, 1, usize=0))
    add("stored-longer", patch(stored, 1, usize=6000))
    add("stored-shorter", patch(stored, 1, usize=12000))
    d = patch(patch(deflated, 1, where="local", crc=0, csize=0, usize=0), 1, flags=8)
    add("descriptor-shorter", patch(d, 1, where="central", usize=12000))
    # Longer than the reader's output area (256 KiB): part of it reaches the file.
    big = make_zip([("good.txt", b"good", 0), ("sized.txt", words(600000, 26), 8),
                    ("after.txt", b"after", 0)])
    add("deflate-longer-big", patch(big, 1, usize=400000))

    # Names that Windows opens as devices, and names that only look alike.
    devices = ["nul.txt", "AUX.TXT", "Com1.txt", "lpt9.log", "con", "nul .txt", "con.tar.gz",
               "aux/readme.txt", "sub/CON/x.txt", "comX.txt", "prn", "clock$.txt",
               "console.txt", "com10.txt", "com0.txt", "lpt.txt", "xnul.txt", "nul_x.txt"]
    z = make_zip([(n, n.encode().replace(b"comX", b"com\xb9"), 0) for n in devices])
    z = patch_name(z, devices.index("comX.txt"), b"com\xb9.txt")
    add("devices", z)

    add("conflict", make_zip([("file.txt", b"from archive", 0), ("dir", b"plain", 0),
                              ("dir/inner.txt", b"inner", 0), ("after.txt", b"after", 0)]))

    for name, data in archives.items():
        with open(os.path.join(out, name + ".zip"), "wb") as f:
            f.write(data)
    for name, files in expect.items():
        for path, data in files.items():
            full = os.path.join(out.encode(), b"expect", name.encode(),
                                *path.encode("latin-1").split(b"/"))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
    seeds = os.path.join(out, "fuzz-seeds")
    os.makedirs(seeds, exist_ok=True)
    for i, (name, data) in enumerate(sorted(archives.items())):
        if len(data) <= 65536 - 300:
            with open(os.path.join(seeds, name), "wb") as f:
                f.write(data + fuzz_control(*FUZZ_CONTROLS[i % len(FUZZ_CONTROLS)]))
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("done\n")


if __name__ == "__main__":
    main()
