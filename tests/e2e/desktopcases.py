"""The cases every desktop session runs (test_kde.py, test_gnome.py): the
README's key binding lines applied as written, the keys typed to the
compositor, and the program's captures held against the desktop's own
screenshot of the same screen.

A desktop's test class mixes DesktopCases into unittest.TestCase and gives
make_session() (the session, bindings in place), show_picture(path) (a
still picture on the whole screen, drawn by the desktop so that only the
portal can give it to the program), desktop_screenshot(path) (the desktop's
own capture tool) and masks (screen areas that change by themselves)."""

import os
import subprocess

import e2elib
import controls
import images
import wayland

# No second file and no error box come for one press within this time.
SECOND_CAPTURE_WAIT = 3.0


def masked(rgb, width, rects):
    """rgb with the rectangles (x, y, w, h) blacked out."""
    out = bytearray(rgb)
    for x, y, w, h in rects:
        for row in range(y, y + h):
            start = 3 * (row * width + x)
            out[start:start + 3 * w] = bytes(3 * w)
    return bytes(out)


class DesktopCases(wayland.SessionTest):
    width, height = 1280, 800
    masks = ()
    # The desktop binds no keys for the program (no GlobalShortcuts portal):
    # it goes on as before, without a word.
    says_nothing = True

    # ---- given by each desktop ---------------------------------------------

    def make_session(self):
        raise NotImplementedError

    def show_picture(self, path):
        raise NotImplementedError

    def desktop_screenshot(self, path):
        raise NotImplementedError

    def hold_still(self, seconds):
        """Waits, where the screen changes by itself, until it will stay as
        it is for `seconds` (the JPEG is compared byte for byte with the
        BMP of an earlier capture)."""

    # ---- set-up ------------------------------------------------------------

    def setUp(self):
        picture = self.use_session(self.make_session())
        self.show_picture(picture)
        self.park_pointer()
        self.screen = self.still_screen()

    # ---- the screen ----------------------------------------------------------

    def shot(self, name="desktop.png"):
        """The desktop's own screenshot as (width, height, rgb)."""
        path = os.path.join(self.session.work, name)
        if os.path.exists(path):
            os.remove(path)
        self.desktop_screenshot(path)
        return images.to_ppm(self.session.xwayland, path)

    def still_screen(self):
        """The desktop's screenshot once the picture is on the screen: two
        in a row that agree (outside the masks) and show more than one
        colour."""
        last = [None]

        def settled():
            image = self.shot()
            rgb = masked(image[2], self.width, self.masks)
            same = rgb == last[0] and len(set(image[2][::3 * 997])) > 10
            last[0] = rgb
            return image if same else None
        return e2elib.wait_for(settled, timeout=60, interval=0.2,
                               what="the picture on the screen")

    def assert_screen(self, rgb, what):
        self.assertEqual(images.mismatches(masked(rgb, self.width, self.masks),
                                       masked(self.screen[2], self.width, self.masks), 24), [],
                         what + " differs from the desktop's own screenshot")

    # ---- the program -----------------------------------------------------------

    def choose_destination(self, destination):
        """Pause (through the desktop's binding), a click on the
        destination, OK."""
        controls.choose_destination(self.session.xwayland, destination)

    def park_pointer(self):
        """The pointer where it was for the desktop's screenshot: the portal
        draws it into the image."""
        self.session.xwayland.run(["xdotool", "mousemove", str(self.width - 1),
                                   str(self.height - 1)])

    def wait_clean(self):
        """Until the screen shows the picture alone again (the compositor may
        not have drawn a closed window's place yet)."""
        self.park_pointer()
        e2elib.wait_for(lambda: self.same_screen(self.shot("now.png")[2]), timeout=30,
                        interval=0.1, what="the picture alone on the screen")

    def same_screen(self, rgb):
        return masked(rgb, self.width, self.masks) == masked(self.screen[2], self.width,
                                                            self.masks)

    def press_print(self, app, expected, clean=True):
        """Print Screen typed to the compositor (on the picture alone, when
        clean): exactly one new file, named `expected`, comes for it."""
        if clean:
            self.wait_clean()
        before = app.files()
        self.session.xwayland.key("Print")
        complete = (images.jpeg_complete if expected.endswith(".JPG")
                    else images.bmp_complete(self.width, self.height, 24))
        images.wait_file(app.path(expected), complete)
        # A second capture of the same press writes another file, or shows
        # an error box when the clipboard holds no image yet.
        x = self.session.xwayland
        one = lambda: (app.files() == sorted(before + [expected])
                       and not x.search(name=controls.ERROR_BOX, visible=True))
        self.assertTrue(e2elib.holds(one, SECOND_CAPTURE_WAIT),
                        "one press, one capture: %s" % app.files())

    def focus_x11_window(self):
        """An xterm, an X11 window, with the keyboard focus."""
        x = self.session.xwayland
        x.spawn(["xterm", "-geometry", "40x5+0+0"])
        window = x.wait_window(classname="XTerm")
        e2elib.wait_for(lambda: x.run(["xdotool", "windowactivate", "--sync", str(window)],
                                      check=False) is not None and x.active_window() == window,
                        timeout=15, what="the xterm to have the focus")
        return window

    # ---- the cases -------------------------------------------------------------

    def test_captures_through_the_desktops_keys(self):
        x = self.session.xwayland
        app = self.start()
        self.choose_destination(controls.BMP)
        # The desktop hands the focus on from the closed panel a moment after
        # the panel's window goes.
        e2elib.wait_for(lambda: x.active_window() is None, timeout=15,
                        what="no X11 window to have the focus")
        self.hold_still(30)

        self.press_print(app, "Screen00.BMP")
        width, height, bits, rgb = images.bmp_rgb(app.path("Screen00.BMP"))
        self.assertEqual((width, height, bits), (self.width, self.height, 24))
        self.assert_screen(rgb, "Screen00.BMP")

        self.choose_destination(controls.JPEG)
        self.press_print(app, "Screen01.JPG")
        oracle = subprocess.run(["cjpeg", "-quality", "75", "-dct", "fast",
                                 app.path("Screen00.BMP")], capture_output=True,
                                check=True).stdout
        with open(app.path("Screen01.JPG"), "rb") as f:
            self.assertEqual(f.read(), oracle, "JPEG differs from cjpeg -quality 75 -dct fast")

        self.assertEqual(app.command("--quit")[0], 0)
        self.assertEqual(app.wait_exit(), 0)
        if self.says_nothing:
            self.assertEqual(app.said(), "")

    def test_keys_with_an_x11_window_focused(self):
        x = self.session.xwayland
        app = self.start()
        self.choose_destination(controls.BMP)
        self.focus_x11_window()
        self.press_print(app, "Screen00.BMP", clean=False)

        # Alt+Print: the request puts a snapshot on the clipboard.
        x.set_clipboard_text("before the press")
        e2elib.wait_for(lambda: "image/png" not in x.clipboard_targets(), what="the text")
        x.key("alt+Print")
        e2elib.wait_for(lambda: "image/png" in x.clipboard_targets(), timeout=30,
                        what="the snapshot on the clipboard")

        # Pause opens the panel; Alt+Pause ends the program.
        x.key("Pause")
        x.wait_window(classname=controls.PANEL)
        x.key("Escape")
        x.wait_gone(classname=controls.PANEL)
        x.key("alt+Pause")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.files(), ["Screen00.BMP"])
