"""The program in a KWin 6 session (Plasma 6, as Debian 13 has it), run inside
the Debian 13 root (scripts/debian-root): headless KWin with XWayland, its
global shortcuts from the README's desktop files and kglobalshortcutsrc
lines, the KDE portal (see wayland.py and test_kde.py).

Without a GPU, KWin 6 composites with QPainter and offers no screenshot
interface; the KDE portal then refuses every screenshot. So this covers the
keys' routes through the desktop's bindings and what a capture gets there:
the refusal, said in the error box and by the command, with nothing saved.
(On a real Plasma 6 desktop, with a GPU, the picture comes as on 5.27.)"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controls  # noqa: E402
import desktopcases  # noqa: E402
import e2elib  # noqa: E402
import test_kde  # noqa: E402
import wayland  # noqa: E402

REFUSED = "The desktop refused the screenshot"


class Kwin6Test(wayland.SessionTest, unittest.TestCase):
    width, height = 1280, 800
    kwin_finds_program = False

    def setUp(self):
        session = wayland.KdeSession(self.width, self.height, prepare_home=test_kde.readme_lines,
                                     kwin_finds_program=self.kwin_finds_program)
        self.use_session(session)
        self.assertGreaterEqual(session.plasma, 6, "this is a test of KWin 6")

    def test_keys_reach_the_program_and_captures_are_refused(self):
        x = self.session.xwayland
        app = self.start()
        # Pause through KWin's binding opens the panel.
        controls.choose_destination(x, controls.BMP)
        for key in ("Print", "alt+Print"):
            with self.subTest(key=key):
                x.key(key)
                self.assertEqual(controls.error_box(x), REFUSED)
        # The same from the command line: status 1 and the box's text.
        status, out, err = app.command("--capture")
        self.assertEqual((status, out, err), (1, "", "grabstow: %s\n" % REFUSED))
        self.assertEqual(controls.error_box(x), REFUSED)
        self.assertEqual(app.files(), [])
        self.assertTrue(app.running())
        # Alt+Pause through KWin's binding ends the program.
        x.key("alt+Pause")
        self.assertEqual(app.wait_exit(), 0)


class Kwin6PackagedTest(Kwin6Test):
    """The same where KWin finds the program's desktop entry, as for the
    package: the program asks KWin's own screenshot interface first, which
    KWin 6 without OpenGL does not offer."""

    kwin_finds_program = True


def free_print(home):
    """The README's one line that frees Print from Spectacle on Plasma 6."""
    line = wayland.readme_block("**Free Print on KDE Plasma 6**", 0).strip()
    subprocess.run(["sh", "-c", line], env={"HOME": home, "PATH": "/usr/bin:/bin"}, check=True)


class Kwin6PortalKeysTest(Kwin6Test):
    """None of the README's bindings: the program binds its own keys through
    the GlobalShortcuts portal. KWin 6 sends Activated and Deactivated
    together at the press; each press still gives one capture, which the
    desktop refuses here, so one refusal."""

    def setUp(self):
        def prepare(home):
            test_kde.no_launch_feedback(home)
            free_print(home)
        session = wayland.KdeSession(self.width, self.height, prepare_home=prepare)
        self.use_session(session)
        self.assertGreaterEqual(session.plasma, 6, "this is a test of KWin 6")

    test_keys_reach_the_program_and_captures_are_refused = None

    def test_each_press_gives_one_refusal(self):
        x = self.session.xwayland
        app = test_kde.KdePortalKeysTest.start_bound(self)
        controls.choose_destination(x, controls.BMP)
        for key in ("Print", "alt+Print"):
            with self.subTest(key=key):
                x.key(key)
                self.assertEqual(controls.error_box(x), REFUSED)
                self.assertTrue(e2elib.holds(
                    lambda: not x.search(name=controls.ERROR_BOX, visible=True),
                    desktopcases.SECOND_CAPTURE_WAIT), "one press, one refusal")
        self.assertEqual(app.files(), [])
        x.key("alt+Pause")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.said(), "")


if __name__ == "__main__":
    e2elib.main()
