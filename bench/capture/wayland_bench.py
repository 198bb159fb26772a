"""The Wayland rows of run-capture-bench: in a real Wayland session (headless
sway, XWayland; tests/e2e/wayland.py, which installs the program into the
session's folder), `grabstow --capture` (the screen through sway's copy
protocol) against grim in the same format, both as sway's Print binding
(rebound between presses, key typed with wtype) and as a command run
directly: to the file closed, with each one's CPU time. Once with the
session's folders on disk, once on a tmpfs (BMP only).

The KDE row (kde_section): in a KDE Plasma session (headless KWin, which
finds the installed program's desktop entry, so that its own screenshot
interface answers the program), `grabstow --capture` against spectacle
(`spectacle -b -n -f -o FILE`) and the portal's round trip, interleaved:
command started to file closed."""

import glob
import os
import resource
import shlex
import statistics
import tempfile
import time

import controls
from benchorder import rotated
import e2elib
import images
import test_kde
import wayland

WAYLAND_SIZES = [tuple(int(v) for v in s.split("x")) for s in os.environ.get(
    "CAPTURE_BENCH_WAYLAND_SIZES", "1280x800,1920x1080").split(",")]

# grim in the same format: for BMP its uncompressed PPM; for JPEG, since
# Debian 12's grim is built without JPEG, its PPM compressed by cjpeg at
# quality 75 (the libjpeg default DCT; ours is the fast one).
GRIM = {"JPG": "grim -t ppm - | cjpeg -quality 75 -outfile {dir}/grim.jpg",
        "BMP": "grim -t ppm {dir}/grim.ppm"}


# The portal's non-interactive screenshot, asked from the command line.
PORTAL_CALL = ["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
               "--object-path", "/org/freedesktop/portal/desktop", "--method",
               "org.freedesktop.portal.Screenshot.Screenshot", "", "{'interactive': <false>}"]


def start_on_photo(session, width, height):
    """A photo as the session's background, then the program started in the
    session (the caller stops it)."""
    picture = os.path.join(session.work, "photo.png")
    images.photo(picture, width, height)
    os.chmod(picture, 0o644)
    session.xwayland.spawn(["swaybg", "-i", picture, "-m", "fill"])
    time.sleep(1)  # the picture drawn
    return wayland.Program(session)


BMP_ROUNDS = int(os.environ.get("CAPTURE_BENCH_WAYLAND_BMP_ROUNDS", "31"))


def thread_cpu_seconds(pid):
    """CPU time of the process's running threads, summed (the kernel's
    nanosecond count)."""
    total = 0.0
    for sched in glob.glob("/proc/%d/task/*/sched" % pid):
        try:
            with open(sched) as f:
                for line in f:
                    if line.startswith("se.sum_exec_runtime"):
                        total += float(line.split(":")[1]) / 1e3
        except OSError:
            pass
    return total


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def clear_folder(folder):
    for f in os.listdir(folder):
        os.remove(os.path.join(folder, f))


class SwayContender:
    """One way to capture on sway: Print typed to sway, bound to the command
    (key), or the command run as a process of its own (cmd); key or command
    to the file closed. cmd rows also count the CPU time of the command's
    process and of the resident program, all threads."""

    def __init__(self, name, session, command, folder, how, resident=None):
        self.name, self.session, self.command, self.folder = name, session, command, folder
        self.how, self.resident = how, resident

    def capture(self, Watcher):
        s = self.session
        if self.how == "key":
            s.check(["swaymsg", "bindsym Print exec " + self.command])
        watcher = Watcher(self.folder)
        try:
            time.sleep(0.3)
            cpu = children_cpu_seconds()
            resident = thread_cpu_seconds(self.resident) if self.resident else 0.0
            start = time.monotonic()
            if self.how == "key":
                s.wtype_key("Print")
            else:
                s.check(["sh", "-c", self.command], cwd=self.folder)
            end = watcher.wait(lambda f: True, start, 0.05)
            used = children_cpu_seconds() - cpu
            if self.resident:
                used += thread_cpu_seconds(self.resident) - resident
        finally:
            watcher.close()
        clear_folder(self.folder)
        return end - start, used


def stats_line(values):
    return statistics.mean(values) * 1e3, statistics.median(values) * 1e3


def sway_rows(width, height, where, build, reps, Watcher):
    """One sway session (its folders on `where`'s file system): for each file
    type a fresh program, its first capture, then interleaved rounds."""
    old = tempfile.tempdir
    if where == "tmpfs":
        tempfile.tempdir = "/dev/shm"
    try:
        session = wayland.SwaySession(width, height, bindings={"Print": "true"}, build_dir=build)
    finally:
        tempfile.tempdir = old
    program = shlex.quote(session.program)
    rows = []
    try:
        picture = os.path.join(session.work, "photo.png")
        images.photo(picture, width, height)
        os.chmod(picture, 0o644)
        session.xwayland.spawn(["swaybg", "-i", picture, "-m", "fill"])
        time.sleep(1)
        out = session.own_dir("grim")
        app = wayland.Program(session)
        try:
            app.wait_started()
            pid = session.pids_of("grabstow-resident")[0]
            ours_cmd = program + " --capture"
            first = None
            for ext in (("BMP", "JPG") if where == "disk" else ("BMP",)):
                controls.choose_destination(session.xwayland,
                                            controls.BMP if ext == "BMP" else controls.JPEG)
                grim = GRIM[ext].format(dir=out)
                if first is None:  # the program's first capture since its start
                    first = SwayContender("first", session, ours_cmd, app.workdir,
                                          "key").capture(Watcher)[0]
                contenders = [
                    SwayContender("key ours", session, ours_cmd, app.workdir, "key"),
                    SwayContender("key grim", session, grim, out, "key"),
                    SwayContender("cmd ours", session, ours_cmd, app.workdir, "cmd", pid),
                    SwayContender("cmd grim", session, grim, out, "cmd"),
                ]
                times = {c.name: [] for c in contenders}
                cpu = {c.name: [] for c in contenders}
                rounds = BMP_ROUNDS if ext == "BMP" else reps
                for round_ in range(rounds + 1):
                    for c in rotated(contenders, round_):
                        wall, used = c.capture(Watcher)
                        if round_ > 0:
                            times[c.name].append(wall)
                            cpu[c.name].append(used)
                rows.append((ext, where, first if ext == "BMP" else None, times, cpu, rounds))
        finally:
            app.stop()
    finally:
        session.close()
    return rows


def wayland_section(tools, tmp, reps, Watcher, median_ms):
    print()
    print("sway (headless, its copy protocol): ours (grabstow --capture, resident on its own "
          "Wayland connection) against grim; key: Print typed with wtype to sway's binding, "
          "cmd: the command run; to the file closed, ms; BMP rows %d interleaved rounds, JPEG "
          "%d; mean / median and the median of per-round ratios; CPU ms per capture, all "
          "threads (cmd rows: the command's process, plus the resident's for ours)"
          % (BMP_ROUNDS, reps))
    print("%-10s %-4s %-5s %-3s %7s | %7s %7s %7s %7s | %6s %6s | %6s %6s %5s" % (
        "size", "type", "fs", "how", "first", "ours", "ours~", "grim", "grim~", "ratio~",
        "r(mn)", "cpuO", "cpuG", "cpu r"))
    build = os.path.dirname(os.path.dirname(os.path.abspath(tools["grabstow"])))
    for width, height in WAYLAND_SIZES:
        for where in ("disk", "tmpfs"):
            for ext, fs, first, times, cpu, rounds in sway_rows(width, height, where, build,
                                                                 reps, Watcher):
                for how in ("key", "cmd"):
                    ours, grim = times[how + " ours"], times[how + " grim"]
                    per_round = statistics.median(a / b for a, b in zip(ours, grim))
                    om, omed = stats_line(ours)
                    gm, gmed = stats_line(grim)
                    cpu_o = statistics.median(cpu[how + " ours"]) * 1e3
                    cpu_g = statistics.median(cpu[how + " grim"]) * 1e3
                    cpu_cells = ("%6.2f %6.2f %5.2f" % (cpu_o, cpu_g, cpu_o / cpu_g)
                                 if how == "cmd" else "%6s %6s %5s" % ("-", "-", "-"))
                    print("%-10s %-4s %-5s %-3s %7s | %7.1f %7.1f %7.1f %7.1f | %6.2f %6.2f | %s"
                          % ("%dx%d" % (width, height), ext, fs, how,
                             "%.1f" % (first * 1e3) if how == "key" and first else "", om, omed, gm,
                             gmed, per_round, om / gm, cpu_cells))
    print("(grim: BMP rows `%s`, JPEG rows `%s` (Debian 12's grim is built without JPEG); "
          "first: the program's first capture after its start, by the key; ~: median)"
          % (GRIM["BMP"], GRIM["JPG"]))


def kde_section(tools, tmp, reps, Watcher, median_ms):
    print()
    print("KDE Plasma (KWin headless, its own screenshot interface): command started to file "
          "closed, ms, medians of %d interleaved rounds" % reps)
    print("%-10s %-4s %10s %10s %6s | %8s %6s" % (
        "size", "type", "grabstow", "spectacle", "ratio", "portal", "ratio"))
    build = os.path.dirname(os.path.dirname(os.path.abspath(tools["grabstow"])))
    keys = os.path.join(build, "tests", "e2e", "kwin_keys")
    if not os.path.exists(keys):
        print("(skipped: %s is not built; build with tests to measure KDE)" % keys)
        return
    for width, height in WAYLAND_SIZES:
        session = wayland.KdeSession(width, height, prepare_home=test_kde.readme_lines,
                                     kwin_finds_program=True, build_dir=build)
        try:
            app = start_on_photo(session, width, height)
            try:
                app.wait_started()
                out = session.own_dir("spectacle")
                pictures = os.path.join(session.home, "Pictures")
                for ext, destination in (("JPG", controls.JPEG), ("BMP", controls.BMP)):
                    controls.choose_destination(session.xwayland, destination)
                    commands = {
                        "grabstow": ([session.program, "--capture"], app.workdir),
                        "spectacle": (["spectacle", "-b", "-n", "-f", "-o",
                                       os.path.join(out, "spectacle.png")], out),
                        "portal": (PORTAL_CALL, pictures),
                    }
                    times = {name: [] for name in commands}
                    for round_ in range(reps + 1):
                        for name, (args, folder) in commands.items():
                            watcher = Watcher(folder)
                            try:
                                start = time.monotonic()
                                proc = session.popen(args, cwd=app.workdir, env=app.env)
                                try:
                                    end = watcher.wait(lambda f: True, start, 0.05, timeout=30)
                                except RuntimeError:
                                    raise RuntimeError("%s wrote no file:\n%s" % (
                                        name, app.report()))
                                proc.wait(timeout=60)
                            finally:
                                watcher.close()
                            for f in os.listdir(folder):
                                os.remove(os.path.join(folder, f))
                            if round_ > 0:  # the first wakes each up
                                times[name].append(end - start)
                            time.sleep(1.1)  # the portal names its files by the second
                    ours = median_ms(times["grabstow"])
                    spectacle = median_ms(times["spectacle"])
                    portal = median_ms(times["portal"])
                    print("%-10s %-4s %10.1f %10.1f %6.3f | %8.1f %6.3f" % (
                        "%dx%d" % (width, height), ext, ours, spectacle, ours / spectacle,
                        portal, ours / portal))
            finally:
                app.stop()
        finally:
            session.close()
    print("(the goal is a ratio under 0.1 against spectacle; the portal's round trip alone is"
          " what the program would pay without KWin's own interface, before its decode)")
