"""The signing rig of the tests: a throw-away code-signing certificate made by
openssl, the osslsigncode command that signs with it, small PE images that a
signer accepts, and a reader of the certificate table of a signed file.

Nothing here is kept: every certificate lives in the test's own directory.
"""
import os
import shlex
import shutil
import struct
import subprocess

UNLOAD = b"UNLOAD:" + b"x" * 15 + b"\0"
BIGFILE = b"BIGFILE:" + b"patchpatchpatch" + b"\0"

# A fixed signing time keeps signatures of the same bytes identical.
SIGNING_TIME = 1700000000

# Where the PE32 header fields lie in the images made by make_pe; read_pe
# finds them through e_lfanew in any image.
_OPTIONAL_HEADER = 0x40 + 4 + 20


def tools_missing():
    """The name of a missing tool, or None when the rig can run."""
    for tool in ("openssl", "osslsigncode"):
        if not shutil.which(tool):
            return tool
    return None


def make_certificate(directory, name="cert", bits=2048):
    """A self-signed RSA code-signing certificate and its key, as PEM files.
    Returns (certificate path, key path)."""
    cert = os.path.join(directory, name + ".pem")
    key = os.path.join(directory, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", f"rsa:{bits}", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=Kestrava Test Signing " + name,
                    "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    return cert, key


def osslsigncode_command(cert, key):
    """The engineer's signing command with {in} and {out} left for patchpack."""
    return ("osslsigncode sign -certs %s -key %s -h sha256 -time %d -in {in} -out {out}"
            % (shlex.quote(cert), shlex.quote(key), SIGNING_TIME))


def verify(path, cert):
    """osslsigncode verify against the throw-away certificate: (exit code, output)."""
    p = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def make_pe(size=8192, unload_at=0x400, bigfile_at=0x500, fill=7):
    """A PE32 GUI image of one section that a signer takes: size bytes (a
    multiple of 512, headers included), the two markers in their linked form
    at the given offsets, every other section byte from a simple pattern."""
    assert size % 512 == 0 and size >= 1024
    raw = size - 0x200
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3c, 0x40)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)
    optional = bytearray(224)
    struct.pack_into("<HBBIIIIII", optional, 0, 0x10B, 2, 0, raw, 0, 0, 0x1000, 0x1000, 0x1000)
    struct.pack_into("<IIIHHHHHHIIIIHH", optional, 28, 0x400000, 0x1000, 0x200, 4, 0, 0, 0, 4, 0, 0,
                     0x1000 + (raw + 0xFFF) // 0x1000 * 0x1000, 0x200, 0, 2, 0)
    struct.pack_into("<IIIIII", optional, 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    section = struct.pack("<8sIIIIIIHHI", b".text", raw, 0x1000, raw, 0x200, 0, 0, 0, 0, 0x60000020)
    header = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + section
    body = bytearray((i * fill + 3) % 251 for i in range(raw))
    image = bytearray(header.ljust(0x200, b"\0")) + body
    image[unload_at:unload_at + len(UNLOAD)] = UNLOAD
    image[bigfile_at:bigfile_at + len(BIGFILE)] = BIGFILE
    return bytes(image)


def read_pe(data):
    """(checksum, certificate table offset, certificate table size) of a PE32 image."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    checksum = struct.unpack_from("<I", data, optional + 64)[0]
    offset, size = struct.unpack_from("<II", data, optional + 96 + 4 * 8)
    return checksum, offset, size


def header_fields(data):
    """The byte ranges a signer rewrites in the headers: the checksum and the
    certificate table's directory entry."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    return [(optional + 64, optional + 68), (optional + 96 + 32, optional + 96 + 40)]


def unsigned_part(signed, length):
    """The first length bytes of a signed file with the fields a signer
    rewrites set back to those of an unsigned image (checksum as given in
    the image, no certificate table) -- for comparing with what was written."""
    data = bytearray(signed[:length])
    start, end = header_fields(data)[1]
    data[start:end] = b"\0" * (end - start)
    return data
