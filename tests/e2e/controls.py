"""The program's windows driven as a user drives them, for end-to-end tests:
the control panel (opened with Pause, changed with keys and clicks), the
standard error box, the main window and its popup menu, the clipboard around
a capture, and a test base whose screen shows a still picture."""

import os
import shutil
import tempfile

import e2elib
import images

PANEL = "TBtnBottomDlg"  # the control panel's window class
ERROR_BOX = "^Grabstow$"  # the standard error box carries the application's title
# The destinations of the control panel, in the order of its radio group.
BMP, JPEG, PRINTER, WINDOW_ONLY = 0, 1, 2, 3
TEXT_TARGETS = {"UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8"}

# Places on the control panel (client coordinates of its design).
OK_BUTTON = (224 + 38, 308 + 13)
EDIT1 = (8 + 180, 280 + 10)
# The destinations: two columns, BMP and JPEG file on the left, printer and
# main window only on the right.
DESTINATION_AT = {BMP: (48, 100), JPEG: (48, 123), PRINTER: (238, 100), WINDOW_ONLY: (238, 123)}


def open_panel(display):
    """Pause, then the control panel once it has the focus."""
    display.key("Pause")
    panel = display.wait_window(classname=PANEL)
    e2elib.wait_for(lambda: display.active_window() == panel, what="panel focused")
    return panel


def click_in(display, window, point, button=1):
    """A click at a point of the window's client area."""
    x, y, _, _ = display.geometry(window)
    display.click(x + point[0], y + point[1], button)


class Panel:
    """The control panel, changed as a user does and confirmed with OK. It
    opens with the focus on OK: Tab reaches "Show main window" after three
    steps and the destinations after four, or after seven while "Show main
    window" is ticked (its three dependent boxes take the focus too). The
    destinations are one tab stop, entered at the selected one; Up and Down
    select the one before or after it."""

    def __init__(self, display):
        self.display = display
        self.shown = False  # "Show main window" ticked
        self.destination = WINDOW_ONLY

    def set(self, destination=None, show=None, file_name=None):
        d = self.display
        panel = open_panel(d)
        keys = []
        if destination == self.destination:
            destination = None
        if show is not None and show != self.shown:
            keys += ["Tab"] * 3 + ["space"]
            self.shown = show
            if destination is not None:
                keys += ["Tab"] * (4 if show else 1)
        elif destination is not None:
            keys += ["Tab"] * (7 if self.shown else 4)
        if destination is not None:
            step = "Down" if destination > self.destination else "Up"
            keys += [step] * abs(destination - self.destination)
            self.destination = destination
        if keys:
            d.key(*keys)
        if file_name is not None:
            click_in(d, panel, EDIT1)
            d.key("ctrl+a", "BackSpace")
            d.type(file_name)
        if keys or file_name is not None:
            click_in(d, panel, OK_BUTTON)
        else:
            d.key("Return")  # the focus is on OK
        d.wait_gone(classname=PANEL)


def choose_destination(display, destination):
    """Pause, a click on the destination, OK: clicks need no focus, so this
    serves sessions whose window manager is the desktop's too."""
    display.key("Pause")
    panel = display.wait_window(classname=PANEL)
    click_in(display, panel, DESTINATION_AT[destination])
    click_in(display, panel, OK_BUTTON)
    display.wait_gone(classname=PANEL)


def error_box(display):
    """Waits for the standard error box, copies its text with Ctrl+C, closes
    it with Enter and returns the text. The copy replaces the clipboard's
    content."""
    box = display.wait_window(name=ERROR_BOX)
    text = display.copied_text(box)
    display.key("Return")
    display.wait_gone(name=ERROR_BOX)
    return text


def main_client(display, app):
    """The main window once it shows, and its client area (x, y, w, h)."""
    window = app.main_window()
    e2elib.wait_for(lambda: display.is_viewable(window), what="the main window shown")
    return window, display.geometry(window)


def wait_shows(display, geometry, expected, what):
    """Waits until the screen shows `expected` (rgb bytes) in the rectangle
    (width, height, x, y)."""
    e2elib.wait_for(lambda: images.grab_screen(display, geometry)[2] == expected, timeout=10,
                    what=what)


def popup_item(display, window, index):
    """Right-click in the middle of the window, then the menu's item by keys
    once the menu is up. Counted from the first item; a negative index counts
    from the last."""
    _, _, width, height = display.geometry(window)
    e2elib.wait_for(lambda: not display.popups(), what="the last menu to close")
    click_in(display, window, (width // 2, height // 2), button=3)
    # The keys go at once, as a quick user types them: the next right click
    # then comes soon after this one, within Qt's double-click time.
    e2elib.wait_for(display.popups, what="the popup menu")
    keys = ["Down"] * (index + 1) if index >= 0 else ["Up"] * -index
    display.key(*(keys + ["Return"]))


def clipboard_targets(display):
    return set(display.clipboard_targets())


def wait_own_clipboard(display):
    return e2elib.wait_for(lambda: "image/png" in clipboard_targets(display),
                           what="the screen on the clipboard")


def capture_without_bitmap(display):
    """Print Screen whose bitmap another program replaces by a text before the
    key comes up: the capture finds no bitmap on the clipboard."""
    display.keydown("Print")
    wait_own_clipboard(display)
    display.set_clipboard_text("not an image")
    e2elib.wait_for(lambda: "image/png" not in clipboard_targets(display)
                    and clipboard_targets(display) & TEXT_TARGETS, what="the text on the clipboard")
    display.keyup("Print")


class StillScreenTest(e2elib.E2ETest):
    """A test whose screen shows a still photo-like picture on the root window
    (self.tmp: a folder of its own), so that an independent grab made before a
    key shows what the program must capture."""

    def setUp(self):
        # The picture goes on the root window before the window manager starts:
        # openbox aborts when the root's picture changes under it on an 8-bit
        # screen.
        self.display = d = e2elib.Display(wm=False, **self.display_args)
        self.addCleanup(d.close)
        self.tmp = tempfile.mkdtemp(prefix="grabstow-capture-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        picture = os.path.join(self.tmp, "photo.ppm")
        images.photo(picture, d.width, d.height)
        # display sets the root window's background and exits (with status 1).
        d.run(["display", "-window", "root", picture], check=False)
        d.start_wm()

    def assert_screen_file(self, path, screen, depth):
        width, height, bits, rgb = images.bmp_rgb(path)
        self.assertEqual((width, height), (self.display.width, self.display.height))
        self.assertEqual(bits, 8 if depth == 8 else 24)
        self.assertEqual(images.mismatches(rgb, screen[2], depth), [],
                         "pixels differ from the screen")

    def assert_clipboard_holds(self, screen, depth):
        targets = clipboard_targets(self.display)
        self.assertIn("image/png", targets)
        self.assertFalse(targets & TEXT_TARGETS, "text left on the clipboard: %s" % targets)
        png = os.path.join(self.tmp, "clip.png")
        with open(png, "wb") as f:
            f.write(self.display.clipboard("image/png"))
        width, height, rgb = images.to_ppm(self.display, png)
        self.assertEqual((width, height), screen[:2])
        self.assertEqual(images.mismatches(rgb, screen[2], depth), [],
                         "clipboard differs from screen")
