"""Start-up and end of the real program: the hidden main window that the hook
finds, the about box with its countdown, and closing the main window from its
popup menu.

A screenshot of the about box is kept in $SCREENSHOT_DIR (default:
<build>/e2e-screenshots) as about.png."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from controls import PANEL, click_in, open_panel, popup_item  # noqa: E402
from images import still_image  # noqa: E402

MAIN_TITLE = "Snaprook"  # MainWindowTitle
SHOTS = os.environ.get("SCREENSHOT_DIR", os.path.join(e2elib.BUILD_DIR, "e2e-screenshots"))


class StartupTest(e2elib.E2ETest):

    def screenshot_with_frame(self, path, window):
        self.display.screenshot_with_frame(path, window)
        self.assertGreater(os.path.getsize(path), 1000)

    def test_starts_hidden_shows_the_about_box_and_keeps_running(self):
        app = self.start(wait=False)
        about = self.display.wait_window(name="^About$", timeout=15)
        shown_at = time.monotonic()
        # The picture is taken once the countdown has moved on.
        first = still_image(self.display, about)
        e2elib.wait_for(lambda: still_image(self.display, about) != first, timeout=5,
                        what="the countdown to move on")
        self.screenshot_with_frame(os.path.join(SHOTS, "about.png"), about)
        self.display.wait_gone(name="^About$", timeout=7)
        self.assertLess(time.monotonic() - shown_at, 6.0)

        windows = self.display.search(name="^%s$" % MAIN_TITLE, classname="TForm1")
        self.assertEqual(len(windows), 1)
        self.assertEqual(self.display.window_class(windows[0]).split(",")[-1].strip(), '"TForm1"')
        self.assertFalse(self.display.is_viewable(windows[0]))
        # The about box does not come back by itself.
        self.assertTrue(e2elib.holds(lambda: app.running() and not self.display.search(
            name="^About$", visible=True), 1.5))

    def test_panel_shows_the_main_window_and_its_menu_ends_the_program(self):
        app = self.start()
        main = app.main_window()
        panel = open_panel(self.display)

        # Tick "visible form" (CheckBox1 inside GroupBox1) and confirm with
        # Enter, which goes to OK while the focus is on the check box.
        click_in(self.display, panel, (8 + 8 + 6, 8 + 16 + 8))
        self.display.key("Return")
        self.display.wait_gone(classname=PANEL)
        e2elib.wait_for(lambda: self.display.is_viewable(main), what="main window shown")
        # The window manager places the window and then settles its size.
        e2elib.wait_for(lambda: self.display.geometry(main)[2:] == (516, 264), timeout=5,
                        what="the main window at 516 x 264")
        # No about box on showing the main window again.
        self.assertFalse(self.display.search(name="^About$", visible=True))

        # The popup menu of the image: its last item is "Exit".
        popup_item(self.display, main, -1)
        self.assertEqual(app.wait_exit(timeout=10), 0)


if __name__ == "__main__":
    e2elib.main()
