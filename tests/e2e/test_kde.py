"""The program in a real KDE Plasma session: headless KWin with XWayland,
KWin's global shortcuts and the KDE screenshot portal (see wayland.py). The
README's desktop files and kglobalshortcutsrc lines are put in place as
written before KWin starts, and the keys are typed to KWin. A photo-like
picture fills the screen (swaybg, a Wayland client that the X server does not
see), so only the portal can give the program the right image; spectacle's
capture of the same screen is what the program must save."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktopcases  # noqa: E402
import e2elib  # noqa: E402
import wayland  # noqa: E402

HEADING = "**KDE Plasma 5.27**"

# The desktop files beside the README's first one: file, command, name.
COMMANDS = [
    ("grabstow-capture.desktop", "grabstow --capture", "Grabstow: capture the screen"),
    ("grabstow-window.desktop", "grabstow --capture-window", "Grabstow: capture the window"),
    ("grabstow-panel.desktop", "grabstow --panel", "Grabstow: control panel"),
    ("grabstow-quit.desktop", "grabstow --quit", "Grabstow: quit"),
]

# KWin's launch feedback (an icon bouncing by the pointer while a command
# starts) would show up in a capture that a shortcut starts.
NO_LAUNCH_FEEDBACK = "[BusyCursorSettings]\nBouncing=false\n[FeedbackStyle]\nBusyCursor=false\n"


def readme_lines(home):
    """The README's lines for KDE Plasma, written where it says."""
    first = wayland.readme_block(HEADING, 0)
    applications = os.path.join(home, ".local", "share", "applications")
    for name, command, title in COMMANDS:
        text = first.replace("Exec=%s\n" % COMMANDS[0][1], "Exec=%s\n" % command)
        text = text.replace("Name=%s\n" % COMMANDS[0][2], "Name=%s\n" % title)
        with open(os.path.join(applications, name), "w") as f:
            f.write(text)
    config = os.path.join(home, ".config")
    with open(os.path.join(config, "kglobalshortcutsrc"), "w") as f:
        f.write(wayland.readme_block(HEADING, 1))
    with open(os.path.join(config, "klaunchrc"), "w") as f:
        f.write(NO_LAUNCH_FEEDBACK)


class KdeTest(desktopcases.DesktopCases, unittest.TestCase):
    # The portal draws KWin's pointer into its image; KWin shows it, at the
    # middle of the screen where it starts, only once a client has set its
    # image. KWin's launch feedback would bounce beside it.
    masks = [(desktopcases.DesktopCases.width // 2 - 4, desktopcases.DesktopCases.height // 2 - 4,
              64, 64)]

    def make_session(self):
        return wayland.KdeSession(self.width, self.height, prepare_home=readme_lines)

    def show_picture(self, path):
        self.session.xwayland.spawn(["swaybg", "-i", path, "-m", "fill"])

    def desktop_screenshot(self, path):
        self.session.spectacle(path)


if __name__ == "__main__":
    e2elib.main()
