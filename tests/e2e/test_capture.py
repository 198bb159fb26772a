"""Capture processing end to end: Print Screen with each destination of the
control panel, the clipboard afterwards, the popup menu's form-image commands,
files that cannot be written, and the printer (a private CUPS queue when this
machine can run one, else the print dialog's Print to File).

The screen shows a still picture on the root window, so an independent grab
(ImageMagick's import) made before the key shows what the program must save."""

import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
import privatecups  # noqa: E402
from controls import (BMP, ERROR_BOX, JPEG, OK_BUTTON, PANEL, PRINTER, Panel,  # noqa: E402
                      StillScreenTest, capture_without_bitmap, click_in, error_box,
                      main_client, open_panel, popup_item, wait_own_clipboard, wait_shows)
from images import (bmp_complete, bmp_rgb, crop_rgb, grab_screen, jpeg_complete,  # noqa: E402
                    mismatches, photo, read_ppm, to_ppm, wait_file)

CHECKBOX3 = (8 + 16 + 40, 152 + 16 + 8)  # auto-increment, inside GroupBox2


class DepthCase(StillScreenTest):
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


class WindowOnlyTest(StillScreenTest):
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
        # Keys are handled in order: once the panel has come and gone, the
        # capture has ended.
        self.panel.set(destination=BMP)
        self.assertEqual(app.files(), [])
        # The name did not advance: the first file capture is still Screen00.
        d.key("Print")
        wait_file(app.path("Screen00.BMP"), bmp_complete(d.width, d.height, 24))
        self.assertEqual(app.files(), ["Screen00.BMP"])


class PopupMenuTest(StillScreenTest):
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

        # A file destination: the second save writes the next name.
        self.panel.set(destination=BMP)
        self.assertEqual(app.files(), ["Screen00.BMP"])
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


class FailureTest(StillScreenTest):
    def assert_error(self, display, message):
        self.assertEqual(error_box(display), message)

    def small_disk(self, size):
        """A folder on a tmpfs of its own, of this size (mount's "16k", "1m")."""
        small = os.path.join(self.tmp, "small")
        os.makedirs(small)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", small],
                               capture_output=True, text=True)
        if mount.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: %s" % mount.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", small], check=False)
        return small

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

    def test_a_fifo_at_the_capture_name(self):
        """Anyone who may create a file in the capture folder puts a FIFO at
        the next name: the capture is refused at once with the usual text,
        the FIFO stays, and the program goes on answering."""
        d = self.display
        app = self.start()
        self.panel = Panel(d)
        shot = os.path.join(self.tmp, "Shot00.BMP")
        self.panel.set(destination=BMP, file_name=os.path.join(self.tmp, "Shot00"))
        os.mkfifo(shot)
        d.key("Print")
        self.assert_error(d, "Cannot create file %s" % shot)
        self.assertTrue(stat.S_ISFIFO(os.lstat(shot).st_mode))
        self.assertTrue(app.running())
        os.remove(shot)
        d.key("Print")
        wait_file(shot, bmp_complete(d.width, d.height, 24))

    def test_presses_behind_an_error_box_each_write_their_own_picture(self):
        """Print Screen three times while a capture's error box is up, each
        on another picture: each press's capture runs inside the box and
        writes its own file with its own picture."""
        d = self.display
        app = self.start()
        self.panel = Panel(d)
        target = os.path.join(self.tmp, "later")
        self.panel.set(destination=BMP, file_name=os.path.join(target, "Shot00"))
        d.key("Print")
        d.wait_window(name=ERROR_BOX)
        os.makedirs(target)
        screens, names = [], []
        for i, colour in enumerate(("#c03020", "#20a040", "#3050d0")):
            d.run(["xsetroot", "-solid", colour])
            screens.append(grab_screen(d))
            d.key("Print")
            names.append(os.path.join(target, "Shot%02d.BMP" % i))
            wait_file(names[-1], bmp_complete(d.width, d.height, 24))
        for name, screen in zip(names, screens):
            self.assert_screen_file(name, screen, 24)
        pictures = set()
        for name in names:
            with open(name, "rb") as f:
                pictures.add(f.read())
        self.assertEqual(len(pictures), 3)
        self.assertEqual(sorted(os.listdir(target)), ["Shot00.BMP", "Shot01.BMP", "Shot02.BMP"])
        # The first box is still up, with its own text.
        self.assert_error(d, "Cannot create file %s" % os.path.join(target, "Shot00.BMP"))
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
        small = self.small_disk("16k")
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
        small = self.small_disk("1m")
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
        d.wait_gone(classname=PANEL)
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


    def test_a_disk_with_room_for_one_copy_still_replaces_the_file(self):
        """The capture over an earlier file of its name (auto-increment off)
        on a disk that holds one copy of the screen's BMP but not two: the
        new file goes in the earlier one's place."""
        d = self.display
        size = 54 + (d.width * 3 + 3) // 4 * 4 * d.height
        small = self.small_disk("%dk" % ((size + 4095) // 4096 * 4 + 64))
        app = self.start()
        self.panel = Panel(d)
        self.panel.set(destination=BMP, file_name=os.path.join(small, "Screen00"))
        panel = open_panel(d)
        click_in(d, panel, CHECKBOX3)
        click_in(d, panel, OK_BUTTON)
        d.wait_gone(classname=PANEL)
        path = os.path.join(small, "Screen00.BMP")
        d.key("Print")
        wait_file(path, bmp_complete(d.width, d.height, 24))
        for _ in range(2):
            os.utime(path, (0, 0))
            d.key("Print")
            e2elib.wait_for(lambda: os.stat(path).st_mtime != 0, what="Screen00.BMP replaced")
            wait_file(path, bmp_complete(d.width, d.height, 24))
        self.assertEqual(os.listdir(small), ["Screen00.BMP"])
        self.assertTrue(app.running())


class ShortOfMemoryTest(e2elib.E2ETest):
    """A screen larger than the memory the program may still take: the
    snapshot cannot be made, and the capture fails as a save does."""
    display_args = {"width": 8192, "height": 8192}

    def test_a_snapshot_without_memory_writes_nothing(self):
        d = self.display
        app = self.start()
        if e2elib.sanitized(app.proc.pid):
            self.skipTest("AddressSanitizer cannot run under an address-space limit")
        Panel(d).set(destination=BMP)
        # Room for everything but the screen's 256 MiB.
        with open("/proc/%d/status" % app.proc.pid) as f:
            size = next(int(line.split()[1]) for line in f if line.startswith("VmSize:"))
        subprocess.run(["prlimit", "--pid", str(app.proc.pid),
                        "--as=%d" % (size * 1024 + (128 << 20))], check=True)
        d.set_clipboard_text("text before the capture")
        d.key("Print")
        d.wait_window(name=ERROR_BOX)
        self.assertEqual(d.clipboard("UTF8_STRING"), b"text before the capture")
        self.assertEqual(error_box(d), "Out of memory")
        result = app.command("--capture-window")  # no window is active: the whole screen
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", "grabstow: Out of memory\n"))
        self.assertEqual(error_box(d), "Out of memory")
        self.assertEqual(app.files(), [])
        # A screen that fits is captured under the first name.
        d.run(["xrandr", "--newmode", "e2e", "1", "1024", "1024", "1024", "1024",
               "768", "768", "768", "768"])
        d.run(["xrandr", "--addmode", "screen", "e2e"])
        d.run(["xrandr", "--fb", "1024x768", "--output", "screen", "--mode", "e2e"])
        d.key("Print")
        wait_file(app.path("Screen00.BMP"), bmp_complete(1024, 768, 24))
        self.assertEqual(app.files(), ["Screen00.BMP"])
        self.assertTrue(app.running())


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


class PrinterTest(StillScreenTest):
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
        # A job reaches the queue after the program has let it go: nothing
        # in the program's own order tells that none is coming.
        self.assertTrue(e2elib.holds(lambda: (not self.cups or len(self.cups.received()) ==
                                              self.printed) and "print.pdf" not in app.files(),
                                     seconds=2), "a job was printed")

    def print_dialog(self, confirm):
        d = self.display
        d.activate(d.wait_window(name="^Print$"))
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
