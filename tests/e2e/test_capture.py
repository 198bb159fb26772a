"""Capture processing end to end: Print Screen with each destination of the
control panel, the clipboard afterwards, the popup menu's form-image commands,
files that cannot be written, and the printer (a private CUPS queue when this
machine can run one, else the print dialog's Print to File).

The screen shows a still picture on the root window, so an independent grab
(ImageMagick's import) made before the key shows what the program must save."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
import privatecups  # noqa: E402

BMP, JPEG, PRINTER, WINDOW_ONLY = 0, 1, 2, 3
TEXT_TARGETS = {"UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8"}

# Places on the control panel (client coordinates of its design).
OK_BUTTON = (224 + 38, 308 + 13)
EDIT1 = (8 + 180, 280 + 10)
CHECKBOX3 = (8 + 16 + 40, 152 + 16 + 8)  # auto-increment, inside GroupBox2


# ---- images ------------------------------------------------------------------

def read_ppm(data):
    """(width, height, rgb bytes) of a binary 8-bit PPM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def to_ppm(display, source, crop=None):
    """Any image file ImageMagick reads (or "x:root" style sources) as PPM data."""
    args = ["convert", source]
    if crop:
        args += ["-crop", "%dx%d+%d+%d" % crop, "+repage"]
    return read_ppm(display.run(args + ["-depth", "8", "ppm:-"], binary=True))


def grab_screen(display, crop=None):
    """The screen as ImageMagick's import sees it: (width, height, rgb)."""
    args = ["import", "-window", "root"]
    if crop:
        args += ["-crop", "%dx%d+%d+%d" % crop, "+repage"]
    return read_ppm(display.run(args + ["-depth", "8", "ppm:-"], binary=True))


def bmp_rgb(path):
    """(width, height, bits, rgb bytes top row first) of a BMP file."""
    width, height, bits, palette, rows = e2elib.read_bmp(path)
    out = bytearray()
    for row in rows:
        if bits == 8:
            for index in row:
                out += bytes(palette[index])
        elif bits == 24:
            for x in range(width):
                b, g, r = row[3 * x:3 * x + 3]
                out += bytes((r, g, b))
        else:
            raise AssertionError("unexpected BMP depth %d" % bits)
    return width, height, bits, bytes(out)


def channel_bits(depth):
    """Bits per channel (red, green, blue) of a TrueColor screen of this depth."""
    return {8: (8, 8, 8), 15: (5, 5, 5), 16: (5, 6, 5), 24: (8, 8, 8), 30: (8, 8, 8)}[depth]


def mismatches(a, b, depth, limit=5):
    """Pixels of two RGB byte strings that differ at the screen's precision:
    channels of 15- and 16-bit screens are compared in their own bits. A 30-bit
    screen keeps 10 bits, of which an 8-bit file holds the top 8; programs round
    them either way, so one step is allowed there."""
    assert len(a) == len(b), (len(a), len(b))
    bits = channel_bits(depth)
    tolerance = 1 if depth == 30 else 0
    wrong = []
    for i in range(0, len(a), 3):
        for c in range(3):
            shift = 8 - bits[c]
            if abs((a[i + c] >> shift) - (b[i + c] >> shift)) > tolerance:
                wrong.append(i // 3)
                break
        if len(wrong) >= limit:
            break
    return wrong


def photo(path, width, height, seed=7):
    """A photo-like still picture: a plasma fractal, smoothed a little."""
    subprocess.run(["convert", "-seed", str(seed), "-size", "%dx%d" % (width, height),
                    "plasma:fractal", "-blur", "0x1", path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---- the program's controls ---------------------------------------------------

def open_panel(display):
    display.key("Pause")
    panel = display.wait_window(classname="TBtnBottomDlg")
    time.sleep(0.3)
    return panel


def click_in(display, window, point, button=1):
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
        d.wait_gone(classname="TBtnBottomDlg")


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


def wait_file(path, complete, timeout=20):
    def done():
        try:
            with open(path, "rb") as f:
                return complete(f.read())
        except OSError:
            return False
    e2elib.wait_for(done, timeout=timeout, what=os.path.basename(path))


def bmp_complete(width, height, bits):
    stride = (width * bits + 31) // 32 * 4
    size = 54 + (1024 if bits == 8 else 0) + stride * height
    return lambda data: len(data) == size


def jpeg_complete(data):
    return len(data) > 4 and data.endswith(b"\xff\xd9")


def error_box(display):
    """Waits for the standard error box (it carries the application's title),
    copies its text with Ctrl+C, closes it with Enter and returns the text.
    The copy replaces the clipboard's content."""
    box = display.wait_window(name="^Grabstow$")
    time.sleep(0.3)
    text = display.copied_text(box)
    display.key("Return")
    display.wait_gone(name="^Grabstow$")
    return text


class CaptureTest(e2elib.E2ETest):
    def setUp(self):
        # The picture goes on the root window before the window manager starts:
        # openbox aborts when the root's picture changes under it on an 8-bit
        # screen.
        self.display = d = e2elib.Display(wm=False, **self.display_args)
        self.addCleanup(d.close)
        self.tmp = tempfile.mkdtemp(prefix="grabstow-capture-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        picture = os.path.join(self.tmp, "photo.ppm")
        photo(picture, d.width, d.height)
        # display sets the root window's background and exits (with status 1).
        d.run(["display", "-window", "root", picture], check=False)
        d.start_wm()

    def assert_screen_file(self, path, screen, depth):
        width, height, bits, rgb = bmp_rgb(path)
        self.assertEqual((width, height), (self.display.width, self.display.height))
        self.assertEqual(bits, 8 if depth == 8 else 24)
        self.assertEqual(mismatches(rgb, screen[2], depth), [], "pixels differ from the screen")

    def assert_clipboard_holds(self, screen, depth):
        targets = clipboard_targets(self.display)
        self.assertIn("image/png", targets)
        self.assertFalse(targets & TEXT_TARGETS, "text left on the clipboard: %s" % targets)
        png = os.path.join(self.tmp, "clip.png")
        with open(png, "wb") as f:
            f.write(self.display.clipboard("image/png"))
        width, height, rgb = to_ppm(self.display, png)
        self.assertEqual((width, height), screen[:2])
        self.assertEqual(mismatches(rgb, screen[2], depth), [], "clipboard differs from screen")


class DepthCase(CaptureTest):
    """BMP and JPEG destinations on one screen depth."""

    def run_depth(self):
        d = self.display
        depth = d.depth
        app = self.start()
        self.panel = Panel(d)
        screen = grab_screen(d)
        d.set_clipboard_text("text before the capture")
        self.panel.set(destination=BMP)
        d.key("Print")
        wait_file(app.path("Screen00.BMP"), bmp_complete(d.width, d.height, 8 if depth == 8 else 24))
        self.assert_screen_file(app.path("Screen00.BMP"), screen, depth)
        self.assert_clipboard_holds(screen, depth)
        # The name advanced.
        d.key("Print")
        wait_file(app.path("Screen01.BMP"), bmp_complete(d.width, d.height, 8 if depth == 8 else 24))

        # The name typed again: the edit field in use on every screen depth.
        self.panel.set(destination=JPEG, file_name="Screen02")
        d.set_clipboard_text("another text")
        d.key("Print")
        wait_file(app.path("Screen02.JPG"), jpeg_complete)
        with open(app.path("Screen02.JPG"), "rb") as f:
            jpeg = f.read()
        decoded = read_ppm(subprocess.run(["djpeg", "-pnm"], input=jpeg, capture_output=True,
                                          check=True).stdout)
        self.assertEqual(decoded[:2], (d.width, d.height))
        # Quality 75 and the fast DCT, from the BMP image of the same screen
        # (on an 8-bit screen a colour-mapped one).
        oracle = subprocess.run(["cjpeg", "-quality", "75", "-dct", "fast", app.path("Screen00.BMP")],
                                capture_output=True, check=True).stdout
        self.assertEqual(jpeg, oracle, "JPEG differs from cjpeg -quality 75 -dct fast")
        self.assert_clipboard_holds(screen, depth)
        d.key("Print")
        wait_file(app.path("Screen03.JPG"), jpeg_complete)
        self.assertEqual(app.files(), ["Screen00.BMP", "Screen01.BMP", "Screen02.JPG",
                                       "Screen03.JPG"])
        self.assertTrue(app.running())


def main_client(display, app):
    window = app.main_window()
    e2elib.wait_for(lambda: display.is_viewable(window), what="the main window shown")
    return window, display.geometry(window)


def crop_rgb(screen, x, y, width, height):
    full_width, _, rgb = screen
    out = bytearray()
    for row in range(y, y + height):
        out += rgb[3 * (row * full_width + x):3 * (row * full_width + x + width)]
    return bytes(out)


def wait_shows(display, geometry, expected, what):
    """Waits until the screen shows `expected` (rgb bytes) in the rectangle."""
    e2elib.wait_for(lambda: grab_screen(display, geometry)[2] == expected, timeout=10,
                    what=what)


def popup_item(display, window, index):
    """Right-click in the window and choose the menu's item by keys."""
    _, _, width, height = display.geometry(window)
    click_in(display, window, (width // 2, height // 2), button=3)
    time.sleep(0.5)
    display.key(*(["Down"] * (index + 1) + ["Return"]))


class WindowOnlyTest(CaptureTest):
    def test_capture_is_shown_and_nothing_is_written(self):
        d = self.display
        app = self.start()
        self.panel = Panel(d)
        self.panel.set(show=True)  # destination 3, the start value
        window, (x, y, w, h) = main_client(d, app)
        screen = grab_screen(d)
        d.set_clipboard_text("text before the capture")
        d.key("Print")
        # Image1 shows the capture at the top left, unscaled.
        wait_shows(d, (w, h, x, y), crop_rgb(screen, 0, 0, w, h), "the capture in the window")
        self.assert_clipboard_holds(screen, 24)
        time.sleep(1)
        self.assertEqual(app.files(), [])
        # The name did not advance: the first file capture is still Screen00.
        self.panel.set(destination=BMP)
        d.key("Print")
        wait_file(app.path("Screen00.BMP"), bmp_complete(d.width, d.height, 24))
        self.assertEqual(app.files(), ["Screen00.BMP"])


class PopupMenuTest(CaptureTest):
    def test_form_image_commands(self):
        d = self.display
        app = self.start()
        self.panel = Panel(d)
        self.panel.set(show=True)
        window, (x, y, w, h) = main_client(d, app)
        screen = grab_screen(d)
        d.key("Print")
        wait_shows(d, (w, h, x, y), crop_rgb(screen, 0, 0, w, h), "the capture in the window")

        # Main window only: the same file twice.
        popup_item(d, window, 0)
        wait_file(app.path("Screen00.BMP"), bmp_complete(w, h, 24))
        # What the window shows, at its client size.
        shown = grab_screen(d, (w, h, x, y))
        width, height, bits, rgb = bmp_rgb(app.path("Screen00.BMP"))
        self.assertEqual((width, height, bits), (w, h, 24))
        self.assertEqual(mismatches(rgb, shown[2], 24), [], "form image differs from the window")
        os.remove(app.path("Screen00.BMP"))
        popup_item(d, window, 0)
        wait_file(app.path("Screen00.BMP"), bmp_complete(w, h, 24))
        time.sleep(0.5)
        self.assertEqual(app.files(), ["Screen00.BMP"])

        # A file destination: the second save writes the next name.
        self.panel.set(destination=BMP)
        os.remove(app.path("Screen00.BMP"))
        popup_item(d, window, 0)
        wait_file(app.path("Screen00.BMP"), bmp_complete(w, h, 24))
        popup_item(d, window, 0)
        wait_file(app.path("Screen01.BMP"), bmp_complete(w, h, 24))
        self.assertEqual(app.files(), ["Screen00.BMP", "Screen01.BMP"])

        # The JPEG command replaces JPEGImage1's picture; a capture that finds
        # no bitmap writes that picture again under the next name.
        self.panel.set(destination=JPEG)
        popup_item(d, window, 1)
        wait_file(app.path("Screen02.JPG"), jpeg_complete)
        capture_without_bitmap(d)
        wait_file(app.path("Screen03.JPG"), jpeg_complete)
        with open(app.path("Screen02.JPG"), "rb") as f, open(app.path("Screen03.JPG"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertTrue(app.running())


class FailureTest(CaptureTest):
    def assert_error(self, display, message):
        self.assertEqual(error_box(display), message)

    def test_uncreatable_file_and_missing_bitmap(self):
        d = self.display
        app = self.start()
        self.panel = Panel(d)
        screen = grab_screen(d)
        target = os.path.join(self.tmp, "missing")
        self.panel.set(destination=BMP, file_name=os.path.join(target, "Shot00"))
        d.key("Print")
        self.assert_error(d, "Cannot create file %s" % os.path.join(target, "Shot00.BMP"))
        self.assertTrue(app.running())
        # The name stayed: once the folder exists the same name is written.
        os.makedirs(target)
        d.key("Print")
        wait_file(os.path.join(target, "Shot00.BMP"), bmp_complete(d.width, d.height, 24))
        # The capture replaced the text copied from the box.
        self.assert_clipboard_holds(screen, 24)

        # No bitmap on the clipboard with the BMP destination: reported, nothing
        # written, the name unchanged.
        capture_without_bitmap(d)
        self.assert_error(d, "The clipboard holds no image")
        self.assertEqual(sorted(os.listdir(target)), ["Shot00.BMP"])
        d.key("Print")
        wait_file(os.path.join(target, "Shot01.BMP"), bmp_complete(d.width, d.height, 24))
        self.assertTrue(app.running())

    def test_a_clipboard_owner_that_never_answers(self):
        """Another program takes the clipboard between Print Screen's down and
        up and never answers: after 2 s the box says so, and the next capture
        works."""
        d = self.display
        app = self.start()
        self.panel = Panel(d)
        self.panel.set(destination=BMP, file_name=os.path.join(self.tmp, "Shot00"))
        d.keydown("Print")
        wait_own_clipboard(d)
        owner = subprocess.Popen([os.environ["CLIPBOARD_OWNER"], "never", os.devnull],
                                 env=d.env, stdout=subprocess.PIPE)
        self.addCleanup(owner.stdout.close)
        self.addCleanup(owner.wait)
        self.addCleanup(owner.kill)
        self.assertEqual(owner.stdout.readline(), b"ready\n")
        d.keyup("Print")
        self.assert_error(d, "The clipboard did not answer: the program that holds it does "
                             "not respond")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "Shot00.BMP")))
        d.key("Print")
        wait_file(os.path.join(self.tmp, "Shot00.BMP"), bmp_complete(d.width, d.height, 24))
        self.assertTrue(app.running())

    def test_disk_full_during_a_jpeg_save(self):
        d = self.display
        small = os.path.join(self.tmp, "small")
        os.makedirs(small)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", small],
                               capture_output=True, text=True)
        if mount.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: %s" % mount.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", small], check=False)
        app = self.start()
        self.panel = Panel(d)
        self.panel.set(destination=JPEG, file_name=os.path.join(small, "Shot00"))
        d.key("Print")
        self.assert_error(d, "Output file write error --- out of disk space?")
        self.assertTrue(app.running())
        # With room again the same name is written in full.
        subprocess.run(["mount", "-o", "remount,size=16m", small], check=True)
        d.key("Print")
        path = os.path.join(small, "Shot00.JPG")
        wait_file(path, jpeg_complete)
        with open(path, "rb") as f:
            decoded = read_ppm(subprocess.run(["djpeg", "-pnm"], input=f.read(),
                                              capture_output=True, check=True).stdout)
        self.assertEqual(decoded[:2], (d.width, d.height))
        self.assertEqual(os.listdir(small), ["Shot00.JPG"])

    def test_a_full_disk_keeps_the_earlier_files(self):
        """Captures onto a full disk over good files of the same names, with
        auto-increment off: the error box shows, and the files stay as they
        were, with nothing left beside them."""
        d = self.display
        small = os.path.join(self.tmp, "small")
        os.makedirs(small)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small],
                               capture_output=True, text=True)
        if mount.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: %s" % mount.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", small], check=False)
        picture = os.path.join(self.tmp, "earlier.ppm")
        photo(picture, 64, 48, seed=3)
        earlier = {}
        for ext in ("BMP", "JPG"):
            path = os.path.join(small, "Screen00." + ext)
            subprocess.run(["convert", picture, path], check=True)
            with open(path, "rb") as f:
                earlier[path] = f.read()
        # The rest of the disk is taken.
        filler = os.open(os.path.join(small, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        os.close(filler)
        app = self.start()
        self.panel = Panel(d)
        self.panel.set(destination=BMP, file_name=os.path.join(small, "Screen00"))
        panel = open_panel(d)
        click_in(d, panel, CHECKBOX3)
        click_in(d, panel, OK_BUTTON)
        d.wait_gone(classname="TBtnBottomDlg")
        d.key("Print")
        self.assert_error(d, "Stream write error")
        self.panel.set(destination=JPEG)
        d.key("Print")
        self.assert_error(d, "Output file write error --- out of disk space?")
        self.assertTrue(app.running())
        for path, data in earlier.items():
            with open(path, "rb") as f:
                self.assertTrue(f.read() == data, "%s changed" % path)
        self.assertEqual(sorted(os.listdir(small)), ["Screen00.BMP", "Screen00.JPG", "filler"])
        # With room again, each capture replaces the same file: the name
        # stays with auto-increment off.
        os.remove(os.path.join(small, "filler"))
        jpeg = os.path.join(small, "Screen00.JPG")
        for _ in range(2):
            os.utime(jpeg, (0, 0))
            d.key("Print")
            e2elib.wait_for(lambda: os.stat(jpeg).st_mtime != 0, what="Screen00.JPG replaced")
            wait_file(jpeg, jpeg_complete)
        self.assertEqual(sorted(os.listdir(small)), ["Screen00.BMP", "Screen00.JPG"])


def pdf_image(display, pdf, tmp, width, height):
    """The page's top left (width + 4) x (height + 4) device pixels of a PDF
    holding one image of width x height pixels, rendered at the resolution at
    which one image pixel is one device unit. Returns (resolution, rgb bytes of
    the image's rectangle, rgb bytes of the strip right of and below it)."""
    path = os.path.join(tmp, "job.pdf")
    with open(path, "wb") as f:
        f.write(pdf)
    listing = display.run(["pdfimages", "-list", path]).splitlines()[2:]
    assert len(listing) == 1, listing
    fields = listing[0].split()
    assert (int(fields[3]), int(fields[4])) == (width, height), fields
    resolution = int(fields[12])
    assert resolution == int(fields[13]), fields
    stem = os.path.join(tmp, "job")
    display.run(["pdftocairo", "-png", "-singlefile", "-antialias", "none", "-r", str(resolution),
                 "-x", "0", "-y", "0", "-W", str(width + 4), "-H", str(height + 4), path, stem])
    page = to_ppm(display, stem + ".png")
    inside = crop_rgb(page, 0, 0, width, height)
    outside = crop_rgb(page, width, 0, 4, height + 4) + crop_rgb(page, 0, height, width, 4)
    return resolution, inside, outside


class PrinterTest(CaptureTest):
    """The printer destination. With a private CUPS scheduler the job goes to a
    real queue and is taken from its device; without one the print dialog's
    Print to File writes print.pdf in the working directory."""

    def setUp(self):
        super().setUp()
        self.cups = None
        if privatecups.available():
            try:
                self.cups = privatecups.PrivateCups()
            except RuntimeError:
                self.cups = None
            else:
                self.addCleanup(self.cups.close)
        self.printed = 0

    def job(self, app):
        """The next printed document."""
        if self.cups:
            jobs = e2elib.wait_for(lambda: self.cups.received()[self.printed:], timeout=30,
                                   what="a job at the printer")
            self.printed += 1
            return jobs[0]
        path = app.path("print.pdf")
        wait_file(path, lambda data: data.rstrip().endswith(b"%%EOF"))
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return data

    def assert_no_job(self, app):
        time.sleep(2)
        if self.cups:
            self.assertEqual(len(self.cups.received()), self.printed)
        self.assertNotIn("print.pdf", app.files())

    def print_dialog(self, confirm):
        d = self.display
        dialog = d.wait_window(name="^Print$")
        time.sleep(0.5)
        d.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
        d.key("Return" if confirm else "Escape")
        d.wait_gone(name="^Print$")

    def test_print_dialog_confirmed_and_cancelled(self):
        d = self.display
        app = self.start(env={"CUPS_SERVER": self.cups.server} if self.cups else None)
        self.panel = Panel(d)
        self.panel.set(destination=PRINTER)

        # Hidden main window: a blank rectangle of its background colour, at
        # its client size, at the page's top left.
        d.key("Print")
        self.print_dialog(confirm=True)
        window = app.main_window()
        _, _, w, h = d.geometry(window)
        resolution, inside, outside = pdf_image(d, self.job(app), self.tmp, w, h)
        self.assertEqual(resolution, 96)  # the screen's: the window prints at its own size
        background = inside[:3]
        self.assertEqual(inside, background * (w * h), "not a plain rectangle")
        self.assertNotEqual(background, b"\xff\xff\xff")
        self.assertEqual(outside, b"\xff" * len(outside), "printed outside the image")

        # Cancelled: nothing printed, and Image1 and JPEGImage1 hold the capture.
        self.panel.set(show=True)
        window, (x, y, w, h) = main_client(d, app)
        screen = grab_screen(d)
        d.key("Print")
        self.print_dialog(confirm=False)
        self.assert_no_job(app)
        wait_shows(d, (w, h, x, y), crop_rgb(screen, 0, 0, w, h), "the capture in the window")
        self.panel.set(destination=JPEG)
        capture_without_bitmap(d)
        wait_file(app.path("Screen00.JPG"), jpeg_complete)
        ppm = os.path.join(self.tmp, "screen.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % screen[:2] + screen[2])
        oracle = subprocess.run(["cjpeg", "-quality", "75", "-dct", "fast", ppm],
                                capture_output=True, check=True).stdout
        with open(app.path("Screen00.JPG"), "rb") as f:
            self.assertEqual(f.read(), oracle, "JPEGImage1 does not hold the capture")

        # Shown main window, confirmed: the page shows what the window shows,
        # the new capture at its top left.
        self.panel.set(destination=PRINTER)
        screen = grab_screen(d)
        d.key("Print")
        self.print_dialog(confirm=True)
        _, inside, outside = pdf_image(d, self.job(app), self.tmp, w, h)
        self.assertEqual(mismatches(inside, crop_rgb(screen, 0, 0, w, h), 24), [],
                         "the page differs from the window")
        self.assertEqual(outside, b"\xff" * len(outside), "printed outside the image")
        self.assertEqual([f for f in app.files() if f != "print.pdf"], ["Screen00.JPG"])
        self.assertTrue(app.running())



def depth_case(depth):
    name = "Depth%dTest" % depth
    cls = type(name, (DepthCase,), {"display_args": {"depth": depth},
                                    "test_bmp_and_jpeg": lambda self: self.run_depth()})
    globals()[name] = cls


for _depth in (8, 15, 16, 24, 30):
    depth_case(_depth)


if __name__ == "__main__":
    e2elib.main()
