"""The program's windows under a window manager that offers more than the
forms ask for (openbox draws minimise and close buttons on every window): an
iconified modal form comes back, a close command on the main window hides it,
the display going away or missing ends the program with one clear line."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from controls import ERROR_BOX, PANEL, click_in, open_panel, popup_item  # noqa: E402
from images import crop_rgb, still_image  # noqa: E402

SHOTS = os.environ.get("SCREENSHOT_DIR", os.path.join(e2elib.BUILD_DIR, "e2e-screenshots"))
# Client-area points of the panel's controls.
CHECKBOX1 = (8 + 8 + 6, 8 + 16 + 8)
ABOUT_BUTTON = (92 + 38, 308 + 13)
# The panel's buttons (left, top; all 77 x 27) and check-box captions
# (left, top, width, height) in its client area.
BUTTONS = {"Close": (8, 308), "About": (92, 308), "OK": (224, 308), "Cancel": (308, 308)}
CAPTION1 = (8 + 8 + 20, 8 + 16, 150, 17)  # CheckBox1, enabled
CAPTION2 = (8 + 192 + 20, 8 + 16, 150, 17)  # CheckBox2, disabled at start


def darkest(image, rect):
    """The lowest grey value (r + g + b) // 3 in a rectangle of an image."""
    rgb = crop_rgb(image, *rect)
    return min((rgb[i] + rgb[i + 1] + rgb[i + 2]) // 3 for i in range(0, len(rgb), 3))


def button_edge(image, name):
    """The top rows of a button's frame, where the default frame shows."""
    left, top = BUTTONS[name]
    return crop_rgb(image, left + 5, top, 67, 3)


class WindowManagerTest(e2elib.E2ETest):

    def show_main_window(self, app):
        """Ticks "visible form" in the panel and confirms it."""
        main = app.main_window()
        panel = open_panel(self.display)
        click_in(self.display, panel, CHECKBOX1)
        self.display.key("Return")
        self.display.wait_gone(classname=PANEL)
        e2elib.wait_for(lambda: self.display.is_viewable(main), what="main window shown")
        return main

    def minimise(self, window):
        self.display.run(["xdotool", "windowminimize", "--sync", str(window)])
        e2elib.wait_for(lambda: not self.display.is_viewable(window), what="window iconified")

    def assert_no_error_box(self):
        self.assertTrue(e2elib.holds(lambda: not self.display.search(name=ERROR_BOX,
                                                                     visible=True), 0.5),
                        "an error box")

    def test_iconified_panel_and_about_box_come_back_with_pause(self):
        d = self.display
        app = self.start()
        main = self.show_main_window(app)

        panel = open_panel(self.display)
        self.minimise(panel)
        d.key("Pause")
        e2elib.wait_for(lambda: d.is_viewable(panel), what="panel mapped again")
        e2elib.wait_for(lambda: d.active_window() == panel, what="panel focused again")
        self.assert_no_error_box()

        # The about box over the panel, iconified in turn.
        click_in(self.display, panel, ABOUT_BUTTON)
        about = d.wait_window(name="^About$")
        self.minimise(about)
        d.key("Pause")
        e2elib.wait_for(lambda: d.is_viewable(about), what="about box mapped again")
        e2elib.wait_for(lambda: d.active_window() == about, what="about box focused again")
        self.assertTrue(d.is_viewable(panel))
        self.assert_no_error_box()
        d.key("Return")
        d.wait_gone(name="^About$")

        # Pause while the panel shows (not iconified) is still refused.
        e2elib.wait_for(lambda: d.active_window() == panel, what="panel active again")
        d.key("Pause")
        d.wait_window(name=ERROR_BOX)
        d.key("Return")
        d.wait_gone(name=ERROR_BOX)

        # Cancel; the main window's popup menu works: its last item is "Exit".
        d.key("Escape")
        d.wait_gone(classname=PANEL)
        self.assertTrue(d.is_viewable(main))
        popup_item(d, main, -1)
        self.assertEqual(app.wait_exit(timeout=10), 0)

    def test_close_command_hides_the_main_window_and_the_program_stays(self):
        d = self.display
        app = self.start()
        main = self.show_main_window(app)
        d.activate(main)
        d.key("alt+F4")  # openbox's close command: WM_DELETE_WINDOW
        e2elib.wait_for(lambda: not d.is_viewable(main), what="main window hidden")
        self.assertTrue(e2elib.holds(lambda: app.running() and not d.is_viewable(main)))

        # "Visible form" is unticked now: OK keeps the window hidden, and the
        # keys still work.
        open_panel(self.display)
        d.key("Return")
        d.wait_gone(classname=PANEL)
        self.assertTrue(e2elib.holds(lambda: not d.is_viewable(main)))
        d.key("alt+Pause")
        self.assertEqual(app.wait_exit(timeout=10), 0)



class PanelLookTest(e2elib.E2ETest):
    """What the control panel shows: the focus, the default-button frame on
    one button, disabled captions, group boxes whose frames pass above the
    first row of check boxes. Keeps panel-focus.png (the focus on Cancel) and
    mainwindow.png (the main window showing a capture) in
    $SCREENSHOT_DIR."""

    def test_focus_default_frame_disabled_captions_and_group_frames(self):
        d = self.display
        self.start()
        panel = open_panel(d)
        start = still_image(d, panel)
        # The focus is on OK: it alone has the default frame.
        self.assertNotEqual(button_edge(start, "OK"), button_edge(start, "Close"))
        for name in ("Close", "About"):
            self.assertEqual(button_edge(start, name), button_edge(start, "Cancel"), name)
        # Disabled captions are grey, enabled ones black.
        self.assertLess(darkest(start, CAPTION1), 60)
        self.assertGreater(darkest(start, CAPTION2), 100)
        # Between the first row's two check boxes no frame line: one colour.
        gap = crop_rgb(start, 8 + 186, 8 + 16, 5, 17)
        self.assertEqual(gap, gap[:3] * (len(gap) // 3))

        d.key("Tab")
        d.key("Tab")  # OK, Close, Cancel
        cancel = still_image(d, panel)
        self.assertNotEqual(button_edge(cancel, "Cancel"), button_edge(start, "Cancel"))
        self.assertEqual(button_edge(cancel, "OK"), button_edge(start, "Close"))
        self.assertEqual(button_edge(cancel, "Close"), button_edge(start, "Close"))
        d.screenshot_with_frame(os.path.join(SHOTS, "panel-focus.png"), panel)

        d.key("Tab")  # the first check box: its caption shows the focus
        check = still_image(d, panel)
        self.assertNotEqual(crop_rgb(check, *CAPTION1), crop_rgb(cancel, *CAPTION1))
        self.assertEqual(button_edge(check, "OK"), button_edge(start, "OK"))
        self.assertEqual(button_edge(check, "Cancel"), button_edge(start, "Cancel"))

    def test_main_window_screenshot_shows_a_capture(self):
        d = self.display
        d.run(["xsetroot", "-solid", "#3a6e8f"])
        app = self.start()
        lines = ["Print Screen down: the screen goes to the clipboard",
                 "Print Screen up:   the capture goes to its destination",
                 "Pause:             the control panel",
                 "Alt+Pause:         the program ends"]
        d.spawn(["xterm", "-T", "Terminal", "-geometry", "60x10+16+16", "-e", "sh", "-c",
                 "printf '%s\\n' \"$@\"; sleep 600", "sh"] + lines)
        d.wait_window(classname="XTerm")
        main = app.main_window()
        click_in(d, open_panel(d), CHECKBOX1)
        d.key("Return")
        d.wait_gone(classname=PANEL)
        e2elib.wait_for(lambda: d.is_viewable(main), what="main window shown")
        empty = still_image(d, main)
        d.key("Print")
        e2elib.wait_for(lambda: still_image(d, main) != empty, what="the capture shown")
        d.screenshot_with_frame(os.path.join(SHOTS, "mainwindow.png"), main)


class DisplayGoneTest(unittest.TestCase):
    """The X server ends under the running program, as at the end of a session."""

    def end_display_under_program(self, open_panel):
        d = e2elib.Display()
        self.addCleanup(d.close)
        app = e2elib.Grabstow(d)
        self.addCleanup(app.stop)
        app.wait_started()
        if open_panel:
            d.key("Pause")
            d.wait_window(classname=PANEL)
        d.xvfb.terminate()
        d.xvfb.wait(timeout=10)
        self.assertEqual(app.wait_exit(timeout=30), 1, app.report())
        app.stderr.flush()
        with open(app.stderr_path, "rb") as f:
            self.assertEqual(f.read(), b"")
        self.assertEqual(app.files(), [])  # no core file either

    def test_idle(self):
        self.end_display_under_program(open_panel=False)

    def test_with_the_panel_open(self):
        self.end_display_under_program(open_panel=True)


class NoDisplayTest(unittest.TestCase):

    def run_without_display(self, display):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)
        if display is not None:
            env["DISPLAY"] = display
        return subprocess.run([e2elib.GRABSTOW], env=env, capture_output=True, timeout=60,
                              cwd="/")

    def free_display(self):
        """A display name that no X server answers to."""
        for number in range(4000, 4100):
            if not os.path.exists("/tmp/.X11-unix/X%d" % number) and subprocess.run(
                    ["xdpyinfo", "-display", ":%d" % number], capture_output=True).returncode:
                return ":%d" % number
        self.skipTest("no free display number")

    def test_no_display_one_line_and_status_1(self):
        free = self.free_display()
        for display, line in ((None, b"grabstow: cannot open display: DISPLAY is not set\n"),
                              (free, b'grabstow: cannot open display "%s"\n' % free.encode())):
            with self.subTest(display=display):
                result = self.run_without_display(display)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, line)
                self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    e2elib.main()
