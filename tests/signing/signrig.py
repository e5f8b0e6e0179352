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
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
from fixtures import BIGFILE, UNLOAD  # noqa: E402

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


class Signers:
    """Signing commands for patchpack, each a shell script body that signs
    "$1" into "$2". For the host tool the command runs the script with sh;
    for patchpack.exe under Wine (windows_signer: the signer stand-in) the
    stand-in runs it on the host and waits for it."""

    def __init__(self, directory, windows_signer=None):
        self.dir = directory
        self.windows_signer = windows_signer
        self.cert, self.key = make_certificate(directory)
        self.count = 0

    def osslsigncode(self, cert=None, key=None):
        """The plain signing command (as the README shows it) on the host."""
        if not self.windows_signer:
            return osslsigncode_command(cert or self.cert, key or self.key)
        return self.script('osslsigncode sign -certs %s -key %s -h sha256 -time %d -in "$1" -out "$2" >/dev/null'
                           % (shlex.quote(cert or self.cert), shlex.quote(key or self.key), SIGNING_TIME))

    def script(self, body):
        """A sign command that runs body with "$1" the file to sign and "$2"
        the signed file to make."""
        self.count += 1
        path = os.path.join(self.dir, "signer%d.sh" % self.count)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n(\n%s\n)\ncode=$?\n" % body)
            # Under Wine the stand-in waits for the code in "$3".
            f.write('if [ -n "$3" ]; then echo $code > "$3.part" && mv "$3.part" "$3"; fi\nexit $code\n')
        if not self.windows_signer:
            return "sh %s {in} {out}" % shlex.quote(path)
        return '"%s" "%s" {in} {out}' % (windows_path(self.windows_signer), windows_path(path))


def windows_path(path):
    """The Windows name of a host path (drive Z: is the host's root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def verify(path, cert):
    """osslsigncode verify against the throw-away certificate: (exit code, output)."""
    p = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def make_pe(size=8192, unload_at=0x400, bigfile_at=0x500, fill=7, markers=True):
    """A PE32 GUI image of one section that a signer takes: size bytes (a
    multiple of 512, headers included), the two markers in their linked form
    at the given offsets (unless markers is false: an unloader carries none),
    every other section byte from a simple pattern."""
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
    if markers:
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


def masked(data, length):
    """The first length bytes of data with the two fields a signer rewrites
    (checksum, certificate table entry) set to zero, for comparing a signed
    file with the unsigned one."""
    out = bytearray(data[:length])
    for start, end in header_fields(data):
        out[start:end] = b"\0" * (end - start)
    return bytes(out)
