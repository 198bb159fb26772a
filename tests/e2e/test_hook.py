"""HOTLATCH and the system layer's keyboard hook with the real program under
Xvfb: real key presses (xdotool) while another program (xterm) has the focus,
the clipboard read back with xclip, a second start, the library missing,
an X server without XInput2, and a storm of key events."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from controls import ERROR_BOX, PANEL, error_box  # noqa: E402
from images import png_size  # noqa: E402

# The shim that hides XInput from Xlib, as the build made it (ctest sets it).
PRELOAD = os.environ.get("NOXINPUT_PRELOAD")


class HookTest(e2elib.E2ETest):

    def setUp(self):
        super().setUp()
        self.xterm = self.display.spawn(["xterm"])
        self.term = self.display.wait_window(classname="XTerm")
        self.focus_xterm()

    def focus_xterm(self):
        self.display.activate(self.term)

    def panels(self):
        return self.display.search(classname=PANEL, visible=True)

    def pid_of(self, window):
        out = self.display.run(["xprop", "-id", str(window), "_NET_WM_PID"], check=False)
        return int(out.split("=")[1]) if "=" in out else None

    def test_pause_opens_the_panel_pause_again_errs_escape_cancels_alt_pause_ends(self):
        app = self.start()
        self.focus_xterm()
        self.display.key("Pause")
        panel = self.display.wait_window(classname=PANEL)
        # Pause while the panel is open: the second modal run is refused with
        # the standard error box ("Cannot make a visible window modal").
        self.display.key("Pause")
        box = self.display.wait_window(name=ERROR_BOX)
        self.assertNotEqual(box, panel)
        self.assertTrue(self.display.is_viewable(panel))
        self.assertEqual(error_box(self.display), "Cannot make a visible window modal")
        self.assertTrue(e2elib.holds(lambda: self.display.is_viewable(panel), 0.5))
        self.display.key("Escape")
        e2elib.wait_for(lambda: not self.panels(), what="panel closed")
        self.assertTrue(app.running())
        self.focus_xterm()
        self.display.key("alt+Pause")
        self.assertEqual(app.wait_exit(10), 0)

    def test_print_screen_puts_the_screen_on_the_clipboard(self):
        app = self.start()
        self.focus_xterm()
        self.display.set_clipboard_text("before")
        self.display.key("Print")
        e2elib.wait_for(lambda: "image/png" in self.display.clipboard_targets(),
                        what="an image on the clipboard")
        self.assertEqual(png_size(self.display.clipboard("image/png")),
                         (self.display.width, self.display.height))
        self.assertNotIn("UTF8_STRING", self.display.clipboard_targets())
        bmp = self.display.clipboard("image/bmp")
        self.assertEqual(bmp[:2], b"BM")
        self.assertTrue(app.running())
        self.assertEqual(app.files(), [], "destination 3 writes no file")

    def test_alt_print_screen_takes_the_active_window(self):
        self.start()
        self.focus_xterm()
        self.display.run(["xdotool", "keydown", "alt", "key", "Print", "keyup", "alt"])
        e2elib.wait_for(lambda: "image/png" in self.display.clipboard_targets(),
                        what="an image on the clipboard", timeout=15)
        # Alt+Print Screen sends no message: the clipboard holds the layer's
        # snapshot of the xterm with its frame, smaller than the screen.
        w, h = png_size(self.display.clipboard("image/png"))
        _, _, cw, ch = self.display.geometry(self.term)
        self.assertGreaterEqual(w, cw)
        self.assertGreaterEqual(h, ch)
        self.assertLess(w * h, self.display.width * self.display.height)

    def test_holding_pause_sends_one_message(self):
        app = self.start()
        self.focus_xterm()
        self.display.keydown("Pause")
        time.sleep(1.5)
        self.display.keyup("Pause")
        self.display.wait_window(classname=PANEL)
        self.assertTrue(e2elib.holds(lambda: not self.display.search(name=ERROR_BOX, visible=True)))
        self.display.key("Escape")
        e2elib.wait_for(lambda: not self.panels(), what="panel closed")
        self.assertTrue(app.running())

    def test_second_start_keeps_one_copy_and_one_hook(self):
        # A second start opens the first copy's panel and ends: one copy
        # watches the keys. Once that copy has ended, the next start has the
        # hook.
        first = self.start()
        second = self.start(wait=False)
        self.assertEqual(second.wait_exit(30), 0)
        panel = self.display.wait_window(classname=PANEL)
        self.assertEqual(self.pid_of(panel), first.proc.pid)
        self.display.key("Escape")
        e2elib.wait_for(lambda: not self.panels(), what="panel closed")
        self.focus_xterm()
        self.display.key("Pause")
        panel = self.display.wait_window(classname=PANEL)
        self.assertTrue(e2elib.holds(lambda: len(self.panels()) == 1))
        self.display.key("Escape")
        e2elib.wait_for(lambda: not self.panels(), what="panel closed")
        self.focus_xterm()
        self.display.key("alt+Pause")
        self.assertEqual(first.wait_exit(10), 0)
        third = self.start()
        self.focus_xterm()
        self.display.key("Pause")
        panel = self.display.wait_window(classname=PANEL)
        self.assertEqual(self.pid_of(panel), third.proc.pid)
        self.display.key("Escape")
        e2elib.wait_for(lambda: not self.panels(), what="panel closed")
        self.focus_xterm()
        self.display.key("alt+Pause")
        self.assertEqual(third.wait_exit(10), 0)

    def test_key_storm_leaves_the_program_running_and_responsive(self):
        app = self.start()
        self.focus_xterm()
        letters = ["a", "s", "d", "f", "j", "k", "l", "space", "BackSpace"]

        def storm(events):
            keys = []
            for i in range(events // 2):
                keys.append("Print" if i % 100 == 99 else letters[i % len(letters)])
            for start in range(0, len(keys), 1000):
                self.display.run(["xdotool", "key", "--delay", "0"] + keys[start:start + 1000],
                                 timeout=120)

        def settled_rss():
            # Waits until the program has worked through what came in.
            e2elib.wait_for(lambda: self.cpu_idle(app), timeout=60, what="program idle")
            return app.rss_kb()

        storm(2000)  # warm-up: first captures, the clipboard, caches
        before = settled_rss()
        storm(10000)
        after = settled_rss()
        self.assertTrue(app.running())
        # Under AddressSanitizer freed memory waits in quarantine: RSS says
        # nothing there (leaks are LeakSanitizer's job at the exit).
        if not e2elib.sanitized(app.proc.pid):
            self.assertLess(after - before, 2048,
                            "RSS grew from %d kB to %d kB" % (before, after))
        self.focus_xterm()
        self.display.key("Pause")
        self.display.wait_window(classname=PANEL, timeout=10)
        self.display.key("Escape")
        e2elib.wait_for(lambda: not self.panels(), what="panel closed")
        print("key storm: RSS %d kB before, %d kB after 10,000 events" % (before, after),
              file=sys.stderr)

    def cpu_idle(self, app):
        def ticks():
            with open("/proc/%d/stat" % app.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])
        start = ticks()
        time.sleep(0.5)
        return ticks() - start <= 2


class MissingLibraryTest(e2elib.E2ETest):
    display_args = {"wm": False}

    def test_the_loader_refuses_to_start_the_program_without_hotlatch(self):
        root = tempfile.mkdtemp(prefix="grabstow-nolib-")
        self.addCleanup(shutil.rmtree, root, True)
        subprocess.run(["cmake", "--install", e2elib.BUILD_DIR, "--prefix", root,
                        "--component", "grabstow"], check=True, capture_output=True)
        libs = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files
                if f == "libhotlatch.so"]
        self.assertEqual(len(libs), 1)
        os.rename(libs[0], os.path.join(root, "libhotlatch.so.moved-away"))
        result = subprocess.run([os.path.join(root, "bin", "grabstow")], env=self.display.env,
                                capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 127)
        self.assertIn(b"error while loading shared libraries: libhotlatch.so: "
                      b"cannot open shared object file", result.stderr)


class NoXInputTest(e2elib.E2ETest):

    def test_error_box_then_the_program_runs_without_keys(self):
        # This Xvfb cannot turn XInputExtension off; the preloaded shim hides
        # it from the layer's Xlib connection (Qt asks through xcb).
        self.assertTrue(PRELOAD, "NOXINPUT_PRELOAD does not name the shim")
        drawn = os.path.join(tempfile.mkdtemp(prefix="grabstow-noxi-"), "drawn.txt")
        self.addCleanup(shutil.rmtree, os.path.dirname(drawn), True)
        env = {"LD_PRELOAD": PRELOAD, "NOXINPUT_DRAWN_TEXT": drawn,
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        app = self.start(wait=False, env=env)
        box = self.display.wait_window(name="^Error!$")
        self.assertEqual(self.display.window_class(box), '"messagebox", "MessageBox"')
        e2elib.wait_for(lambda: os.path.exists(drawn), what="box drawn")
        with open(drawn) as f:
            self.assertIn("I can not place a trap!", f.read().splitlines())
        # The start-up waits for the box: no main window yet.
        self.assertEqual(self.display.search(classname="TForm1"), [])
        self.display.activate(box)
        self.display.key("Return")
        self.display.wait_gone(name="^Error!$")
        app.wait_started()
        self.assertTrue(app.running())
        self.display.key("Pause")
        self.assertTrue(e2elib.holds(lambda: not self.display.search(
            classname=PANEL, visible=True)))
        self.assertTrue(app.running())


if __name__ == "__main__":
    e2elib.main()
