"""The program in a real GNOME session: headless GNOME Shell with XWayland,
gsd-media-keys and the GNOME screenshot portal (see wayland.py). The README's
gsettings lines run as written, and the keys are typed to mutter. A
photo-like picture is the desktop's background (drawn by the shell, which
the X server does not see), so only the portal can give the program the
right image; gnome-screenshot's capture of the same screen is what the
program must save."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controls  # noqa: E402
import desktopcases  # noqa: E402
import e2elib  # noqa: E402
import images  # noqa: E402
import wayland  # noqa: E402

HEADING = "**GNOME**"


def readme_lines(session):
    """The README's lines for GNOME, run in a shell as it says."""
    session.check(["sh", "-e", "-c", wayland.readme_block(HEADING)])


class GnomeTest(desktopcases.DesktopCases, unittest.TestCase):
    # What changes by itself: the top bar's clock, and the indicator mutter
    # shows at the top right while keys come through its remote desktop.
    W, H = desktopcases.DesktopCases.width, desktopcases.DesktopCases.height
    masks = [(W // 2 - 80, 0, 160, 32), (W - 160, 0, 160, 32)]

    def make_session(self):
        return wayland.GnomeSession(self.width, self.height, prepare=readme_lines)

    def show_picture(self, path):
        uri = "file://" + path
        for key, value in (("picture-uri", uri), ("picture-uri-dark", uri),
                           ("picture-options", "stretched")):
            self.session.check(["gsettings", "set", "org.gnome.desktop.background", key, value])

    def desktop_screenshot(self, path):
        self.session.screenshot(path)

    def hold_still(self, seconds):
        # The clock shows minutes.
        while time.localtime().tm_sec > 60 - seconds:
            time.sleep(0.5)


class GnomeQuestionTest(wayland.SessionTest, unittest.TestCase):
    """GNOME's screenshot question, in a session where it was never answered.

    The portal waits 25 s for the shell's question and then gives up: it
    never answers that request, and the question stays on screen, dimming
    the desktop, taking the keys (Print runs no binding meanwhile) and
    covering the program's error box. Its answer is then lost: GNOME stores
    nothing. The program must hold nothing of that request, so that the
    next Print asks again and, once allowed, captures."""

    width, height = 1280, 800
    # A spot inside the question's frame (centred on the screen): its grey
    # shows only while the question is up.
    QUESTION_SPOT = (20, 20, 400, 450)
    QUESTION_GREY = (48, 48, 48)
    BOUND = 45  # past the program's own bound on a request (30 s)

    def setUp(self):
        self.use_session(wayland.GnomeSession(self.width, self.height, prepare=readme_lines,
                                              grant=False))

    def question_shown(self):
        path = os.path.join(self.session.work, "desktop.png")
        if os.path.exists(path):
            os.remove(path)
        self.session.screenshot(path)
        rgb = images.to_ppm(self.session.xwayland, path, crop=self.QUESTION_SPOT)[2]
        return all(abs(rgb[i] - self.QUESTION_GREY[i % 3]) <= 4 for i in range(len(rgb)))

    def granted(self):
        result = self.session.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore",
             "--object-path", "/org/freedesktop/impl/portal/PermissionStore", "--method",
             "org.freedesktop.impl.portal.PermissionStore.Lookup", "screenshot", "screenshot"])
        return result.stdout.decode(errors="replace").strip() if result.returncode == 0 else None

    def allow(self):
        """Allow, by keys: the question opens on Deny, which Enter would choose."""
        self.session.type_key("Tab")
        self.session.type_key("Return")

    def test_question_left_unanswered_then_allowed(self):
        x = self.session.xwayland
        app = self.start()
        controls.choose_destination(x, controls.BMP)
        x.key("Print")
        e2elib.wait_for(self.question_shown, timeout=20, interval=0.2, what="GNOME's question")
        x.wait_window(name=controls.ERROR_BOX, timeout=self.BOUND)
        self.assertTrue(self.question_shown(), "the question left on screen")

        # Its late answer is lost; the question goes.
        self.allow()
        e2elib.wait_for(lambda: not self.question_shown(), timeout=20, interval=0.2,
                        what="the question to go")
        self.assertIsNone(self.granted(), "a late answer stored")
        self.assertEqual(controls.error_box(x), "The desktop did not answer the screenshot request")
        self.assertEqual(app.files(), [])

        # The next Print asks again; allowed, it captures, and so do the next.
        x.key("Print")
        e2elib.wait_for(self.question_shown, timeout=20, interval=0.2, what="the question again")
        self.allow()
        complete = images.bmp_complete(self.width, self.height, 24)
        images.wait_file(app.path("Screen00.BMP"), complete)
        self.assertIn("yes", self.granted() or "")
        self.assertEqual(app.command("--capture")[0], 0)
        images.wait_file(app.path("Screen01.BMP"), complete)
        self.assertEqual(app.files(), ["Screen00.BMP", "Screen01.BMP"])


if __name__ == "__main__":
    e2elib.main()
