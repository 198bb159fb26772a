"""The program in a real KDE Plasma session: headless KWin with XWayland,
KWin's global shortcuts and the KDE screenshot portal (see wayland.py). The
README's desktop files and kglobalshortcutsrc lines are put in place as
written before KWin starts, and the keys are typed to KWin. A photo-like
picture fills the screen (swaybg, a Wayland client that the X server does not
see), so only the portal can give the program the right image; spectacle's
capture of the same screen is what the program must save."""

import glob
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controls  # noqa: E402
import desktopcases  # noqa: E402
import e2elib  # noqa: E402
import images  # noqa: E402
import wayland  # noqa: E402

HEADING = "**KDE Plasma 5.27**"
PORTAL_HEADING = "**Free Print on KDE Plasma 5.27**"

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


def free_print(home):
    """The README's one line that frees Print from Spectacle, run as written
    (while logged out: before KWin starts)."""
    line = wayland.readme_block(PORTAL_HEADING, 0).strip()
    subprocess.run(["sh", "-c", line], env={"HOME": home, "PATH": "/usr/bin:/bin"}, check=True)


def no_launch_feedback(home):
    with open(os.path.join(home, ".config", "klaunchrc"), "w") as f:
        f.write(NO_LAUNCH_FEEDBACK)


def setUpModule():
    # Without a GPU's render node KWin 6 composites with QPainter and has no
    # screenshot interface at all, so neither it nor the portal gives a
    # picture (KWin 5 draws one either way). test_kwin6.py covers KWin 6's
    # keys and that refusal.
    if wayland.plasma_version() >= 6 and not glob.glob("/dev/dri/renderD*"):
        raise unittest.SkipTest("KWin 6 without a GPU render node takes no screenshots")


class KdeDesktop(desktopcases.DesktopCases):
    # The portal draws KWin's pointer into its image; KWin shows it, at the
    # middle of the screen where it starts, only once a client has set its
    # image. KWin's launch feedback would bounce beside it.
    masks = [(desktopcases.DesktopCases.width // 2 - 4, desktopcases.DesktopCases.height // 2 - 4,
              64, 64)]
    kwin_finds_program = False
    # With the README's bindings KWin gives the keys to them, not to the
    # program's own, and the program says so.
    says_nothing = False

    def make_session(self):
        return wayland.KdeSession(self.width, self.height, prepare_home=readme_lines,
                                  kwin_finds_program=self.kwin_finds_program)

    def show_picture(self, path):
        self.picture = path
        self.session.xwayland.spawn(["swaybg", "-i", path, "-m", "fill"])

    def desktop_screenshot(self, path):
        self.session.spectacle(path)

    def window_snapshot(self, window):
        """Alt+Print with the window focused: the clipboard's image as (width,
        height, rgb)."""
        x = self.session.xwayland
        x.set_clipboard_text("before the press")
        e2elib.wait_for(lambda: "image/png" not in x.clipboard_targets(), what="the text")
        x.key("alt+Print")
        e2elib.wait_for(lambda: "image/png" in x.clipboard_targets(), timeout=30,
                        what="the snapshot on the clipboard")
        path = os.path.join(self.session.work, "window.png")
        with open(path, "wb") as f:
            f.write(x.clipboard("image/png"))
        return images.to_ppm(x, path)


class KdeTest(KdeDesktop, unittest.TestCase):
    """KWin finds no desktop entry of the program: the screen comes from the
    portal."""

    def test_alt_print_gives_the_whole_screen_through_the_portal(self):
        app = self.start()
        window = self.focus_x11_window()
        self.assertEqual(self.window_snapshot(window)[:2], (self.width, self.height))
        self.assertTrue(app.running())


def frame_of(x, window):
    """(x, y, width, height) of the window with its frame, as KWin reports
    the frame's extents."""
    left, top, width, height = x.geometry(window)
    out = x.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"])
    l, r, t, b = (int(v) for v in out.split("=", 1)[1].split(","))
    return left - l, top - t, width + l + r, height + t + b


def crop(rgb, width, rect):
    x, y, w, h = rect
    return b"".join(rgb[3 * ((y + row) * width + x):3 * ((y + row) * width + x + w)]
                    for row in range(h))


class KdeKWinTest(KdeDesktop, unittest.TestCase):
    """KWin finds the installed program's desktop entry (as it finds the
    package's in /usr/share/applications): the screen comes from KWin's own
    screenshot interface."""

    kwin_finds_program = True

    def whole_png(self, folder):
        """The image in the folder once it is written whole, or None."""
        for name in os.listdir(folder):
            try:
                return images.to_ppm(self.session.xwayland, os.path.join(folder, name))
            except AssertionError:
                pass
        return None

    def test_the_screen_is_the_portals_without_the_pointer(self):
        x = self.session.xwayland
        app = self.start()
        self.choose_destination(controls.BMP)
        # The panel has set the pointer's image: KWin shows it.
        self.press_print(app, "Screen00.BMP")
        rgb = images.bmp_rgb(app.path("Screen00.BMP"))[3]
        # Where KWin's pointer shows, nothing over the picture. The picture's
        # 16-bit channels come out on the screen rounded either way: one
        # step is allowed.
        box = self.masks[0]
        ours = crop(rgb, self.width, box)
        picture = crop(images.to_ppm(x, self.picture)[2], self.width, box)
        self.assertLessEqual(max(abs(a - b) for a, b in zip(ours, picture)), 1,
                             "something is drawn over the picture where the pointer is")
        # The portal's own image is the same outside the pointer.
        pictures = os.path.join(self.session.home, "Pictures")
        self.session.check([
            "gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
            "--object-path", "/org/freedesktop/portal/desktop", "--method",
            "org.freedesktop.portal.Screenshot.Screenshot", "", "{'interactive': <false>}"])
        portal_rgb = e2elib.wait_for(lambda: self.whole_png(pictures), timeout=30,
                                     what="the portal's image")[2]
        self.assertEqual(images.mismatches(desktopcases.masked(rgb, self.width, self.masks),
                                       desktopcases.masked(portal_rgb, self.width, self.masks),
                                       24), [], "Screen00.BMP differs from the portal's image")

    def test_the_windows_answer_pings_while_kwin_works(self):
        # KWin held up (stopped) with a capture's call on its way: the
        # program still answers the window manager's pings while it waits,
        # and the capture ends once KWin goes on.
        s = self.session
        x = s.xwayland
        app = self.start()
        self.choose_destination(controls.BMP)
        if os.geteuid() == 0:  # XWayland lets in the session's user only
            s.check(["xhost", "+si:localuser:root"])
        client = e2elib.XClient(x.name)
        self.addCleanup(client.close)
        window = app.main_window()
        self.assertTrue(client.ping(window), "no answer to the window manager at all")
        kwin = s.pids_of(os.path.basename(s.kwin))
        self.assertTrue(kwin, "KWin's process")
        lines = self.monitor_bus(
            "interface='org.kde.KWin.ScreenShot2',member='CaptureWorkspace'")
        for pid in kwin:
            os.kill(pid, signal.SIGSTOP)
        self.addCleanup(lambda: [os.kill(pid, signal.SIGCONT) for pid in kwin])
        capture = s.popen([s.program, "--capture"], cwd=app.workdir, env=app.env)
        self.addCleanup(capture.kill)
        # The call is on the bus, and KWin cannot answer it.
        e2elib.wait_for(lambda: any(b"CaptureWorkspace" in line for line in lines),
                        what="KWin's call")
        self.assertTrue(client.ping(window, timeout=3), "no answer while KWin works")
        self.assertIsNone(capture.poll())
        for pid in kwin:
            os.kill(pid, signal.SIGCONT)
        self.assertEqual(capture.wait(timeout=30), 0)
        images.wait_file(app.path("Screen00.BMP"), images.bmp_complete(self.width, self.height, 24))
        self.assertTrue(app.running())

    def test_alt_print_takes_the_active_window_in_its_frame(self):
        x = self.session.xwayland
        app = self.start()
        self.choose_destination(controls.BMP)
        window = self.focus_x11_window()
        self.press_print(app, "Screen00.BMP", clean=False)
        screen = images.bmp_rgb(app.path("Screen00.BMP"))[3]
        frame = frame_of(x, window)
        width, height, rgb = self.window_snapshot(window)
        self.assertEqual((width, height), frame[2:])
        # The frame's rounded top corners are see-through in the window's
        # own image (black there), the picture behind on the screen.
        corners = [(0, 0, 4, 4), (width - 4, 0, 4, 4)]
        self.assertEqual(images.mismatches(desktopcases.masked(rgb, width, corners),
                                       desktopcases.masked(crop(screen, self.width, frame),
                                                           width, corners), 24), [],
                         "the window differs from its place on the screen")
        self.assertEqual(app.files(), ["Screen00.BMP"])


class KdePortalKeysTest(KdeDesktop, unittest.TestCase):
    """None of the README's bindings: the program binds its own keys through
    the GlobalShortcuts portal, and KWin reports their presses and releases
    to it. Only Spectacle's Print is freed, as the README says."""

    readme_free_print = True
    # Those run with the README's bindings (KdeTest).
    test_captures_through_the_desktops_keys = None
    test_keys_with_an_x11_window_focused = None

    def make_session(self):
        def prepare(home):
            no_launch_feedback(home)
            if self.readme_free_print:
                free_print(home)
        return wayland.KdeSession(self.width, self.height, prepare_home=prepare)

    def start_bound(self):
        """The program, once KWin holds its shortcuts."""
        app = self.start()

        def bound():
            out = self.session.run(["gdbus", "call", "--session", "--dest", "org.kde.kglobalaccel",
                                    "--object-path", "/kglobalaccel", "--method",
                                    "org.kde.KGlobalAccel.allComponents"]).stdout.decode()
            # Named after the session token (5.27) or the app id (6).
            return any("'/component/%s'" % name in out
                       for name in ("grabstow", "org_snaprook_grabstow", "token_grabstow"))
        e2elib.wait_for(bound, timeout=30, what="KWin to hold the program's shortcuts")
        return app

    def test_keys_through_the_portal(self):
        x = self.session.xwayland
        app = self.start_bound()
        # Pause opens the panel.
        self.choose_destination(controls.BMP)
        self.press_print(app, "Screen00.BMP")
        self.assert_screen(images.bmp_rgb(app.path("Screen00.BMP"))[3], "Screen00.BMP")

        # Held: KWin repeats Activated every 40 ms after about 0.67 s.
        self.wait_clean()
        self.session.check([self.session.keys, "+99", "@1500", "-99"])
        images.wait_file(app.path("Screen01.BMP"), images.bmp_complete(self.width, self.height,
                                                                      24))
        self.assertTrue(e2elib.holds(lambda: app.files() == ["Screen00.BMP", "Screen01.BMP"]
                                     and not x.search(name=controls.ERROR_BOX, visible=True),
                                     desktopcases.SECOND_CAPTURE_WAIT),
                        "a held Print, one capture: %s" % app.files())

        # Alt+Pause ends the program, which had nothing to say.
        x.key("alt+Pause")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.said(), "")


class KdePrintKeptTest(KdePortalKeysTest):
    """Spectacle keeps Print: the program goes on with the other keys and
    says so once, naming the key and the fix."""

    readme_free_print = False

    def test_says_once_that_print_is_kept(self):
        x = self.session.xwayland
        app = self.start_bound()
        e2elib.wait_for(lambda: "Print" in app.said(), timeout=30,
                        what="the program to say that Print is not its")
        x.key("Pause")
        x.wait_window(classname=controls.PANEL)
        x.key("Escape")
        x.wait_gone(classname=controls.PANEL)
        lines = app.said().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("grabstow: the desktop did not give the program Print", lines[0])
        self.assertIn("Spectacle", lines[0])
        self.assertIn("grabstow --capture", lines[0])
        self.assertTrue(app.running())

    test_keys_through_the_portal = None


if __name__ == "__main__":
    e2elib.main()
