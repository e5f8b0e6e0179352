"""What is started, and what is loaded, from the work directory: setup.exe
itself even when the temporary directory's path holds blanks and programs
lie at its first words, and the C++ library beside the payload's runtime
library rather than one of the same name beside the bootstrap. Whole runs
of the bootstrap under Wine."""

import os
import shutil
import unittest

import kesrun
from kesrun import Scenario, loose_patch, make_zip, read, standard_archives, win, write


class QuotedLaunch(unittest.TestCase):
    def test_setup_runs_from_a_temporary_directory_with_blanks(self):
        cases = [
            # temporary directory below the scenario, programs planted at
            # the blanks, whether setup's path is quoted
            ("tmp", [], False),
            (os.path.join("Documents and Settings", "Local Settings", "Temp"),
             ["Documents.exe", os.path.join("Documents and Settings", "Local.exe")], True),
        ]
        for temp, planted, quoted in cases:
            with self.subTest(temp), Scenario("launch") as s:
                s.tmp = os.path.join(s.root, temp)
                os.makedirs(s.tmp, exist_ok=True)
                s.workdir = os.path.join(s.tmp, "sv1.tmp")
                for name in planted:
                    shutil.copyfile(os.path.join(kesrun.STANDINS, "setup.exe"), os.path.join(s.root, name))
                exe = loose_patch(s, standard_archives(), manifest=None)
                args = '/q "two words"'
                report, events, run = s.run_to_end(exe, args, env={"TMP": win(s.tmp)})
                self.assertIsNotNone(report, "setup was never started")
                setup = win(s.workdir) + "\\setup.exe"
                self.assertEqual(setup, report["exe"])
                self.assertEqual(('"%s" ' if quoted else "%s ") % setup + args, report["cmdline"])
                self.assertEqual(args, report["arguments"])
                # The one program started is setup (a process reports its file name).
                started = [e["exe"].lower() for e in events if e["event"] == "process"]
                self.assertEqual(["setup.exe"], started)
                self.assertEqual([], kesrun.boxes(events))
                self.assertFalse(os.path.exists(s.workdir))


class RuntimeDependencies(unittest.TestCase):
    def test_runtime_library_takes_the_payloads_cpp_library(self):
        stlport = read(os.path.join(kesrun.STANDINS, "stlport_vc6.dll"))
        runtime = read(os.path.join(kesrun.STANDINS, "kor2.dll"))
        with Scenario("runtime-deps") as s:
            exe = loose_patch(s, [("f0_runtime.zip", [("kor2.dll", runtime), ("stlport_vc6.dll", stlport)]),
                                  ("f0_main.zip", [("setup.exe", kesrun.setup_exe())])])
            # A library of the same name beside the bootstrap, as in a
            # downloads folder.
            beside = os.path.join(os.path.dirname(exe), "stlport_vc6.dll")
            write(beside, stlport)
            s.install_product({"x.dll": b"installed x"})
            loads = os.path.join(s.root, "loads.txt")
            report, events, _ = s.run_to_end(exe, env={"KES_STLPORT_REPORT": win(loads)})
            s.remove_registry()
            self.assertIsNotNone(report, "setup was never started")
            self.assertEqual([], kesrun.boxes(events))
            self.assertEqual(len(b"installed x"), report["file"].get("x.dll"),
                             "the product was not found through the runtime library")
            # Loaded once for each of the two product checks, each time the
            # copy in the work directory.
            lines = read(loads, "r").splitlines()
            self.assertEqual([(win(s.workdir) + "\\stlport_vc6.dll").lower()] * 2,
                             [line.lower() for line in lines])


if __name__ == "__main__":
    unittest.main(verbosity=2)
