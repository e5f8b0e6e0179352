"""The two marker texts stand exactly once in the linked bootstrap image, in
its read-only data, with their linked value fields and terminators."""
import struct
import sys

data = open(sys.argv[1], "rb").read()


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count = struct.unpack_from("<H", image, pe + 6)[0]
    optional = struct.unpack_from("<H", image, pe + 20)[0]
    table = pe + 24 + optional
    for i in range(count):
        name, _, _, raw_size, raw_offset = struct.unpack_from("<8sIIII", image, table + 40 * i)
        yield name.rstrip(b"\0").decode(), raw_offset, raw_size


failures = []
for tag, field in ((b"UNLOAD:", b"x" * 15), (b"BIGFILE:", b"patchpatchpatch")):
    count = data.count(tag)
    if count != 1:
        failures.append(f"{tag!r} stands {count} times in the image")
        continue
    at = data.index(tag)
    if data[at + len(tag):at + len(tag) + 16] != field + b"\0":
        failures.append(f"{tag!r} is not followed by its field and a zero byte")
    where = [name for name, offset, size in sections(data) if offset <= at < offset + size]
    if where != [".rdata"]:
        failures.append(f"{tag!r} lies in {where}, not in .rdata")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
