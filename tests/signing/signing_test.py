"""patchpack pack --sign-command: signed single- and multi-volume files, what
inspect says of their signature, and the signings that pack refuses.

Signatures are real: osslsigncode with a throw-away certificate made here.
The same cases run against patchpack.exe under Wine (PATCHPACK_RUNNER starts
it, WINDOWS_SIGNER is the signer stand-in); PATCHPACK_HOST, when given, is the
host tool whose files patchpack.exe must match byte for byte.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "packaging"))
import fixtures  # noqa: E402
import signrig  # noqa: E402

RUNNER = [os.environ["PATCHPACK_RUNNER"]] if os.environ.get("PATCHPACK_RUNNER") else []
WINDOWS_SIGNER = os.environ.get("WINDOWS_SIGNER")
PATCHPACK_HOST = os.environ.get("PATCHPACK_HOST") if os.path.isfile(os.environ.get("PATCHPACK_HOST", "")) else None
FILLER = "~signature.bin"


class SigningTest(fixtures.PatchpackCase):
    @classmethod
    def setUpClass(cls):
        missing = signrig.tools_missing()
        if missing:
            raise unittest.SkipTest(missing + " is not installed")
        cls._keys = tempfile.TemporaryDirectory(prefix="signing-keys-")
        cls.signers = signrig.Signers(cls._keys.name, WINDOWS_SIGNER)

    @classmethod
    def tearDownClass(cls):
        cls._keys.cleanup()

    def setUp(self):
        super().setUp()
        rnd = random.Random(3)
        self.image = signrig.make_pe(size=16384)
        self.unloader = signrig.make_pe(size=4096, fill=11, markers=False)
        self.write("boot.exe", self.image)
        self.write("unl.exe", self.unloader)
        self.entries = [("patch.inf", b"6.0\r\nx.dll\r\n"),
                        ("f0_runtime.zip", rnd.randbytes(7000)),
                        ("f0_main.zip", rnd.randbytes(61000)),
                        ("f0_fonts.zip", rnd.randbytes(3000))]
        os.mkdir(self.path("in"))
        for name, data in self.entries:
            self.write(os.path.join("in", name), data)
        os.mkdir(self.path("out"))

    def run_tool(self, *args, tool=None):
        if not tool:
            return super().run_tool(*args)
        p = subprocess.run([*tool, *args], capture_output=True, text=True, cwd=self.dir, stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout, p.stderr

    def pack(self, output, *extra, sign=None, inputs=None, tool=None):
        if inputs is None:
            inputs = [os.path.join("in", n) for n, _ in self.entries]
        sign_args = ["--sign-command", sign] if sign else []
        # The entries are stand-ins, not archives a bootstrap could install:
        # --force packs them past pack's payload check.
        return self.run_tool("pack", "--bootstrap", "boot.exe", "--unloader", "unl.exe", "-o", output, "--force",
                             *extra, *sign_args, *inputs, tool=tool)

    def out_files(self, where="out"):
        # Beside each output pack writes OUTPUT.sha256; the packaging suites check it.
        return sorted(n for n in os.listdir(self.path(where)) if not n.endswith(".sha256"))

    def assert_verifies(self, *parts):
        rc, text = signrig.verify(self.path(*parts), self.signers.cert)
        self.assertEqual(rc, 0, text)
        self.assertIn("Signature verification: ok", text)

    def assert_entries_in_place(self, stream, names):
        """Every packed entry's bytes lie where the directory says, behind the
        integrity record; returns the records but the integrity record's."""
        container = len(self.image) + len(self.unloader)
        data_start, records = fixtures.read_directory(stream, container)
        self.assertEqual([r[0] for r in records], [fixtures.INTEGRITY_NAME] + names)
        self.assertEqual(records[0][1], 0)
        records = records[1:]
        wanted = dict(self.entries)
        for name, offset, size, _ in records:
            if name != FILLER:
                self.assertEqual(stream[data_start + offset:data_start + offset + size], wanted[name], name)
        return data_start, records

    # --- what signing makes ---------------------------------------------------

    def test_single_volume_keeps_the_container_and_appends_the_signature(self):
        rc, _, err = self.pack("out/plain.exe", "--big")
        self.assertEqual(rc, 0, err)
        rc, _, err = self.pack("out/signed.exe", "--big", sign=self.signers.osslsigncode())
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.out_files(), ["plain.exe", "signed.exe"])
        plain, signed = self.read("out", "plain.exe"), self.read("out", "signed.exe")
        _, table, size = signrig.read_pe(signed)
        self.assertEqual((table % 8, table + size), (0, len(signed)))
        self.assertEqual(signed[len(plain):table], b"\0" * (table - len(plain)))
        # Only the checksum and the certificate table entry changed in front of it.
        self.assertEqual(signrig.masked(signed, len(plain)), signrig.masked(plain, len(plain)))
        self.assert_verifies("out", "signed.exe")

        rc, out, err = self.run_tool("inspect", "out/signed.exe")
        self.assertEqual(rc, 0, err)
        self.assertIn(f"signature:       {size} bytes at offset {table}, behind the container's data (accounted for)",
                      out)
        rc, out, err = self.run_tool("inspect", "out/plain.exe")
        self.assertEqual(rc, 0, err)
        self.assertIn("signature:       none", out)

    def test_three_volumes_are_laid_out_for_the_signed_size_of_volume_0(self):
        size = 40000
        rc, _, err = self.pack("out/p-000.exe", "--volume-size", str(size), sign=self.signers.osslsigncode())
        self.assertEqual(rc, 0, err)
        names = ["p-000.exe", "p-001.bin", "p-002.bin"]
        self.assertEqual(self.out_files(), names)
        volumes = [self.read("out", n) for n in names]
        self.assertEqual([len(v) for v in volumes[:-1]], [size, size])
        self.assert_verifies("out", "p-000.exe")
        _, table, table_size = signrig.read_pe(volumes[0])
        self.assertEqual(table + table_size, size)

        # patch.inf and the runtime archive fit in front of the signature; the
        # filler covers the rest of volume 0, and the main archive, which would
        # have run into the signature, begins volume 1.
        stream = b"".join(volumes)
        data_start, records = self.assert_entries_in_place(
            stream, ["patch.inf", "f0_runtime.zip", FILLER, "f0_main.zip", "f0_fonts.zip"])
        filler = records[2]
        self.assertEqual(data_start + filler[1] + filler[2], size)
        self.assertLessEqual(data_start + filler[1], table)
        self.assertEqual(data_start + records[3][1], size)
        self.assertEqual(data_start + records[-1][1] + records[-1][2], len(stream))

        rc, out, err = self.run_tool("inspect", "out/p-000.exe")
        self.assertEqual(rc, 0, err)
        self.assertIn("volumes:         3\n", out)
        self.assertIn(f"signature:       {table_size} bytes at offset {table}, covered by the entry '{FILLER}' "
                      "(accounted for)", out)

    def test_a_stream_that_fits_unsigned_but_not_signed_gets_another_volume(self):
        # Unsigned, everything fits in one volume of this size; the signature
        # does not fit behind it, so volume 0 is cut in front of it.
        rc, _, err = self.pack("out/plain.exe", "--big", inputs=["in/patch.inf", "in/f0_fonts.zip"])
        self.assertEqual(rc, 0, err)
        size = (len(self.read("out", "plain.exe")) + 7) // 8 * 8 + 8
        os.remove(self.path("out", "plain.exe"))
        rc, _, err = self.pack("out/p-000.exe", "--volume-size", str(size), sign=self.signers.osslsigncode(),
                               inputs=["in/patch.inf", "in/f0_fonts.zip"])
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.out_files(), ["p-000.exe", "p-001.bin"])
        self.assertEqual(len(self.read("out", "p-000.exe")), size)
        self.assert_entries_in_place(self.read("out", "p-000.exe") + self.read("out", "p-001.bin"),
                                     ["patch.inf", FILLER, "f0_fonts.zip"])
        self.assert_verifies("out", "p-000.exe")

    def test_file_names_reach_the_signer_whole(self):
        # Blanks, a quote and shell characters in the output's path, and a
        # command that quotes the placeholders itself.
        where = "it's a $(dir)" if not RUNNER else "a dir & more"
        os.mkdir(self.path(where))
        for sign in (self.signers.osslsigncode(),
                     self.signers.script('osslsigncode sign -certs %s -key %s -in "$1" -out "$2" >/dev/null'
                                         % (self.signers.cert, self.signers.key))
                     .replace("{in} {out}", '"{in}" \'{out}\'')):
            with self.subTest(sign=sign):
                rc, _, err = self.pack(f"{where}/p-000.exe", "--volume-size", "40000", sign=sign)
                self.assertEqual(rc, 0, err)
                self.assertIn("p-002.bin", os.listdir(self.path(where)))
                self.assert_verifies(where, "p-000.exe")
        if RUNNER:
            # cmd expands %NAME% even between quotes: such a name is refused.
            os.mkdir(self.path("100%done"))
            rc, _, err = self.pack("100%done/p.exe", "--big", sign=self.signers.osslsigncode())
            self.assertEqual(rc, 1, err)
            self.assertIn("cannot be handed to the signing command", err)
            self.assertEqual(os.listdir(self.path("100%done")), [])

    def test_identical_inputs_give_identical_signed_files(self):
        os.mkdir(self.path("out2"))
        for where in ("out", "out2"):
            rc, _, err = self.pack(f"{where}/p-000.exe", "--volume-size", "40000", sign=self.signers.osslsigncode())
            self.assertEqual(rc, 0, err)
        self.assertEqual(self.out_files(), self.out_files("out2"))
        for name in self.out_files():
            self.assertEqual(self.read("out", name), self.read("out2", name), name)

    @unittest.skipUnless(PATCHPACK_HOST, "compares patchpack.exe with the host tool")
    def test_windows_tool_writes_the_host_tools_bytes(self):
        host_sign = signrig.osslsigncode_command(self.signers.cert, self.signers.key)
        cases = [("--big",), ("--volume-size", "30000"), ("--volume-size", "40000", "sign")]
        for n, case in enumerate(cases):
            with self.subTest(case=case):
                os.mkdir(self.path(f"exe{n}"))
                os.mkdir(self.path(f"host{n}"))
                options = [c for c in case if c != "sign"]
                signed = "sign" in case
                rc, _, err = self.pack(f"exe{n}/p-000.exe", *options,
                                       sign=self.signers.osslsigncode() if signed else None)
                self.assertEqual(rc, 0, err)
                rc, _, err = self.pack(f"host{n}/p-000.exe", *options,
                                       sign=host_sign if signed else None, tool=[PATCHPACK_HOST])
                self.assertEqual(rc, 0, err)
                self.assertEqual(self.out_files(f"exe{n}"), self.out_files(f"host{n}"))
                for name in self.out_files(f"host{n}"):
                    self.assertEqual(self.read(f"exe{n}", name), self.read(f"host{n}", name), name)

    def empty_out(self):
        for name in os.listdir(self.path("out")):
            os.remove(self.path("out", name))

    def signature_size(self):
        """The size of the certificate table the signer gives, from a file signed in one volume."""
        rc, _, err = self.pack("out/one.exe", "--big", sign=self.signers.osslsigncode())
        self.assertEqual(rc, 0, err)
        _, _, table_size = signrig.read_pe(self.read("out", "one.exe"))
        for name in ("one.exe", "one.exe.sha256"):
            os.remove(self.path("out", name))
        return table_size

    def data_start(self, names, volumes):
        """Where the payload data begin behind a directory of these names and
        the integrity record of that many volumes."""
        every = [fixtures.INTEGRITY_NAME] + names
        record = 16 + 8 * len(every) + 4 * volumes + 4
        return len(self.image) + len(self.unloader) + 8 + sum(8 + len(n) + 1 for n in every) + record

    @staticmethod
    def settled(volume_size, behind):
        """The volume size volume_size(volumes) gives for the number of volumes
        it makes, volume 0 full and behind bytes after it."""
        volumes = 2
        for _ in range(10):
            size = volume_size(volumes)
            needed = 1 + -(-behind // size)
            if needed == volumes:
                return size
            volumes = needed
        raise AssertionError("no volume count settles")

    def test_volume_0_laid_out_at_its_edges(self):
        table_size = self.signature_size()
        sign = self.signers.osslsigncode()
        # An entry that ends exactly where the signature begins stays in
        # volume 0; the filler holds the signature and no zeros.
        names = ["patch.inf", "f0_edge.zip", FILLER, "f0_main.zip"]
        # The record's size changes with the volumes by 4 bytes, so the
        # edge's length is a multiple of 8 apart from a place of 4 bytes.
        edge = 7000 + (-(self.data_start(names, 2) + 12 + 7000)) % 8
        self.entries.append(("f0_edge.zip", bytes(range(256)) * (edge // 256) + b"e" * (edge % 256)))
        self.write("in/f0_edge.zip", self.entries[-1][1])
        inputs = ["in/patch.inf", "in/f0_edge.zip", "in/f0_main.zip"]
        main = len(dict(self.entries)["f0_main.zip"])
        size = self.settled(lambda v: self.data_start(names, v) + 12 + edge + table_size, main)
        # Room for the images, the directory, the record and the signature
        # only: the filler begins the data, every entry follows in volume 1 and on.
        bare_names = ["patch.inf", FILLER, "f0_edge.zip", "f0_main.zip"]
        bare = self.settled(lambda v: (self.data_start(bare_names, v) + 7) // 8 * 8 + table_size, 12 + edge + main)
        cases = [
            ("an entry ends where the signature begins", size,
             ["patch.inf", "f0_edge.zip", FILLER, "f0_main.zip"], table_size),
            ("room for the signature only", bare, [FILLER, "patch.inf", "f0_edge.zip", "f0_main.zip"], None),
        ]
        for what, volume, names, filler_size in cases:
            with self.subTest(case=what):
                self.empty_out()
                rc, _, err = self.pack("out/p-000.exe", "--volume-size", str(volume), sign=sign, inputs=inputs)
                self.assertEqual(rc, 0, err)
                volumes = [self.read("out", n) for n in self.out_files()]
                self.assertEqual(len(volumes[0]), volume)
                self.assertTrue(all(len(v) == volume for v in volumes[:-1]), [len(v) for v in volumes])
                _, table, _ = signrig.read_pe(volumes[0])
                data_start, records = self.assert_entries_in_place(b"".join(volumes), names)
                filler = records[names.index(FILLER)]
                self.assertEqual(data_start + filler[1] + filler[2], volume)
                if filler_size is not None:
                    self.assertEqual((filler[2], data_start + filler[1]), (filler_size, table))
                self.assertEqual(data_start + records[names.index(FILLER) + 1][1], volume)  # volume 1 begins
                self.assert_verifies("out", "p-000.exe")
                rc, out, err = self.run_tool("inspect", "out/p-000.exe")
                self.assertEqual(rc, 0, out + err)
                self.assertIn("(accounted for)", out)
        # One place of 8 bytes less, and the signature has no room.
        self.empty_out()
        self.assert_refused(["out/p-000.exe", "--volume-size", str(bare - 8)], "leaves no room for the images",
                            sign=sign, inputs=inputs)

    def test_a_signature_that_changes_its_size_once_is_laid_out_again(self):
        # The trial signing gives one size, every later one a larger (one
        # certificate more in the chain): the file is laid out once more.
        extra, _ = signrig.make_certificate(self.dir, "extra", bits=1024)
        chain = os.path.join(self.dir, "chain.pem")
        with open(chain, "w") as f:
            f.write(open(self.signers.cert).read() + open(extra).read())
        count = os.path.join(self.dir, "signings")
        sign = self.signers.script(
            'echo x >> %s\n'
            'certs=%s; [ "$(wc -l < %s)" -gt 1 ] && certs=%s\n'
            'osslsigncode sign -certs "$certs" -key %s -in "$1" -out "$2" >/dev/null'
            % (count, self.signers.cert, count, chain, self.signers.key))
        rc, _, err = self.pack("out/p-000.exe", "--volume-size", "40000", sign=sign)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(open(count).read().split()), 3)
        volumes = [self.read("out", n) for n in self.out_files()]
        self.assertEqual([len(v) for v in volumes[:-1]], [40000] * (len(volumes) - 1))
        _, table, table_size = signrig.read_pe(volumes[0])
        _, records = self.assert_entries_in_place(b"".join(volumes),
                                                  ["patch.inf", "f0_runtime.zip", FILLER, "f0_main.zip",
                                                   "f0_fonts.zip"])
        self.assertGreaterEqual(records[2][2], table_size)
        self.assert_verifies("out", "p-000.exe")
        rc, out, err = self.run_tool("inspect", "out/p-000.exe")
        self.assertEqual(rc, 0, out + err)
        self.assertIn(f"signature:       {table_size} bytes at offset {table}, covered by the entry", out)

    # --- what inspect says of files signed afterwards -------------------------

    def test_signing_a_multi_volume_file_afterwards_is_reported(self):
        rc, _, err = self.pack("out/p-000.exe", "--volume-size", "40000")
        self.assertEqual(rc, 0, err)
        subprocess.run(["osslsigncode", "sign", "-certs", self.signers.cert, "-key", self.signers.key,
                        "-in", self.path("out", "p-000.exe"), "-out", self.path("signed-000.exe")],
                       check=True, capture_output=True)
        os.replace(self.path("signed-000.exe"), self.path("out", "p-000.exe"))
        rc, out, err = self.run_tool("inspect", "out/p-000.exe")
        self.assertEqual(rc, 1)
        # The bootstrap reads volume 0 to its end, so the signature sits in
        # the middle of the archive that runs on into volume 1.
        self.assertRegex(out, r"signature:       \d+ bytes at offset 40000, inside the entry 'f0_main.zip', which "
                              r"the bootstrap unpacks \(not accounted for\)")
        self.assertIn("the signature of volume 0 lies inside the entry 'f0_main.zip'", err)
        rc, out, err = self.run_tool("verify", "--json", "out/p-000.exe")
        self.assertEqual(rc, 1)
        signature = json.loads(out)["signature"]
        self.assertEqual((signature["present"], signature["offset"], signature["accounted"]), (True, 40000, False))

    # --- what pack refuses ------------------------------------------------------

    def assert_refused(self, args, message, rc=1, sign=None, inputs=None):
        got, out, err = self.pack(*args, sign=sign, inputs=inputs)
        self.assertEqual(got, rc, err)
        self.assertIn(message, err)
        self.assertEqual(self.out_files(), [], "nothing may be left behind")

    def test_signers_that_do_not_just_append_a_signature_are_refused(self):
        sign = 'osslsigncode sign -certs %s -key %s -in "$1" -out "$2" >/dev/null' % (self.signers.cert,
                                                                                     self.signers.key)
        cases = [
            ("fails", "echo no key here >&2; exit 3", "the signing command failed"),
            ("writes nothing", "true", "the signing command ended without writing"),
            ("does not sign", 'cp "$1" "$2"', "without a certificate table: it did not sign"),
            ("changes a byte", sign + ' && printf Z | dd of="$2" bs=1 seek=1536 conv=notrunc 2>/dev/null',
             "the signing command changed byte 1536 of volume 0"),
            ("drops what follows the image", 'cut=$(mktemp) && head -c 16384 "$1" > "$cut" && '
             + sign.replace('"$1"', '"$cut"') + '; rm -f "$cut"',
             "did not append its signature behind the"),
        ]
        for what, body, message in cases:
            for options in (["out/p.exe", "--big"], ["out/p-000.exe", "--volume-size", "40000"]):
                with self.subTest(what=what, options=options):
                    self.assert_refused(options, message, sign=self.signers.script(body))

    def test_a_signature_whose_size_keeps_changing_is_refused(self):
        # Each call signs with one more certificate in the chain, so every
        # signature is larger than the one before.
        for n in range(3):
            signrig.make_certificate(self.dir, "extra%d" % n, bits=1024)
        chain = os.path.join(self.dir, "chain.pem")
        shutil.copyfile(self.signers.cert, chain)
        sign = self.signers.script(
            'next=$(ls %s/extra*.pem | head -n 1)\n'
            'cat "$next" >> %s && rm "$next"\n'
            'osslsigncode sign -certs %s -key %s -in "$1" -out "$2" >/dev/null'
            % (self.dir, chain, chain, self.signers.key))
        self.assert_refused(["out/p-000.exe", "--volume-size", "40000"], "after 3 signings", sign=sign)

    def test_inputs_that_cannot_be_signed_are_refused(self):
        signed = self.path("signed-boot.exe")
        subprocess.run(["osslsigncode", "sign", "-certs", self.signers.cert, "-key", self.signers.key,
                        "-in", self.path("boot.exe"), "-out", signed], check=True, capture_output=True)
        sign = self.signers.osslsigncode()
        self.write("boot.exe", self.read("signed-boot.exe"))
        self.assert_refused(["out/p.exe", "--big"], "is signed already", sign=sign)
        self.write("boot.exe", self.image)
        self.write("in/~Signature.BIN", b"mine")
        self.assert_refused(["out/p.exe", "--big"], "the entry name '~Signature.BIN' is the one a signed file gives",
                            sign=sign, inputs=["in/patch.inf", "in/~Signature.BIN"])
        self.assert_refused(["out/p-000.exe", "--volume-size", "40004"], "give a volume size divisible by 8",
                            sign=sign)
        self.assert_refused(["out/p-000.exe", "--volume-size", "21000"], "leaves no room for the images", sign=sign)

    def test_build_signs_in_the_project_folder_and_a_plan_runs_no_signer(self):
        if RUNNER:
            self.skipTest("patchpack.exe's signer stand-in is named by its full path")
        # The signing command names its files from the project's folder, as
        # every other path of the project does; it notes each run it makes.
        for name in ("cert.pem", "key.pem"):
            with open(self.signers.cert if name == "cert.pem" else self.signers.key, "rb") as f:
                self.write("proj/keys/" + name, f.read())
        self.write("proj/sign.sh", b'echo ran >> signed.log\n'
                   b'osslsigncode sign -certs keys/cert.pem -key keys/key.pem -h sha256 -in "$1" -out "$2" >/dev/null\n')
        self.write("proj/release/runtime/kor1.dll", b"MZ" + random.Random(5).randbytes(3000))
        self.write("proj/release/main/setup.exe", b"MZ" + random.Random(6).randbytes(6000))
        for n in range(8):  # members to cut the archive between
            self.write("proj/release/main/data%d.bin" % n, random.Random(10 + n).randbytes(7000))
        self.write("proj/patch.toml", b'''[patch]
output = "dist/p-000.exe"
mode = "big"
volume-size = "40000"
sign-command = "sh sign.sh {in} {out}"
bootstrap = "../boot.exe"
unloader = "../unl.exe"
versions = ["6.0"]

[[archive]]
name = "f0_runtime.zip"
from = "release/runtime"

[[archive]]
name = "f0_main.zip"
from = "release/main"
level = 0
''')
        rc, out, err = self.run_tool("build", "--plan", "--json", "proj/patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertEqual(json.loads(out)["signature"], {"volume": 0, "filler_entry": FILLER, "size": None, "cut": None})
        rc, out, err = self.run_tool("build", "--plan", "proj/patch.toml")
        self.assertEqual(rc, 0, err)
        self.assertIn("signature: volume 0 ends with the certificate table that sign-command appends, its place in "
                      "the stream taken by the filler entry ~signature.bin", out)
        self.assertFalse(os.path.exists(self.path("proj", "signed.log")), "a plan ran the signer")
        rc, out, err = self.run_tool("build", "--json", "proj/patch.toml")
        self.assertEqual(rc, 0, err)
        signature = json.loads(out)["signature"]
        self.assertGreater(signature["size"], 0)
        self.assertEqual(signature["cut"]["archive"], "f0_main.zip")
        self.assertIn(b"ran", self.read("proj", "signed.log"), "the signer ran in the project's folder")
        self.assert_verifies("proj", "dist", "p-000.exe")

    def test_sign_command_mistakes_are_usage_errors(self):
        cases = [
            (["out/p.exe"], "osslsigncode sign -in {in} -out {out}", "signs big-mode files only"),
            (["out/p.exe", "--big"], "osslsigncode sign -in {in}", "must name the file to sign as {in} and the signed "
                                                                   "file as {out}"),
            (["out/p.exe", "--big"], "", "--sign-command needs a command"),
        ]
        for args, sign, message in cases:
            with self.subTest(sign=sign):
                got, out, err = self.pack(*args, "--sign-command", sign)
                self.assertEqual((got, out), (2, ""), err)
                self.assertIn(message, err)
                self.assertEqual(self.out_files(), [])


if __name__ == "__main__":
    fixtures.main()
