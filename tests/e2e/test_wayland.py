"""The program in a real Wayland session: headless sway with XWayland,
PipeWire and the desktop's screenshot portal (see wayland.py), with the
README's sway binding lines in its configuration as written. A photo-like picture fills the output (swaybg, a Wayland
client, which the X server does not see), so only the compositor (its copy
protocol) or the portal can give the program the right image; grim's capture
of the same output is what the program must save.

sway offers its copy protocol to every client, so the portal's tests start
the program where its own Wayland connection finds no compositor
(WAYLAND_DISPLAY names no socket): it then asks the portal, as on a
compositor without the protocol."""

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

    def start_direct(self):
        """The program with its own connection to sway."""
        return super().start()

    def grim(self, name="grim.png"):
        path = os.path.join(self.session.work, name)
        self.session.grim(path)
        return images.to_ppm(self.session.xwayland, path)

    def still_screen(self):
        """grim's image of the output once the picture is on it: two captures
        in a row that agree and show more than one colour."""
        last = [None]

        def settled():
            image = self.grim()
            same = image == last[0] and len(set(image[2][:3 * 4000:3])) > 10
            last[0] = image
            return image if same else None
        return e2elib.wait_for(settled, timeout=60, interval=0.2, what="the picture on the output")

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
        # sway's portal binds no keys: the bindings are the way, and the
        # program says nothing about keys.
        self.assertEqual(app.said(), "")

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


if __name__ == "__main__":
    e2elib.main()
