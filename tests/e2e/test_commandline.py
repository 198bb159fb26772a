"""The command line with the real program under Xvfb: requests to the running
copy (--capture, --capture-window, --panel, --quit), the errors without one, a
second start that opens the running copy's panel, one resident copy per
display, help, version and bad options, and client messages that are not
requests."""

import ctypes
import os
import pty
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from e2elib import holds  # noqa: E402
from controls import BMP, ERROR_BOX, JPEG, PANEL, Panel, StillScreenTest, error_box  # noqa: E402
from images import bmp_complete, grab_screen, jpeg_complete, png_size, wait_file  # noqa: E402

REQUESTS = ("--capture", "--capture-window", "--panel", "--quit")
WM_CAPTURE_REQUEST = 0x0400 + 153


def client_env(display):
    env = dict(display.env)
    env["WINDIR"] = tempfile.gettempdir()
    return env


class RequestTest(StillScreenTest):
    """Requests to a running copy; the screen shows a still picture."""

    def request(self, app, option):
        started = time.monotonic()
        result = app.command(option)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""),
                         "grabstow %s" % option)
        return time.monotonic() - started

    def test_capture_writes_the_screen_and_advances_the_name(self):
        d = self.display
        app = self.start()
        panel = Panel(d)
        panel.set(destination=BMP)
        screen = grab_screen(d)
        d.set_clipboard_text("text before the capture")
        self.request(app, "--capture")
        # The command has returned: the file is complete already.
        self.assertEqual(app.files(), ["Screen00.BMP"])
        self.assertTrue(bmp_complete(d.width, d.height, 24)(
            open(app.path("Screen00.BMP"), "rb").read()))
        self.assert_screen_file(app.path("Screen00.BMP"), screen, d.depth)
        self.assert_clipboard_holds(screen, d.depth)
        self.request(app, "--capture")
        self.assertEqual(app.files(), ["Screen00.BMP", "Screen01.BMP"])
        # A key press and a request take turns on the same name counter.
        d.key("Print")
        wait_file(app.path("Screen02.BMP"), bmp_complete(
            d.width, d.height, 24))
        panel.set(destination=JPEG)
        self.request(app, "--capture")
        self.assertTrue(jpeg_complete(open(app.path("Screen03.JPG"), "rb").read()))
        self.assertTrue(app.running())

    def test_capture_error_box_as_after_the_key(self):
        d = self.display
        app = self.start()
        read_only = app.path("read-only")
        os.mkdir(read_only)
        if os.geteuid() == 0:  # root writes into any folder that is not mounted read-only
            subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", read_only],
                           check=True)
            self.addCleanup(subprocess.run, ["umount", read_only])
        else:
            os.chmod(read_only, 0o555)
        panel = Panel(d)
        for name in ("no-such-dir/Shot00", "read-only/Shot00"):
            with self.subTest(name=name):
                panel.set(destination=BMP, file_name=name)
                # The command fails at once with the box's text; the box stays up.
                result = app.command("--capture")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                text = error_box(d)
                self.assertEqual(result.stderr, "grabstow: %s\n" % text)
                self.assertIn(name + ".BMP", text)
        # In a writable folder: 0, and the file is there.
        panel.set(file_name="Shot00")
        self.request(app, "--capture")
        self.assertEqual(app.files(), ["Shot00.BMP", "read-only"])
        self.assertTrue(app.running())

    def test_a_stopped_or_killed_copy_fails_the_request(self):
        app = self.start()
        os.kill(app.proc.pid, signal.SIGSTOP)
        started = time.monotonic()
        result = app.command("--capture")
        waited = time.monotonic() - started
        self.assertEqual((result.returncode, result.stderr),
                         (1, "grabstow: the running copy does not answer\n"))
        self.assertGreaterEqual(waited, 30)
        self.assertLess(waited, 40)
        # Killed while a request waits for it.
        waiting = subprocess.Popen([os.path.abspath(e2elib.GRABSTOW), "--capture"], env=app.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1)
        app.proc.kill()
        app.proc.wait()
        out, err = waiting.communicate(timeout=10)
        self.assertEqual((waiting.returncode, out, err),
                         (1, "", "grabstow: the running copy ended before it answered\n"))

    def test_a_flood_of_failing_requests_gives_one_box(self):
        d = self.display
        app = self.start()
        Panel(d).set(destination=BMP, file_name="no-such-dir/Shot00")
        x = e2elib.XClient(d.name)
        self.addCleanup(x.close)
        # Thousands of requests from one client, each with its own answer
        # window, and some from real commands among them.
        senders = x.send_requests(app.main_window(), WM_CAPTURE_REQUEST, 3000)
        commands = [subprocess.Popen([os.path.abspath(e2elib.GRABSTOW), "--capture"],
                                     env=app.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True) for _ in range(10)]
        d.wait_window(name=ERROR_BOX)
        answers = {}

        # Each runs inside the first one's box and fails as it did: every
        # sender has its answer while that one box is up.
        def all_answered():
            answers.update(x.answers(senders))
            return len(answers) == len(senders)
        e2elib.wait_for(all_answered, what="every request answered")
        self.assertEqual(set(answers.values()), {1})
        box = d.search(name=ERROR_BOX, visible=True)[0]
        first = d.copied_text(box)
        for c in commands:
            out, err = c.communicate(timeout=30)
            self.assertEqual((c.returncode, out, err), (1, "", "grabstow: %s\n" % first))
        self.assertEqual(d.search(name=ERROR_BOX, visible=True), [box])
        d.key("Return")
        e2elib.wait_for(lambda: not d.search(name=ERROR_BOX, visible=True),
                        what="the box closed")
        self.assertTrue(holds(lambda: not d.search(name=ERROR_BOX, visible=True), 1.0))
        self.assertTrue(app.running())
        self.assertEqual(app.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(10), 0)

    def test_a_program_thread_stuck_in_a_system_call_does_not_answer(self):
        # The capture's file is a terminal that nobody reads: the save
        # blocks in write while the process and its other threads live on.
        d = self.display
        app = self.start()
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        tty.setraw(slave)  # the bytes as they are written
        os.symlink(os.ttyname(slave), app.path("Shot00.BMP"))
        os.close(slave)
        Panel(d).set(destination=BMP, file_name="Shot00")
        started = time.monotonic()
        result = app.command("--capture", timeout=90)
        waited = time.monotonic() - started
        self.assertEqual((result.returncode, result.stderr),
                         (1, "grabstow: the running copy does not answer\n"))
        self.assertGreaterEqual(waited, 30)
        self.assertLess(waited, 45)
        # Once the terminal is read, the save ends and the program goes on.
        size = 54 + d.width * d.height * 3
        written = b""
        while len(written) < size:
            written += os.read(master, size - len(written))
        self.assertTrue(bmp_complete(d.width, d.height, 24)(written))
        self.assertEqual(app.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(10), 0)

    def test_capture_window_takes_the_active_window_only(self):
        d = self.display
        app = self.start()
        d.spawn(["xterm"])
        term = d.wait_window(classname="XTerm")
        d.activate(term)
        d.set_clipboard_text("before")
        self.request(app, "--capture-window")
        self.assertIn("image/png", d.clipboard_targets())
        w, h = png_size(d.clipboard("image/png"))
        _, _, cw, ch = d.geometry(term)
        self.assertGreaterEqual((w, h), (cw, ch))
        self.assertLess(w * h, d.width * d.height)
        self.assertEqual(app.files(), [])

    def test_panel_then_quit(self):
        d = self.display
        app = self.start()
        self.request(app, "--panel")
        panel = d.wait_window(classname=PANEL)
        # The panel open: a second --panel is refused as a second Pause is.
        result = app.command("--panel")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", "grabstow: Cannot make a visible window modal\n"))
        self.assertEqual(error_box(d), "Cannot make a visible window modal")
        self.assertTrue(d.is_viewable(panel))
        d.activate(panel)
        d.key("Escape")
        d.wait_gone(classname=PANEL)
        self.request(app, "--quit")
        self.assertEqual(app.wait_exit(10), 0)
        # Nothing answers any more.
        result = app.command("--panel")
        self.assertEqual((result.returncode, result.stderr), (1, "grabstow: not running\n"))


class StartTest(e2elib.E2ETest):

    def test_no_running_copy(self):
        env = client_env(self.display)
        for option in REQUESTS:
            with self.subTest(option=option):
                result = e2elib.run_grabstow(env, [option])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", "grabstow: not running\n"))
        # None of them started a copy.
        self.assertTrue(e2elib.holds(lambda: not self.display.search(classname="TForm1") and
                                     not self.display.search(name="^About$")), "a copy started")

    def test_second_start_opens_the_panel_and_ends(self):
        d = self.display
        app = self.start()
        result = app.command(timeout=30)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        d.wait_window(classname=PANEL)
        self.assertEqual(len(d.search(classname="TForm1")), 1)
        self.assertFalse(d.search(name="^About$", visible=True))
        self.assertTrue(app.running())
        d.key("Escape")
        d.wait_gone(classname=PANEL)
        d.key("alt+Pause")
        self.assertEqual(app.wait_exit(10), 0)

    def test_starts_at_the_same_time_leave_one_copy(self):
        d = self.display
        apps = [self.start(wait=False) for _ in range(3)]
        d.wait_window(classname=PANEL)
        e2elib.wait_for(lambda: sum(a.running() for a in apps) == 1, what="one copy left")
        # One opened the panel; the other found it open, as a second Pause does.
        self.assertEqual(sorted(a.proc.returncode for a in apps if not a.running()), [0, 1])
        self.assertEqual(error_box(d), "Cannot make a visible window modal")
        self.assertEqual(len(d.search(classname="TForm1")), 1)

    def test_one_copy_per_display(self):
        other = e2elib.Display(wm=False)
        self.addCleanup(other.close)
        here = self.start()
        there = e2elib.Grabstow(other)
        self.addCleanup(there.stop)
        there.wait_started()
        self.assertTrue(here.running() and there.running())
        self.assertEqual(there.command("--quit").returncode, 0)
        self.assertEqual(there.wait_exit(10), 0)
        self.assertTrue(here.running())
        self.assertEqual(here.command("--quit").returncode, 0)
        self.assertEqual(here.wait_exit(10), 0)

    def test_malformed_client_messages_are_ignored(self):
        app = self.start()
        window = app.main_window()
        x = e2elib.XClient(self.display.name)
        self.addCleanup(x.close)
        dpy, x11, ClientMessage = x.dpy, x.x11, e2elib.XClientMessage
        atom = x11.XInternAtom(dpy, b"_SNAPROOK_MESSAGE", 0)
        cases = [  # format, data
            (32, [0xDEAD, 1, 2, 0, 0]),                 # a message nobody handles
            (32, [0xFFFFFFFF, -1, -1, 0x7FFFFFF, -1]),  # answer window that is not there
            (32, [1174 + 100, 0, 0, window, 0]),        # answer to the main window itself
            (8, [0x0498, 0, 0, 0, 0]),                  # bytes, not a request
            (16, [0x04980498, 0, 0, 0, 0]),
        ]
        for fmt, data in cases:
            event = ClientMessage(type=33, window=window, message_type=atom, format=fmt)
            for i, value in enumerate(data):
                event.data[i] = value
            x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XSync(dpy, 0)
        # Still answering requests; messages are handled in order, so once
        # the panel is up the ones above have been handled too.
        self.assertEqual(app.command("--panel").returncode, 0)
        self.display.wait_window(classname=PANEL)
        self.assertTrue(app.running())
        self.assertFalse(self.display.search(name=ERROR_BOX, visible=True))


def readme_xbindkeysrc():
    """The ~/.xbindkeysrc lines that the README gives."""
    with open(os.path.join(e2elib.SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        text = f.read()
    block = text[text.index("`~/.xbindkeysrc`"):]
    block = block[block.index("```") + 3:]
    return textwrap.dedent(block[block.index("\n") + 1:block.index("```")])


class BindingTest(e2elib.E2ETest):

    def test_the_readme_s_xbindkeys_lines_reach_the_running_copy(self):
        d = self.display
        app = self.start()
        config = os.path.join(app.root, "xbindkeysrc")
        with open(config, "w") as f:
            f.write(readme_xbindkeysrc())
        env = dict(app.env, PATH=os.path.dirname(os.path.abspath(e2elib.GRABSTOW)) + ":" +
                   os.environ["PATH"])
        # Told to say more, xbindkeys writes "starting loop..." once it has
        # grabbed its keys. A terminal as its output makes it write line by
        # line (stdbuf would do that by a preload that the commands it runs
        # inherit, which a sanitized program refuses).
        terminal, output = pty.openpty()
        self.addCleanup(os.close, terminal)
        d.procs.append(subprocess.Popen(["xbindkeys", "-n", "-v", "-f", config], env=env,
                                        stdout=output, stderr=subprocess.DEVNULL))
        os.close(output)
        os.set_blocking(terminal, False)
        said = bytearray()

        def grabbed():
            try:
                said.extend(os.read(terminal, 4096))
            except BlockingIOError:
                pass
            return b"starting loop" in said
        e2elib.wait_for(grabbed, what="xbindkeys to grab its keys")
        d.key("ctrl+alt+g")
        panel = d.wait_window(classname=PANEL)
        d.activate(panel)
        d.key("Escape")
        d.wait_gone(classname=PANEL)
        d.set_clipboard_text("before")
        d.key("ctrl+alt+w")
        e2elib.wait_for(lambda: "image/png" in d.clipboard_targets(), what="the window copied")
        d.set_clipboard_text("before")
        e2elib.wait_for(lambda: "image/png" not in d.clipboard_targets(), what="the text")
        d.key("ctrl+alt+s")
        e2elib.wait_for(lambda: "image/png" in d.clipboard_targets(), what="the screen copied")
        self.assertEqual(png_size(d.clipboard("image/png")), (d.width, d.height))
        self.assertTrue(app.running())
        self.assertEqual(app.files(), [], "destination 3 writes no file")


class OptionsTest(e2elib.E2ETest):
    display_args = {"wm": False}

    def test_help_version_and_bad_options(self):
        env = client_env(self.display)
        usage = "Usage: grabstow [OPTION]"
        cases = [  # arguments, status, stdout starts with, stderr starts with
            (["--help"], 0, usage, ""),
            (["-h"], 0, usage, ""),
            (["--version"], 0, "grabstow (Snaprook) ", ""),
            (["--vers"], 0, "grabstow (Snaprook) ", ""),  # an unambiguous abbreviation
            (["--frobnicate"], 2, "", "grabstow: unrecognized option '--frobnicate'\n" + usage),
            (["--cap"], 2, "", "grabstow: option '--cap' is ambiguous"),
            (["--panel=now"], 2, "", "grabstow: option '--panel' doesn't allow an argument"),
            (["-x"], 2, "", "grabstow: invalid option -- 'x'\n" + usage),
            (["extra"], 2, "", "grabstow: extra operand 'extra'\n" + usage),
            (["--quit", "extra"], 2, "", "grabstow: extra operand 'extra'\n" + usage),
            (["--capture", "--quit"], 2, "", "grabstow: only one request at a time\n" + usage),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                result = e2elib.run_grabstow(env, args)
                self.assertEqual(result.returncode, status)
                self.assertTrue(result.stdout.startswith(out), result.stdout)
                self.assertTrue(result.stderr.startswith(err), result.stderr)
                if status == 2:
                    self.assertIn("--capture-window", result.stderr)
        version = e2elib.run_grabstow(env, ["--version"]).stdout
        self.assertRegex(version, r"^grabstow \(Snaprook\) \d+(\.\d+)+\n$")
        # Nothing of this started a copy.
        self.assertEqual(self.display.search(classname="TForm1"), [])

    def test_no_display(self):
        env = client_env(self.display)
        unset = dict(env)
        del unset["DISPLAY"]
        cases = [(unset, "grabstow: cannot open display: DISPLAY is not set\n"),
                 (dict(env, DISPLAY=":9876"), 'grabstow: cannot open display ":9876"\n')]
        for environment, line in cases:
            for args in (["--capture"], ["--quit"], []):
                with self.subTest(line=line, args=args):
                    result = e2elib.run_grabstow(environment, args)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (1, "", line))


if __name__ == "__main__":
    e2elib.main()
