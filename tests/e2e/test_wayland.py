"""The program in a real Wayland session: headless sway with XWayland,
PipeWire and the desktop's screenshot portal (see wayland.py), with the
README's sway binding lines in its configuration as written. A photo-like picture fills the output (swaybg, a Wayland
client, which the X server does not see), so only the portal can give the
program the right image; grim's capture of the same output is what the
program must save."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
import test_capture as tc  # noqa: E402
import wayland  # noqa: E402


# The destinations of the control panel (client coordinates of its design:
# two columns, BMP and JPEG file on the left, printer and main window only on
# the right).
DESTINATION_AT = {tc.BMP: (48, 100), tc.JPEG: (48, 123), tc.PRINTER: (238, 100),
                  tc.WINDOW_ONLY: (238, 123)}


def choose_destination(x, destination):
    """Pause (through sway's binding), a click on the destination, OK."""
    x.key("Pause")
    panel = x.wait_window(classname="TBtnBottomDlg")
    tc.click_in(x, panel, DESTINATION_AT[destination])
    tc.click_in(x, panel, tc.OK_BUTTON)
    x.wait_gone(classname="TBtnBottomDlg")


def readme_bindings():
    """The README's sway lines: key to command."""
    bindings = {}
    for line in wayland.readme_block("**sway**").splitlines():
        key, command = re.fullmatch(r"bindsym (\S+) exec (.+)", line).groups()
        bindings[key] = command
    return bindings


class WaylandTest(unittest.TestCase):
    width, height = 1280, 800

    def setUp(self):
        self.session = s = wayland.SwaySession(self.width, self.height,
                                               bindings=readme_bindings())
        self.addCleanup(s.close)
        self.addCleanup(self.report_on_failure, None)
        picture = os.path.join(s.work, "photo.png")
        tc.photo(picture, self.width, self.height)
        os.chmod(picture, 0o644)
        s.xwayland.spawn(["swaybg", "-i", picture, "-m", "fill"])
        self.screen = self.still_screen()

    def report_on_failure(self, app):
        """The program's output (before it stops), or the session's log."""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is not None and any(test is self for test, _ in
                                      result.failures + result.errors):
            text = app.report() if app else "session log:\n" + self.session.log()
            sys.stderr.write("\n" + text + "\n")

    def start(self, env=None):
        app = wayland.Program(self.session, env=env)
        self.addCleanup(app.stop)
        self.addCleanup(self.report_on_failure, app)
        app.wait_started()
        return app

    def grim(self, name="grim.png"):
        path = os.path.join(self.session.work, name)
        self.session.grim(path)
        return tc.to_ppm(self.session.xwayland, path)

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
        self.assertEqual(tc.mismatches(rgb, self.screen[2], 24), [], what + " differs from grim's")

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

    def test_print_screen_through_the_portal(self):
        s = self.session
        x = s.xwayland
        app = self.start()
        choose_destination(x, tc.BMP)

        self.capture()
        tc.wait_file(app.path("Screen00.BMP"), tc.bmp_complete(self.width, self.height, 24))
        width, height, bits, rgb = tc.bmp_rgb(app.path("Screen00.BMP"))
        self.assertEqual((width, height, bits), (self.width, self.height, 24))
        self.assert_screen(rgb, "Screen00.BMP")
        # The portal's file was made for this request: it is gone.
        self.assertFalse(os.path.exists(wayland.PORTAL_FILE))

        # A Wayland client pastes the capture.
        png = os.path.join(s.work, "pasted.png")
        with open(png, "wb") as f:
            f.write(s.check(["wl-paste", "-t", "image/png"]))
        pasted = tc.to_ppm(x, png)
        self.assertEqual(pasted[:2], (self.width, self.height))
        self.assert_screen(pasted[2], "the clipboard")

        choose_destination(x, tc.JPEG)
        self.capture()
        tc.wait_file(app.path("Screen01.JPG"), tc.jpeg_complete)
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
        self.assertEqual(tc.error_box(x), "The desktop refused the screenshot")
        self.assertEqual(app.files(), ["Screen00.BMP", "Screen01.JPG"])
        os.remove(wayland.PORTAL_FILE)
        self.capture()
        tc.wait_file(app.path("Screen02.JPG"), tc.jpeg_complete)

        # The portal's file is a link to another file of the user's: the
        # portal writes through it and the capture is taken, but neither the
        # link nor the file it names is removed.
        kept = os.path.join(s.work, "kept.png")
        s.check(["ln", "-s", kept, wayland.PORTAL_FILE])
        self.capture()
        tc.wait_file(app.path("Screen03.JPG"), tc.jpeg_complete)
        self.assertTrue(os.path.islink(wayland.PORTAL_FILE))
        self.assertTrue(os.path.isfile(kept))
        os.remove(wayland.PORTAL_FILE)

        # Pause, typed to the compositor, opens the panel on XWayland.
        s.wtype_key("Pause")
        panel_window = x.wait_window(classname="TBtnBottomDlg")
        self.assertEqual(x.window_class(panel_window).split(",")[-1].strip(), '"TBtnBottomDlg"')
        x.key("Escape")
        x.wait_gone(classname="TBtnBottomDlg")
        self.assertEqual(app.command("--quit")[0], 0)
        self.assertEqual(app.wait_exit(), 0)

    def test_one_press_reaching_both_ways_captures_once(self):
        # The hook sees Print Screen go down (an X11 window has the focus)
        # and the desktop's binding sends its request meanwhile.
        x = self.session.xwayland
        app = self.start()
        choose_destination(x, tc.BMP)
        self.wait_clean()
        x.set_clipboard_text("before the press")
        e2elib.wait_for(lambda: "image/png" not in x.clipboard_targets(), what="the text")
        x.keydown("Print")
        # The press has reached the program once its snapshot is on the
        # clipboard; then the binding's request comes.
        e2elib.wait_for(lambda: "image/png" in x.clipboard_targets(), what="the snapshot")
        self.assertEqual(app.command("--capture")[0], 0)
        x.keyup("Print")
        tc.wait_file(app.path("Screen00.BMP"), tc.bmp_complete(self.width, self.height, 24))
        self.assert_screen(tc.bmp_rgb(app.path("Screen00.BMP"))[3], "Screen00.BMP")
        # Requests are handled in order: once the panel is up, whatever the
        # press was going to capture is written.
        self.assertEqual(app.command("--panel")[0], 0)
        x.wait_window(classname="TBtnBottomDlg")
        self.assertEqual(app.files(), ["Screen00.BMP"])

    def test_a_portal_that_leaves_the_bus_ends_the_wait(self):
        # A FIFO where the portal writes its file holds the portal's answer
        # back (grim waits for a reader). Once the portal's process is gone,
        # no answer can come: the request ends then, long before its bound.
        s = self.session
        app = self.start()
        choose_destination(s.xwayland, tc.BMP)
        s.check(["mkfifo", wayland.PORTAL_FILE])
        request = s.popen([s.program, "--capture"], cwd=app.workdir, env=app.env)
        self.addCleanup(request.kill)
        e2elib.wait_for(lambda: s.pids_of("grim"), what="the portal to run grim")
        gone = time.monotonic()
        for pid in s.pids_of("xdg-desktop-portal"):
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(tc.error_box(s.xwayland),
                         "The desktop did not answer the screenshot request")
        self.assertLess(time.monotonic() - gone, 15)
        request.wait(timeout=30)
        self.assertEqual(app.files(), [])
        self.assertTrue(app.running())

    def test_no_portal(self):
        # A session bus that cannot be reached: no portal to ask.
        app = self.start(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(
            self.session.work, "no-bus")})
        choose_destination(self.session.xwayland, tc.BMP)
        self.wait_clean()
        # Through the keyboard hook: XTest keys reach the X side only.
        self.session.xwayland.full_keymap()
        self.session.xwayland.run(["xdotool", "key", "Print"])
        self.assertEqual(tc.error_box(self.session.xwayland),
                         "The desktop offers no screenshot portal")
        self.assertEqual(app.files(), [])
        self.assertTrue(app.running())


if __name__ == "__main__":
    e2elib.main()
