#!/usr/bin/env python3
"""The demo's steps, run by scripts/demo.sh inside its own Wine bench.

Each step is a function taking the output directory and returning nothing;
it prints what it saw. Add a step by writing a function and listing it in
STEPS. A step that fails is reported and the next one runs.
"""

import os
import shutil
import sys
import time
import traceback

import winebench


def describe_run(result):
    """Prints the windows, boxes and the end of one run."""
    shown = set()
    for e in result.events:
        if e["event"] == "window":
            key = (e["hwnd"], e["visible"], tuple(e["rect"]))
            if key in shown:
                continue
            shown.add(key)
            owner = " owned by %s (%s)" % (e["owner_class"], "visible" if e["owner_visible"] else "hidden") \
                if e["owner_class"] else ""
            print("  %6d ms  window %-14s %-8s rect %s client %s caption %r%s" % (
                e["t"], e["class"], "visible" if e["visible"] else "hidden", e["rect"], e["client"],
                e["caption"], owner))
        elif e["event"] == "msgbox":
            print("  %6d ms  message box %r (%s icon, buttons %s, owner %s %s): %r" % (
                e["t"], e["caption"], e["icon"], e["buttons"], e["owner_class"],
                "visible" if e["owner_visible"] else "hidden", e["text"]))
        elif e["event"] == "destroyed":
            print("  %6d ms  window %s destroyed" % (e["t"], e["class"]))
        elif e["event"] in ("held", "released", "timeout"):
            print("  %6d ms  %s %s" % (e["t"], e["event"], e.get("path", e.get("paths", ""))))
    print("  exit code %s%s" % (result.exit_code, " (killed at the timeout)" if result.timed_out else ""))


def step_splash(out):
    """Starts the bootstrap as a user would, from a folder of its own, and
    keeps a picture of its splash window and of every message box."""
    print("== The bootstrap started with no payload beside it")
    run_dir = os.path.join(out, "run")
    temp = os.path.join(out, "temp")
    for d in (run_dir, temp):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    exe = winebench.copy_program(winebench.bin_path("bootstrap.exe"), run_dir, "bootstrap.exe")
    pictures = []
    boxes = []

    def watch(event):
        if event["event"] == "window" and event["class"] == "SetupWClass" and event["visible"] \
                and not any(p.endswith("splash.png") for p in pictures):
            time.sleep(0.15)  # let it paint
            pictures.append(winebench.screenshot(os.path.join(out, "splash.png"), event["rect"]))
        elif event["event"] == "msgbox":
            boxes.append(event)
            box = [e for e in seen if e["event"] == "window" and e["hwnd"] == event["hwnd"]]
            if box:
                time.sleep(0.15)
                pictures.append(winebench.screenshot(os.path.join(out, "box-%d.png" % len(boxes)), box[-1]["rect"]))
        seen.append(event)

    seen = []
    result = winebench.run(exe, cwd=run_dir, version="win95", timeout=60, press_delay=1.0, on_event=watch,
                           env={"TMP": winebench.win_path(temp), "TEMP": winebench.win_path(temp)})
    describe_run(result)
    if not result.windows("SetupWClass"):
        print("  no splash window was seen")
    left = sorted(os.listdir(temp))
    print("  left in the temporary directory: %s" % (", ".join(left) if left else "nothing"))
    for p in pictures:
        print("  picture: %s" % p)


STEPS = [step_splash]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(winebench.BUILD, "..", "demo")
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    failed = 0
    for step in STEPS:
        try:
            step(out)
        except Exception:
            failed += 1
            print("  step %s failed:" % step.__name__)
            traceback.print_exc(file=sys.stdout)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
