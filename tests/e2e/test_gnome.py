"""The program in a real GNOME session: headless GNOME Shell with XWayland,
gsd-media-keys and the GNOME screenshot portal (see wayland.py). The README's
gsettings lines run as written, and the keys are typed to mutter. A
photo-like picture is the desktop's background (drawn by the shell, which
the X server does not see), so only the portal can give the program the
right image; gnome-screenshot's capture of the same screen is what the
program must save."""

import os
import shutil
import subprocess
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
APP_ID = "org.snaprook.grabstow"


def shell_version():
    """The major version of the installed GNOME Shell, from the package."""
    version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "gnome-shell"],
                             capture_output=True, text=True, check=True).stdout
    return int(version.split(":", 1)[-1].split(".", 1)[0])


# GNOME 48 and later offer the GlobalShortcuts portal.
PORTAL_KEYS = shell_version() >= 48


def readme_lines(session):
    """The README's lines for GNOME, run in a shell as it says."""
    session.check(["sh", "-e", "-c", wayland.readme_block(HEADING)])


class GnomeTest(desktopcases.DesktopCases, unittest.TestCase):
    # What changes by itself: the top bar's clock, and the indicator mutter
    # shows at the top right while keys come through its remote desktop.
    W, H = desktopcases.DesktopCases.width, desktopcases.DesktopCases.height
    masks = [(W // 2 - 80, 0, 160, 32), (W - 160, 0, 160, 32)]
    # GNOME 48 does not bind the program's own keys for a program whose
    # desktop file it does not find, and the program says so.
    says_nothing = not PORTAL_KEYS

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


def answered_question(session):
    """The shortcuts written where GNOME keeps a user's answer to "Add
    Keyboard Shortcuts": it then asks nothing."""
    triggers = {"capture": "Print", "capture-window": "<alt>Print", "panel": "Pause",
                "quit": "<alt>Pause"}
    value = "[%s]" % ", ".join("('%s', {'description': <'%s'>, 'shortcuts': <['%s']>})"
                               % (i, i, t) for i, t in triggers.items())
    schema = "org.gnome.settings-daemon.global-shortcuts"
    session.check(["gsettings", "set", schema, "applications", "['%s']" % APP_ID])
    session.check(["gsettings", "set", "%s.application:/org/gnome/settings-daemon/"
                   "global-shortcuts/%s/" % (schema, APP_ID), "shortcuts", value])


@unittest.skipUnless(PORTAL_KEYS, "GNOME before 48 has no GlobalShortcuts portal")
class GnomePortalKeysTest(GnomeTest):
    """None of the README's bindings: the program binds its own keys through
    the GlobalShortcuts portal, with its desktop file installed and Print
    freed by the README's line."""

    answered = True
    test_keys_with_an_x11_window_focused = None
    test_captures_through_the_desktops_keys = None

    def make_session(self):
        def prepare(session):
            applications = os.path.join(session.home, ".local", "share", "applications")
            os.makedirs(applications, exist_ok=True)
            shutil.copy(os.path.join(session.prefix, "share", "applications",
                                     APP_ID + ".desktop"), applications)
            for top, dirs, files in os.walk(os.path.join(session.home, ".local")):
                for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                    os.chown(name, session.uid, session.gid)
            session.check(["sh", "-e", "-c",
                           wayland.readme_block("**Free Print on GNOME 48 and later**")])
            if self.answered:
                answered_question(session)
        return wayland.GnomeSession(self.width, self.height, prepare=prepare)

    def start_bound(self):
        """The program, once GNOME has answered its binding of the keys (the
        answer's results name the shortcuts): a key pressed before that
        reaches nobody."""
        lines = self.monitor_bus(
            "type='signal',interface='org.freedesktop.portal.Request',member='Response'")
        app = self.start()
        e2elib.wait_for(lambda: any(b'string "shortcuts"' in line for line in lines),
                        timeout=30, what="GNOME to bind the program's shortcuts")
        return app

    def test_keys_through_the_portal(self):
        x = self.session.xwayland
        app = self.start_bound()
        # Pause opens the panel.
        self.choose_destination(controls.BMP)
        self.press_print(app, "Screen00.BMP")
        # Held for 1.5 s: one press.
        self.wait_clean()
        self.session.type_key_held("Print", 1.5)
        images.wait_file(app.path("Screen01.BMP"),
                         images.bmp_complete(self.width, self.height, 24))
        self.assertTrue(e2elib.holds(lambda: app.files() == ["Screen00.BMP", "Screen01.BMP"],
                                     desktopcases.SECOND_CAPTURE_WAIT),
                        "a held Print, one capture: %s" % app.files())
        # Alt+Print: the window to the clipboard.
        x.set_clipboard_text("before the press")
        e2elib.wait_for(lambda: "image/png" not in x.clipboard_targets(), what="the text")
        x.key("alt+Print")
        e2elib.wait_for(lambda: "image/png" in x.clipboard_targets(), timeout=30,
                        what="the snapshot on the clipboard")
        x.key("alt+Pause")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.files(), ["Screen00.BMP", "Screen01.BMP"])
        self.assertEqual(app.said(), "")


@unittest.skipUnless(PORTAL_KEYS, "GNOME before 48 has no GlobalShortcuts portal")
class GnomeQuestionCancelledTest(GnomePortalKeysTest):
    """GNOME asks "Add Keyboard Shortcuts" and the user cancels: the program
    runs on, says so once, and its commands still work."""

    answered = False
    test_keys_through_the_portal = None

    def test_cancelled_question(self):
        app = self.start()
        # The question is gnome-control-center's dialog.
        e2elib.wait_for(lambda: self.session.pids_of("gnome-control-center"), timeout=30,
                        what="GNOME's question")

        def cancelled():
            # Escape, as a user cancels, once the dialog has the focus.
            self.session.type_key("Escape")
            return "grabstow:" in app.said()
        e2elib.wait_for(cancelled, timeout=30, interval=1,
                        what="the program to say that it has no keys")
        lines = app.said().splitlines()
        self.assertEqual(len(lines), 1, lines)
        # GNOME 48.0 answers Cancel with the code of a refusal.
        self.assertIn("the question was cancelled", lines[0])
        self.assertIn("grabstow --capture", lines[0])
        self.assertTrue(app.running())
        self.assertEqual(app.command("--panel")[0], 0)


@unittest.skipIf(PORTAL_KEYS, "GNOME 48 asks about the program's keys first; the case is 43's")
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
