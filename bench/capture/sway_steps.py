#!/usr/bin/env python3
"""Where a warm capture's time goes on sway, step by step: `grabstow
--capture` and `grim -t ppm FILE` taking turns in one headless sway session
(tests/e2e/wayland.py), BMP at the size given (default 1920x1080), while
`perf trace -T -a` records a few system calls. Only those are traced, so
the rest runs at full speed: the command's exec, its connect to the X
server and its exit; the resident's reader thread waking its main thread;
the Wayland requests and sway's answers (sendmsg on either side); the save's
first directory read and its rename; grim's connect, requests, file open and
exit. Prints each step's median and range over the captures.

Needs root (perf trace -a) and the build tree as its argument:
    bench/capture/sway_steps.py build-bench [WIDTHxHEIGHT] [CAPTURES]
Take the desktop lock around it (a sway session runs)."""

import collections
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

import controls  # noqa: E402
import images  # noqa: E402
import wayland  # noqa: E402

EVENTS = "execve,exit_group,connect,sendmsg,write,getdents64,flock,rename,memfd_create,openat"
LINE = re.compile(r"^\s*([\d.]+) \(\s*([\d.]*)\s*(?:ms)?\): (\S+)/(\d+) (.*)$")


def record(build, width, height, captures, trace_path):
    """Runs the captures under perf trace: (resident pid, sway pid, start
    times in ms of the clock perf uses)."""
    session = wayland.SwaySession(width, height, bindings={"Print": "true"}, build_dir=build)
    try:
        picture = os.path.join(session.work, "photo.png")
        images.photo(picture, width, height)
        os.chmod(picture, 0o644)
        session.xwayland.spawn(["swaybg", "-i", picture, "-m", "fill"])
        time.sleep(1)
        app = wayland.Program(session)
        try:
            app.wait_started()
            controls.choose_destination(session.xwayland, controls.BMP)
            resident = session.pids_of("grabstow-resident")[0]
            sway = session.pids_of("sway")[0]
            out = session.own_dir("grim")
            # Two captures first: from the third on, both of the program's
            # buffers are made.
            for _ in range(2):
                session.check([session.program, "--capture"], cwd=app.workdir, env=app.env)
            perf = subprocess.Popen(["perf", "trace", "-T", "-a", "-o", trace_path, "-e", EVENTS],
                                    stderr=subprocess.DEVNULL)
            time.sleep(2)  # perf attached
            for _ in range(captures):
                for args, folder in (([session.program, "--capture"], app.workdir),
                                     (["grim", "-t", "ppm", os.path.join(out, "g.ppm")], out)):
                    time.sleep(0.3)
                    session.check(args, cwd=folder, env=app.env)
                    for name in os.listdir(folder):
                        os.remove(os.path.join(folder, name))
            time.sleep(0.5)
            perf.send_signal(signal.SIGINT)
            perf.wait()
        finally:
            app.stop()
    finally:
        session.close()
    return resident, sway


def parse(trace_path):
    calls = []
    with open(trace_path, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if m:
                calls.append((float(m.group(1)), float(m.group(2) or 0), m.group(3),
                              int(m.group(4)), m.group(5)))
    calls.sort(key=lambda c: c[0])
    return calls


def call(c, name):
    """Whether the traced line c is the system call name (a call that others
    interrupted is printed twice: begun, then continued)."""
    return c[4].startswith(name + "(") or ("[continued]: " + name + "(") in c[4]


def steps(calls, resident, sway):
    """Per process of ours or grim's: its steps as (name, ms)."""
    # The resident's threads: named after it or Qt's reader, numbered near it.
    ours = {c[3] for c in calls if c[2].startswith(("grabstow-resi", "QXcb"))
            and resident <= c[3] <= resident + 200}
    ours.add(resident)
    runs = collections.OrderedDict()
    for t, dur, comm, tid, rest in calls:
        c = (t, dur, comm, tid, rest)
        if comm in ("grabstow", "grim") and call(c, "execve") and rest.endswith("= 0"):
            runs.setdefault(tid, [comm, t + dur, None])
        elif comm in ("grabstow", "grim") and call(c, "exit_group") and tid in runs:
            runs[tid][2] = t

    def first(test, after, before):
        return next((c for c in calls if after <= c[0] <= before and test(c)), None)

    table = collections.defaultdict(list)
    for tid, (comm, start, end) in runs.items():
        if end is None:
            continue
        connect = first(lambda c: c[3] == tid and call(c, "connect"), start, end)
        if connect is None:
            continue
        if comm == "grabstow":
            woken = first(lambda c: c[3] in ours and c[2].startswith("QXcb")
                          and call(c, "write"), connect[0], end)
            if woken is None:
                continue  # another display's command
            ask = first(lambda c: c[3] in ours and call(c, "sendmsg"), woken[0], end)
            offer = first(lambda c: c[3] == sway and call(c, "sendmsg"), ask[0], end)
            copy = first(lambda c: c[3] in ours and call(c, "sendmsg"), offer[0], end)
            ready = first(lambda c: c[3] == sway and call(c, "sendmsg"), copy[0], end)
            scan = first(lambda c: c[3] in ours and call(c, "getdents64"), ready[0], end)
            rename = first(lambda c: c[3] in ours and call(c, "rename"), ready[0], end)
            done = rename[0] + rename[1]
            table[comm].append([
                ("exec until the X connection", connect[0] - start),
                ("X11 lookup and the request's trip", woken[0] - connect[0]),
                ("resident until it asks for the copy", ask[0] - woken[0]),
                ("sway announces the buffer", offer[0] - ask[0]),
                ("resident hands over a buffer", copy[0] - offer[0]),
                ("sway copies, ready", ready[0] - copy[0]),
                ("ready until the save", scan[0] - ready[0]),
                ("the save (folder read .. rename)", done - scan[0]),
                ("the answer until the command's end", end - done),
                ("all", end - start)])
        else:
            own = [c for c in calls if start <= c[0] <= end and c[3] == tid]
            opened = [c for c in own if call(c, "openat")][-1]
            ready = [c for c in calls if start <= c[0] < opened[0] and c[3] == sway
                     and call(c, "sendmsg")][-1]
            ask = [c for c in own if c[0] < ready[0] and call(c, "sendmsg")][-1]
            table[comm].append([
                ("exec until the Wayland connection", connect[0] - start),
                ("connected until it asks for the copy", ask[0] - connect[0]),
                ("sway copies, ready", ready[0] - ask[0]),
                ("ready until the file is opened", opened[0] - ready[0]),
                ("the file written, exit", end - opened[0]),
                ("all", end - start)])
    return table


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    width, height = (int(v) for v in (sys.argv[2] if len(sys.argv) > 2 else "1920x1080").split("x"))
    captures = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    with tempfile.TemporaryDirectory(prefix="sway-steps-") as tmp:
        trace_path = os.path.join(tmp, "trace.txt")
        resident, sway = record(build, width, height, captures, trace_path)
        table = steps(parse(trace_path), resident, sway)
    print("%dx%d BMP, warm captures taking turns with grim; ms, median (min-max)" % (width, height))
    for comm in ("grabstow", "grim"):
        rows = table.get(comm, [])
        print("%s --capture, %d captures" % (comm, len(rows)) if comm == "grabstow"
              else "grim -t ppm, %d captures" % len(rows))
        for i, (name, _) in enumerate(rows[0] if rows else []):
            values = [r[i][1] for r in rows]
            print("  %-40s %6.2f (%.2f-%.2f)" % (name, statistics.median(values), min(values),
                                                 max(values)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
