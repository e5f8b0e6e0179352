#!/usr/bin/env python3
"""The steps of scripts/demo/install.sh: a big-mode patch of three volumes
from packaging to the end of the run, printed step by step."""

import json
import os
import shutil
import subprocess
import sys
import time

import kesrun
import winebench
from kesrun import Scenario, make_zip, read, win, write

FAMILY = "Kestrel Demo Sans"


def step(text):
    print("\n== " + text)
    sys.stdout.flush()


def show_ini(name, data):
    print("  %s (%d bytes):" % (name, len(data)))
    for line in data.decode("latin-1").split("\r\n"):
        print("    | " + line)


def main():
    patchpack, out = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    s = Scenario("demo")
    try:
        problems = run_demo(s, patchpack, out)
    finally:
        s.remove_registry()
        s.close(keep=True)
    if problems:
        print("\nThe run went wrong: " + "; ".join(problems))
        sys.exit(1)
    print("\nThe patch installed and the bootstrap cleaned up after itself.")


def run_demo(s, patchpack, out):
    step("Building a sample patch of three volume files with patchpack build")
    project = os.path.join(out, "project")
    release = os.path.join(project, "release")
    font = kesrun.make_font(os.path.join(release, "main", "demo.ttf"), FAMILY)
    write(os.path.join(release, "runtime", "kor1.dll"), kesrun.runtime_dll())
    for i in range(16):
        write(os.path.join(release, "main", "data%02d.bin" % i), kesrun.noise(4 << 20, seed=i))
    write(os.path.join(release, "main", "setup.exe"), kesrun.setup_exe())
    bootstrap = kesrun.bootstrap_path()
    unloader = os.path.join(kesrun.BIN, "unloader.exe")
    medium = os.path.join(out, "medium")
    exe = os.path.join(medium, "kespatch-000.exe")

    def write_project(volume_line):
        write(os.path.join(project, "patch.toml"),
              "[patch]\n"
              "output = '%s'\n"
              "mode = \"big\"\n%s"
              "bootstrap = '%s'\n"
              "unloader = '%s'\n"
              "versions = [\"6.0.1\", \"6.0\"]\n"
              "reuse = [\"kesapp.dll\", \"res/*.res\"]\n\n"
              "[[archive]]\nname = \"f0_runtime.zip\"\nfrom = \"release/runtime\"\n\n"
              "[[archive]]\nname = \"f0_main.zip\"\nfrom = \"release/main\"\n"
              % (exe, volume_line, bootstrap, unloader))

    # The plan tells the sizes; three volumes of equal size take them all.
    write_project("")
    plan = json.loads(subprocess.run([patchpack, "build", "--plan", "--json", os.path.join(project, "patch.toml")],
                                     check=True, capture_output=True, text=True).stdout)
    images = os.path.getsize(bootstrap) + os.path.getsize(unloader)
    volume = -(-(images + sum(e["size"] for e in plan["entries"]) + 1024) // 3)
    write_project("volume-size = %d\n" % volume)
    print("  " + open(os.path.join(project, "patch.toml")).read().replace("\n", "\n  ").rstrip())
    subprocess.run([patchpack, "build", os.path.join(project, "patch.toml")], check=True)
    for name in sorted(os.listdir(medium)):
        print("  %-22s %10d bytes" % (name, os.path.getsize(os.path.join(medium, name))))

    step("Installing a sample Kestrava 6.0 in the fresh prefix")
    root = s.install_product({"kesapp.dll": b"installed application " * 100,
                              "res/one.res": b"1" * 3000, "res/two.res": b"2" * 5000})
    print("  kestrava.ini: %s" % s.registry_path())
    print("    | " + read(s.registry_path(), "r").replace("\n", "\n    | ").rstrip("| \n"))
    print("  product root: %s" % win(root))

    step("Running the patch (testhelper holds setup.exe while it 'runs')")
    probe = "SetupWClass:95,20;145,20;195,20"
    run = s.start(exe, "/lang=en", env={"KES_SETUP_FONT": FAMILY},
                  helper_options=["--pixels", probe], timeout_ms=300000)
    picture = None
    seen = 0
    while run.process.poll() is None and not os.path.exists(run.report_path):
        events = run.events()
        for e in events[seen:]:
            if e["event"] == "pixels" and picture is None:
                colors = e["colors"]
                if colors[0] == "000080" and colors[2] != "000080":
                    splash = [w for w in events if w["event"] == "window"
                              and w["class"] == "SetupWClass" and w["visible"]]
                    picture = os.path.join(out, "progress.png")
                    winebench.screenshot(picture, splash[-1]["rect"] if splash else None)
                    print("  %6d ms  progress bar part way (%s): %s" % (e["t"], colors, picture))
        seen = len(events)
        time.sleep(0.05)
    report = run.wait_report(300)
    for e in run.events():
        if e["event"] == "window" and e["class"] == "SetupWClass":
            print("  %6d ms  splash window %s %s" % (e["t"], "shown" if e["visible"] else "hidden",
                                                     e["rect"]))
        elif e["event"] == "held":
            print("  %6d ms  setup.exe unpacked and held: %s" % (e["t"], e["path"]))

    step("What setup was handed")
    print("  command line:      %s" % report["cmdline"])
    print("  current directory: %s" % report["cwd"])
    print("  font %r registered: %s" % (FAMILY, "yes" if report.get("font") == "1" else "no"))
    show_ini("setup.ini", report["setup.ini"])
    show_ini("zel.ini", report["zel.ini"])
    print("  work directory: %d files: %s" % (len(report["file"]), ", ".join(sorted(report["file"]))))
    problems = []
    uinst = os.path.join(s.prefix, "drive_c", "windows", "uinst001.exe")
    if os.path.exists(uinst):
        print("  uinst001.exe in the Windows directory: %d bytes" % os.path.getsize(uinst))
        if read(uinst, "rb") != read(unloader, "rb"):
            problems.append("uinst001.exe is not the unloader")
    else:
        problems.append("no uinst001.exe in the Windows directory")
    if report.get("font") != "1":
        problems.append("the payload's font was not registered while setup ran")
    if not report["cmdline"].endswith("setup.exe /lang=en"):
        problems.append("setup got the command line %r" % report["cmdline"])

    step("Setup ends; the bootstrap cleans up")
    run.end_setup()
    events = run.wait(120)
    for e in events:
        if e["event"] in ("released", "destroyed", "exit", "msgbox"):
            print("  %6d ms  %s %s" % (e["t"], e["event"], e.get("code", e.get("class", ""))))
    print("  work directory left: %s" % ("yes" if os.path.exists(s.workdir) else "no"))
    print("  lock file left:      %s" % ("yes" if os.path.exists(os.path.join(s.tmp, "__loader.tmp"))
                                        else "no"))
    exits = [e["code"] for e in events if e["event"] == "exit"]
    if exits != [0]:
        problems.append("the bootstrap ended with %s" % exits)
    if os.path.exists(s.workdir):
        problems.append("the work directory was left behind")
    if os.path.exists(os.path.join(s.tmp, "__loader.tmp")):
        problems.append("the lock file was left behind")
    print("\nFiles of the demo: %s" % out)
    return problems


if __name__ == "__main__":
    main()
