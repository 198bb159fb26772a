"""The program in a real Wayland session: headless sway with XWayland,
PipeWire and the desktop's screenshot portal (see wayland.py), with the
README's sway binding lines in its configuration as written. A photo-like picture fills the output (swaybg, a Wayland
client, which the X server does not see), so only the compositor (its copy
protocol) or the portal can give the program the right image; grim's capture
of the same output is what the program must save.

sway offers its copy protocol to every client, so the portal's tests start
the program where its own Wayland connection finds no compositor
(WAYLAND_DISPLAY names no socket): it then asks the portal, as on a
compositor without the protocol.

Under sway the program is XWayland's client and ends with sway;
CompositorBesideTest runs it on an Xvfb of its own beside a bare headless
sway, which it outlives: sway ended, stopped, and started again."""

import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
import controls  # noqa: E402
import images  # noqa: E402
import wayland  # noqa: E402


PORTAL_ONLY = {"WAYLAND_DISPLAY": "no-compositor-here"}


def readme_bindings():
    """The README's sway lines: key to command."""
    bindings = {}
    for line in wayland.readme_block("**sway**").splitlines():
        key, command = re.fullmatch(r"bindsym (\S+) exec (.+)", line).groups()
        bindings[key] = command
    return bindings


def still_image(grab, what):
    """grab()'s image once the picture is on the output: two images in a row
    that agree and show more than one colour."""
    last = [None]

    def settled():
        image = grab()
        same = image == last[0] and len(set(image[2][:3 * 4000:3])) > 10
        last[0] = image
        return image if same else None
    return e2elib.wait_for(settled, timeout=60, interval=0.2, what=what)


class WaylandTest(wayland.SessionTest, unittest.TestCase):
    width, height = 1280, 800

    def setUp(self):
        picture = self.use_session(wayland.SwaySession(self.width, self.height,
                                                       bindings=readme_bindings()))
        self.session.xwayland.spawn(["swaybg", "-i", picture, "-m", "fill"])
        self.screen = self.still_screen()

    def start(self, env=None):
        """The program asking the portal (see above)."""
        return super().start(env=dict(PORTAL_ONLY, **(env or {})))

    def start_direct(self, env=None):
        """The program with its own connection to sway."""
        return super().start(env=env)

    def offered(self):
        """The interfaces of the compositor's globals."""
        return set(re.findall(r"interface: '(\w+)'", self.session.check(["wayland-info"]).decode()))

    def grim(self, name="grim.png"):
        path = os.path.join(self.session.work, name)
        self.session.grim(path)
        return images.to_ppm(self.session.xwayland, path)

    def still_screen(self):
        """grim's image of the output once the picture is on it: two captures
        in a row that agree and show more than one colour."""
        return still_image(self.grim, "the picture on the output")

    def assert_screen(self, rgb, what):
        self.assertEqual(images.mismatches(rgb, self.screen[2], 24), [], what + " differs from grim's")

    def wait_clean(self):
        """Until the output shows the picture alone again (the compositor may
        not have drawn a closed window's place yet)."""
        e2elib.wait_for(lambda: self.grim() == self.screen, timeout=30, interval=0.1,
                        what="the picture alone on the output")

    def capture(self):
        """Print Screen typed to the compositor: sway's binding runs the
        request."""
        self.wait_clean()
        self.session.wtype_key("Print")

    def test_print_screen_straight_from_the_compositor(self):
        s = self.session
        x = s.xwayland
        app = self.start_direct()
        controls.choose_destination(x, controls.BMP)
        grim_ppm = os.path.join(s.work, "grim.ppm")
        self.wait_clean()
        s.check(["grim", "-t", "ppm", grim_ppm])
        with open(grim_ppm, "rb") as f:
            expected = images.read_ppm(f.read())

        # No portal is asked: its file would be written.
        self.session.wtype_key("Print")
        images.wait_file(app.path("Screen00.BMP"), images.bmp_complete(self.width, self.height, 24))
        width, height, bits, rgb = images.bmp_rgb(app.path("Screen00.BMP"))
        self.assertEqual((width, height, bits), (self.width, self.height, 24))
        self.assertTrue(rgb == expected[2], "Screen00.BMP differs from grim's PPM")
        self.assertFalse(os.path.exists(wayland.PORTAL_FILE))
        # One press, one file: requests are handled in order, so once the
        # panel is up whatever the press was going to capture is written.
        self.assertEqual(app.command("--panel")[0], 0)
        x.wait_window(classname=controls.PANEL)
        x.key("Escape")
        x.wait_gone(classname=controls.PANEL)
        self.assertEqual(app.files(), ["Screen00.BMP"])

        # The active window asked for (to the clipboard): sway 1.7 names no
        # window to copy, so the whole screen, which a Wayland client pastes.
        self.assertEqual(app.command("--capture-window")[0], 0)
        png = os.path.join(s.work, "pasted.png")
        with open(png, "wb") as f:
            f.write(s.check(["wl-paste", "-t", "image/png"]))
        self.assertTrue(images.to_ppm(x, png) == expected, "the clipboard differs from grim's")

        # The JPEG is cjpeg's of the same pixels.
        controls.choose_destination(x, controls.JPEG)
        self.wait_clean()
        self.assertEqual(app.command("--capture")[0], 0)
        oracle = subprocess.run(["cjpeg", "-quality", "75", "-dct", "fast", grim_ppm],
                                capture_output=True, check=True).stdout
        with open(app.path("Screen01.JPG"), "rb") as f:
            self.assertEqual(f.read(), oracle, "JPEG differs from cjpeg -quality 75 -dct fast")
        self.assertEqual(app.files(), ["Screen00.BMP", "Screen01.JPG"])
        self.assertEqual(app.command("--quit")[0], 0)
        self.assertEqual(app.wait_exit(), 0)

    def test_the_active_window_where_the_compositor_copies_toplevels(self):
        """--capture-window takes the active window where the compositor
        offers the ext toplevel source beside its toplevel lists (sway
        1.12), else the whole screen (sway 1.7 and 1.10). The protocol the
        program copies through is seen in its Wayland log: the ext one
        wherever it is offered."""
        s = self.session
        offered = self.offered()
        ext = "ext_image_copy_capture_manager_v1" in offered
        toplevels = ext and {"ext_foreign_toplevel_image_capture_source_manager_v1",
                             "ext_foreign_toplevel_list_v1",
                             "zwlr_foreign_toplevel_manager_v1"} <= offered
        app = self.start_direct(env={"WAYLAND_DEBUG": "client"})
        # No window yet: the whole screen, whichever protocol copies it.
        self.wait_clean()
        self.assertEqual(app.command("--capture-window")[0], 0)
        png = os.path.join(s.work, "screen.png")
        with open(png, "wb") as f:
            f.write(s.check(["wl-paste", "-t", "image/png"]))
        self.assertTrue(images.to_ppm(s.xwayland, png) == self.screen,
                        "the clipboard differs from grim's image of the screen")

        # A still window of its own picture, floating without a border.
        picture = os.path.join(s.work, "window.png")
        images.photo(picture, 320, 200, seed=11)
        os.chmod(picture, 0o644)
        s.xwayland.spawn(["display", "-title", "still-window", picture])

        def placed():
            result = s.run(["swaymsg", '[title="still-window"] floating enable, border none, '
                            "move position 100 80, focus"])
            if result.returncode != 0:
                return None
            tree = json.loads(s.check(["swaymsg", "-t", "get_tree"]))
            nodes = [tree]
            while nodes:
                node = nodes.pop()
                if node.get("name") == "still-window" and node.get("focused"):
                    r = node["rect"]
                    if (r["x"], r["y"]) == (100, 80):
                        return "%d,%d %dx%d" % (r["x"], r["y"], r["width"], r["height"])
                nodes += node.get("nodes", []) + node.get("floating_nodes", [])
            return None
        geometry = e2elib.wait_for(placed, timeout=30, interval=0.2, what="the window in place")
        last = [None]

        def still():
            path = os.path.join(s.work, "window.ppm")
            s.check(["grim", "-t", "ppm"] + ([] if not toplevels else ["-g", geometry]) + [path])
            with open(path, "rb") as f:
                image = images.read_ppm(f.read())
            same = image == last[0]
            last[0] = image
            return image if same else None
        expected = e2elib.wait_for(still, timeout=30, interval=0.2, what="the window drawn")

        self.assertEqual(app.command("--capture-window")[0], 0)
        png = os.path.join(s.work, "pasted.png")
        with open(png, "wb") as f:
            f.write(s.check(["wl-paste", "-t", "image/png"]))
        what = "the window" if toplevels else "the screen"
        self.assertTrue(images.to_ppm(s.xwayland, png) == expected,
                        "the clipboard differs from grim's image of " + what)
        said = app.said()
        self.assertEqual(".create_session(" in said, ext, said[-2000:])
        self.assertEqual(".capture_output(" in said, not ext, said[-2000:])
        self.assertEqual(app.command("--quit")[0], 0)
        self.assertEqual(app.wait_exit(), 0)

    def test_print_screen_through_the_portal(self):
        s = self.session
        x = s.xwayland
        app = self.start()
        controls.choose_destination(x, controls.BMP)

        self.capture()
        images.wait_file(app.path("Screen00.BMP"), images.bmp_complete(self.width, self.height, 24))
        width, height, bits, rgb = images.bmp_rgb(app.path("Screen00.BMP"))
        self.assertEqual((width, height, bits), (self.width, self.height, 24))
        self.assert_screen(rgb, "Screen00.BMP")
        # The portal's file was made for this request: it is gone.
        self.assertFalse(os.path.exists(wayland.PORTAL_FILE))

        # A Wayland client pastes the capture.
        png = os.path.join(s.work, "pasted.png")
        with open(png, "wb") as f:
            f.write(s.check(["wl-paste", "-t", "image/png"]))
        pasted = images.to_ppm(x, png)
        self.assertEqual(pasted[:2], (self.width, self.height))
        self.assert_screen(pasted[2], "the clipboard")

        controls.choose_destination(x, controls.JPEG)
        self.capture()
        images.wait_file(app.path("Screen01.JPG"), images.jpeg_complete)
        oracle = subprocess.run(["cjpeg", "-quality", "75", "-dct", "fast",
                                 app.path("Screen00.BMP")], capture_output=True, check=True).stdout
        with open(app.path("Screen01.JPG"), "rb") as f:
            self.assertEqual(f.read(), oracle, "JPEG differs from cjpeg -quality 75 -dct fast")

        # A portal that cannot write its file refuses: the error box says so,
        # nothing is written and the name stays.
        with open(wayland.PORTAL_FILE, "wb"):
            pass
        os.chmod(wayland.PORTAL_FILE, 0o444)
        self.capture()
        self.assertEqual(controls.error_box(x), "The desktop refused the screenshot")
        self.assertEqual(app.files(), ["Screen00.BMP", "Screen01.JPG"])
        os.remove(wayland.PORTAL_FILE)
        self.capture()
        images.wait_file(app.path("Screen02.JPG"), images.jpeg_complete)

        # The portal's file is a link to another file of the user's: the
        # portal writes through it and the capture is taken, but neither the
        # link nor the file it names is removed.
        kept = os.path.join(s.work, "kept.png")
        s.check(["ln", "-s", kept, wayland.PORTAL_FILE])
        self.capture()
        images.wait_file(app.path("Screen03.JPG"), images.jpeg_complete)
        self.assertTrue(os.path.islink(wayland.PORTAL_FILE))
        self.assertTrue(os.path.isfile(kept))
        os.remove(wayland.PORTAL_FILE)
        # sway's own portal binds no keys: the bindings are the way, and
        # the program says nothing of keys, or (where the GNOME backend that
        # the session's access backend brings along has GlobalShortcuts,
        # Debian 13 on) once that they were not bound.
        said = app.said()
        if said:
            self.assertEqual(said.count("\n"), 1, said)
            self.assertTrue(said.startswith("grabstow: the desktop did not bind the program's keys"),
                            said)

        # Pause, typed to the compositor, opens the panel on XWayland.
        s.wtype_key("Pause")
        panel_window = x.wait_window(classname=controls.PANEL)
        self.assertEqual(x.window_class(panel_window).split(",")[-1].strip(), '"TBtnBottomDlg"')
        x.key("Escape")
        x.wait_gone(classname=controls.PANEL)
        self.assertEqual(app.command("--quit")[0], 0)
        self.assertEqual(app.wait_exit(), 0)

    def test_one_press_reaching_both_ways_captures_once(self):
        # The hook sees Print Screen go down (an X11 window has the focus)
        # and the desktop's binding sends its request meanwhile.
        x = self.session.xwayland
        app = self.start()
        controls.choose_destination(x, controls.BMP)
        self.wait_clean()
        x.set_clipboard_text("before the press")
        e2elib.wait_for(lambda: "image/png" not in x.clipboard_targets(), what="the text")
        x.keydown("Print")
        # The press has reached the program once its snapshot is on the
        # clipboard; then the binding's request comes.
        e2elib.wait_for(lambda: "image/png" in x.clipboard_targets(), what="the snapshot")
        self.assertEqual(app.command("--capture")[0], 0)
        x.keyup("Print")
        images.wait_file(app.path("Screen00.BMP"), images.bmp_complete(self.width, self.height, 24))
        self.assert_screen(images.bmp_rgb(app.path("Screen00.BMP"))[3], "Screen00.BMP")
        # Requests are handled in order: once the panel is up, whatever the
        # press was going to capture is written.
        self.assertEqual(app.command("--panel")[0], 0)
        x.wait_window(classname=controls.PANEL)
        self.assertEqual(app.files(), ["Screen00.BMP"])

    def test_a_portal_that_leaves_the_bus_ends_the_wait(self):
        # A FIFO where the portal writes its file holds the portal's answer
        # back (grim waits for a reader). Once the portal's process is gone,
        # no answer can come: the request ends then, long before its bound.
        s = self.session
        app = self.start()
        controls.choose_destination(s.xwayland, controls.BMP)
        s.check(["mkfifo", wayland.PORTAL_FILE])
        request = s.popen([s.program, "--capture"], cwd=app.workdir, env=app.env)
        self.addCleanup(request.kill)
        e2elib.wait_for(lambda: s.pids_of("grim"), what="the portal to run grim")
        gone = time.monotonic()
        for pid in s.pids_of("xdg-desktop-portal"):
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(controls.error_box(s.xwayland),
                         "The desktop did not answer the screenshot request")
        self.assertLess(time.monotonic() - gone, 15)
        request.wait(timeout=30)
        self.assertEqual(app.files(), [])
        self.assertTrue(app.running())

    def test_the_windows_live_while_the_portal_works(self):
        # The portal's answer held back (a FIFO where it writes its file):
        # the program still answers the window manager, while a request that
        # comes meanwhile waits until the snapshot has ended.
        s = self.session
        x = s.xwayland
        app = self.start()
        controls.choose_destination(x, controls.BMP)
        if os.geteuid() == 0:  # XWayland lets in the session's user only
            s.check(["xhost", "+si:localuser:root"])
        client = e2elib.XClient(x.name)
        self.addCleanup(client.close)
        window = app.main_window()
        self.assertTrue(client.ping(window), "no answer to the window manager at all")
        s.check(["mkfifo", wayland.PORTAL_FILE])
        capture = s.popen([s.program, "--capture"], cwd=app.workdir, env=app.env)
        self.addCleanup(capture.kill)
        e2elib.wait_for(lambda: s.pids_of("grim"), what="the portal to run grim")
        panel = s.popen([s.program, "--panel"], cwd=app.workdir, env=app.env)
        self.addCleanup(panel.kill)
        self.assertTrue(client.ping(window), "no answer to the window manager")
        time.sleep(1)
        self.assertFalse(x.search(classname=controls.PANEL, visible=True))
        self.assertEqual((capture.poll(), panel.poll()), (None, None))
        for pid in s.pids_of("xdg-desktop-portal"):
            os.kill(pid, signal.SIGKILL)
        # The snapshot has ended: the capture fails, then the panel opens.
        self.assertEqual(capture.wait(timeout=30), 1)
        panel_window = x.wait_window(classname=controls.PANEL)
        self.assertEqual(panel.wait(timeout=30), 0)
        # The panel runs inside the error box that came just before it; sway
        # may have given the focus to either.
        x.activate(panel_window)
        x.key("Escape")
        x.wait_gone(classname=controls.PANEL)
        self.assertEqual(controls.error_box(x), "The desktop did not answer the screenshot request")
        self.assertEqual(app.files(), [])
        self.assertTrue(app.running())

    def test_no_portal(self):
        # A session bus that cannot be reached: no portal to ask.
        app = self.start(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(
            self.session.work, "no-bus")})
        controls.choose_destination(self.session.xwayland, controls.BMP)
        self.wait_clean()
        # Through the keyboard hook: XTest keys reach the X side only.
        self.session.xwayland.full_keymap()
        self.session.xwayland.run(["xdotool", "key", "Print"])
        self.assertEqual(controls.error_box(self.session.xwayland),
                         "The desktop offers no screenshot portal")
        self.assertEqual(app.files(), [])
        self.assertTrue(app.running())


class CompositorBesideTest(e2elib.E2ETest):
    """The program on an X server of its own (Xvfb, 1024 x 768) with
    WAYLAND_DISPLAY naming a headless sway: it takes its snapshots from sway
    through its own Wayland connection, and outlives sway. Each sway shows a
    picture of a size of its own, which the Xvfb screen is not: a capture of
    that size and those pixels can only have come from that sway. The
    program's session bus cannot be reached, so without a compositor no
    portal is there either."""

    display_args = {"width": 1024, "height": 768}

    def setUp(self):
        super().setUp()
        self.sway = wayland.SwayBeside(1280, 800)
        self.addCleanup(self.sway.close)

    def show_picture(self, seed):
        """A photo on sway's output; grim's image once it is on."""
        s = self.sway
        picture = os.path.join(s.work, "photo%d.png" % seed)
        images.photo(picture, s.width, s.height, seed=seed)
        os.chmod(picture, 0o644)
        s.show_picture(picture)
        return still_image(s.grim_ppm, "the picture on sway")

    def assert_capture(self, app, name, expected):
        images.wait_file(app.path(name), images.bmp_complete(expected[0], expected[1], 24))
        width, height, _, rgb = images.bmp_rgb(app.path(name))
        self.assertEqual((width, height), expected[:2], name)
        self.assertTrue(rgb == expected[2], name + " differs from grim's PPM of sway")

    def start_beside(self):
        """The program, its connection to sway not yet open; BMP files."""
        app = self.start(env={
            "WAYLAND_DISPLAY": self.sway.socket, "XDG_CURRENT_DESKTOP": "sway",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.sway.work, "no-bus")})
        self.client = e2elib.XClient(self.display.name)
        self.addCleanup(self.client.close)
        controls.choose_destination(self.display, controls.BMP)
        return app

    def assert_lively(self, app):
        self.assertTrue(self.client.ping(app.main_window()), "no answer to the window manager")
        self.assertTrue(app.running())

    def test_the_compositor_goes_away_and_comes_back(self):
        d = self.display
        first = self.show_picture(seed=7)
        app = self.start_beside()

        d.key("Print")
        self.assert_capture(app, "Screen00.BMP", first)
        self.assert_lively(app)
        with open(app.path("Screen00.BMP"), "rb") as f:
            kept = f.read()

        # sway ends: the program's connection has closed, none opens again,
        # and no portal is there. Each capture (the first finds the closed
        # connection, the next none) says so: not "did not answer", which
        # would come after the bound for a compositor's answer. Nothing is
        # written. (Keys alone: a request within moments of a press would be
        # taken as the press's own, as a desktop's binding sends it.)
        socket = self.sway.socket
        self.sway.end_sway()
        for _ in range(2):
            d.key("Print")
            self.assertEqual(controls.error_box(d), "The desktop offers no screenshot portal")
        self.assertEqual(app.files(), ["Screen00.BMP"])
        with open(app.path("Screen00.BMP"), "rb") as f:
            self.assertTrue(f.read() == kept, "Screen00.BMP changed")
        self.assert_lively(app)

        # A new sway on the same socket, at another size with another
        # picture: the next capture is its screen.
        self.sway.start_sway(960, 600)
        self.assertEqual(self.sway.socket, socket)
        second = self.show_picture(seed=11)
        d.key("Print")
        self.assert_capture(app, "Screen01.BMP", second)
        self.assertEqual(app.files(), ["Screen00.BMP", "Screen01.BMP"])
        self.assert_lively(app)
        self.assertEqual(app.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(), 0)

    def test_a_compositor_that_stops_answering(self):
        d = self.display
        s = self.sway
        first = self.show_picture(seed=7)
        app = self.start_beside()
        pid = s.sway_pid()

        # Stopped before the program has connected: the connection's first
        # round trip waits no longer than a copy does, and is closed.
        os.kill(pid, signal.SIGSTOP)
        d.key("Print")
        self.assertEqual(controls.error_box(d), "The desktop did not answer the screenshot request")
        self.assertEqual(app.files(), [])
        self.assert_lively(app)
        os.kill(pid, signal.SIGCONT)
        d.key("Print")
        self.assert_capture(app, "Screen00.BMP", first)

        # Stopped with the connection open, then ended while the copy waits
        # (sway holds the program's requests unread).
        os.kill(pid, signal.SIGSTOP)
        unread = s.unread_bytes()
        d.key("Print")
        e2elib.wait_for(lambda: s.unread_bytes() > unread, timeout=10,
                        what="the program's requests waiting in sway")
        s.end_sway(signal.SIGKILL)
        self.assertEqual(controls.error_box(d), "The desktop did not answer the screenshot request")
        self.assertEqual(app.files(), ["Screen00.BMP"])
        self.assert_lively(app)

        s.start_sway(960, 600)
        second = self.show_picture(seed=11)
        d.key("Print")
        self.assert_capture(app, "Screen01.BMP", second)
        self.assertEqual(app.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    e2elib.main()
