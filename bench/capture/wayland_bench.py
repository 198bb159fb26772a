"""The Wayland row of run-capture-bench: in a real Wayland session (headless
sway, XWayland, PipeWire, the screenshot portal; tests/e2e/wayland.py, which
installs the program into the session's folder), Print typed with wtype to
sway, which runs the binding: `grabstow --capture` (the
screen through the portal) against grim bound to the same key, rebound
between presses; key to file closed. Then where the program's time goes: the
portal's round trip (request to its PNG written), the PNG decode, and the
rest (the request's hand-over and our save).

The KDE row (kde_section): in a KDE Plasma session (headless KWin, which
finds the installed program's desktop entry, so that its own screenshot
interface answers the program), `grabstow --capture` against spectacle
(`spectacle -b -n -f -o FILE`) and the portal's round trip, interleaved:
command started to file closed."""

import os
import shlex
import subprocess
import time

import controls
import e2elib
import images
import test_kde
import wayland

WAYLAND_SIZES = [tuple(int(v) for v in s.split("x")) for s in os.environ.get(
    "CAPTURE_BENCH_WAYLAND_SIZES", "1280x800,1920x1080").split(",")]

# grim as a user binds it (`grim FILE`, a PNG; Debian's grim has no JPEG),
# and for BMP its uncompressed format.
GRIM = {"JPG": "grim {dir}/grim.png", "BMP": "grim -t ppm {dir}/grim.ppm"}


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


def portal_round_trip(session, watcher):
    """ms from the Screenshot call to the portal's file closed."""
    start = time.monotonic()
    session.check(PORTAL_CALL)
    end = watcher.wait(lambda name: name == "out.png", start, 0.05)
    return (end - start) * 1000


def wayland_section(tools, tmp, reps, Watcher, median_ms):
    print()
    print("Wayland (sway headless, the screenshot portal): Print typed with wtype to file "
          "closed, ms, medians of %d interleaved presses" % reps)
    print("%-10s %-4s %10s %8s %6s | %8s %8s %8s" % (
        "size", "type", "grabstow", "grim", "ratio", "portal", "decode", "rest"))
    decoder = tools.get("png_decode")
    for width, height in WAYLAND_SIZES:
        build = os.path.dirname(os.path.dirname(os.path.abspath(tools["grabstow"])))
        session = wayland.SwaySession(width, height, bindings={"Print": "grabstow --capture"},
                                      build_dir=build)
        program = shlex.quote(session.program)
        try:
            app = start_on_photo(session, width, height)
            try:
                app.wait_started()
                out = session.own_dir("grim")
                for ext, destination in (("JPG", controls.JPEG), ("BMP", controls.BMP)):
                    controls.choose_destination(session.xwayland, destination)
                    times = {"grabstow": [], "grim": []}
                    commands = {"grabstow": program + " --capture",
                                "grim": GRIM[ext].format(dir=out)}
                    folders = {"grabstow": app.workdir, "grim": out}
                    for round_ in range(reps + 1):
                        for name in ("grabstow", "grim"):
                            session.check(["swaymsg", "bindsym Print exec " + commands[name]])
                            watcher = Watcher(folders[name])
                            try:
                                time.sleep(0.3)
                                start = time.monotonic()
                                session.wtype_key("Print")
                                end = watcher.wait(lambda f: True, start, 0.05)
                            finally:
                                watcher.close()
                            for f in os.listdir(folders[name]):
                                os.remove(os.path.join(folders[name], f))
                            if round_ > 0:  # the first wakes the portal up
                                times[name].append(end - start)
                    ours, theirs = median_ms(times["grabstow"]), median_ms(times["grim"])
                    watcher = Watcher("/tmp")
                    try:
                        portal = statistics_median([portal_round_trip(session, watcher)
                                                    for _ in range(reps)])
                    finally:
                        watcher.close()
                    decode = float("nan")
                    if decoder:
                        png = os.path.join(session.work, "output.png")
                        session.grim(png)
                        decode = float(subprocess.run([decoder, png, str(reps)], check=True,
                                                      capture_output=True).stdout)
                    print("%-10s %-4s %10.1f %8.1f %6.2f | %8.1f %8.1f %8.1f" % (
                        "%dx%d" % (width, height), ext, ours, theirs, ours / theirs, portal,
                        decode, ours - portal - decode))
            finally:
                app.stop()
        finally:
            session.close()
    print("(grim writes what it grabs; the program asks the portal, which runs grim into a PNG"
          " file, then decodes that PNG and saves: the portal and the decode are the price of"
          " the session, the rest is the request and our save)")


def statistics_median(values):
    values = sorted(values)
    return values[len(values) // 2]


def kde_section(tools, tmp, reps, Watcher, median_ms):
    print()
    print("KDE Plasma (KWin headless, its own screenshot interface): command started to file "
          "closed, ms, medians of %d interleaved rounds" % reps)
    print("%-10s %-4s %10s %10s %6s | %8s %6s" % (
        "size", "type", "grabstow", "spectacle", "ratio", "portal", "ratio"))
    build = os.path.dirname(os.path.dirname(os.path.abspath(tools["grabstow"])))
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
