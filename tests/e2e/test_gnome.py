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
import desktopcases  # noqa: E402
import e2elib  # noqa: E402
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


if __name__ == "__main__":
    e2elib.main()
