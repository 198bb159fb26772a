"""Harness for end-to-end tests: a private Xvfb (optionally with openbox), the real
GRABSTOW started in a temporary Windows directory and working directory, and
helpers around xdotool, xwininfo, xclip and ImageMagick.

Each test script is a unittest module run by CTest; the build tells it where the
program is through $GRABSTOW (and other built files through $E2E_BUILD_DIR)."""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD_DIR = os.environ.get("E2E_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
GRABSTOW = os.environ.get("GRABSTOW", os.path.join(BUILD_DIR, "app", "grabstow"))


def wait_for(predicate, timeout=30.0, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value; returns that value.
    Raises AssertionError naming `what` after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def holds(predicate, seconds=1.0, interval=0.05):
    """True when predicate stays true all through `seconds`: for what must
    not happen, where no event tells that it will not."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not predicate():
            return False
        time.sleep(interval)
    return bool(predicate())


class Display:
    """A private X server. depth: 8, 15, 16, 24 or 30; extra: more Xvfb arguments
    (e.g. ["-extension", "XInputExtension"]); wm: start openbox."""

    def __init__(self, width=1024, height=768, depth=24, extra=(), wm=True):
        self.width, self.height, self.depth = width, height, depth
        self.procs = []
        read_fd, write_fd = os.pipe()
        args = ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                "%dx%dx%d" % (width, height, depth), "-noreset", "-nolisten", "tcp"]
        args += list(extra)
        self.xvfb = subprocess.Popen(args, pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ)
        self.env["DISPLAY"] = self.name
        # An X11 session, also when the tests run inside a Wayland desktop.
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("XDG_SESSION_TYPE", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        # Programs started on this display get a home of their own, so that
        # nothing they write lands in the real one.
        self.home = tempfile.mkdtemp(prefix="e2e-home-")
        self.env["HOME"] = self.home
        if wm:
            self.start_wm()

    def start_wm(self):
        """openbox without its own Print Screen bindings (its default
        configuration starts a screenshot tool on Print and Alt+Print)."""
        with open("/etc/xdg/openbox/rc.xml") as f:
            config = f.read()
        config = re.sub(r'<keybind key="(A-)?Print">.*?</keybind>', "", config, flags=re.S)
        path = os.path.join(self.home, "openbox-rc.xml")
        with open(path, "w") as f:
            f.write(config)
        self.spawn(["openbox", "--sm-disable", "--config-file", path])
        wait_for(lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                 check=False),
                 timeout=10, what="openbox")
        # openbox announces itself before it handles map requests: a window
        # mapped in between stays unmapped for good. It is ready once a probe
        # window it has to map shows up.
        wait_for(self.probe_mapped, timeout=30, interval=0, what="openbox to map windows")

    def probe_mapped(self):
        probe = subprocess.Popen(["xmessage", "-name", "e2eprobe", "-geometry", "+0+0", "probe"],
                                 env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: self.search(classname=None, name=None, visible=True,
                                         instance="e2eprobe"), timeout=2)
            return True
        except AssertionError:
            return False
        finally:
            probe.kill()
            probe.wait()

    def spawn(self, args, **kw):
        proc = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, **kw)
        self.procs.append(proc)
        return proc

    def run(self, args, check=True, input=None, binary=False, timeout=30):
        result = subprocess.run(args, env=self.env, input=input, capture_output=True,
                                timeout=timeout, check=False)
        if check and result.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (args, result.returncode,
                                                        result.stderr.decode(errors="replace")))
        return result.stdout if binary else result.stdout.decode(errors="replace")

    # Keys and mouse.
    def key(self, *names, window=None):
        args = ["xdotool", "key"]
        if window:
            args += ["--window", str(window)]
        self.run(args + list(names))

    def keydown(self, name):
        self.run(["xdotool", "keydown", name])

    def keyup(self, name):
        self.run(["xdotool", "keyup", name])

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "20", text])

    def click(self, x, y, button=1):
        self.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)])

    # Windows.
    def search(self, name=None, classname=None, visible=False, instance=None):
        """Ids of windows whose title (regex) and/or WM_CLASS class (or
        instance name) match."""
        args = ["xdotool", "search"]
        if visible:
            args.append("--onlyvisible")
        # xdotool takes one pattern for all its fields: with both, the class
        # picks the windows and the title is matched here.
        if instance is not None:
            args += ["--classname", "^%s$" % instance]
        elif classname is not None:
            args += ["--class", "^%s$" % classname]
        elif name is not None:
            args += ["--name", name]
        else:
            args += ["--name", "."]
        out = self.run(args, check=False)
        windows = [int(w) for w in out.split()]
        if classname is not None and name is not None:
            windows = [w for w in windows if re.search(name, self.window_name(w))]
        return windows

    def popups(self):
        """Ids of the viewable override-redirect windows that carry a WM_CLASS:
        popup menus."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--classname", "."], check=False)
        return [int(w) for w in out.split() if "Override Redirect State: yes" in
                self.run(["xwininfo", "-id", w], check=False)]

    def window_name(self, window):
        return self.run(["xdotool", "getwindowname", str(window)], check=False).strip()

    def window_class(self, window):
        out = self.run(["xprop", "-id", str(window), "WM_CLASS"], check=False)
        return out.split("=", 1)[1].strip() if "=" in out else ""

    def is_viewable(self, window):
        out = self.run(["xwininfo", "-id", str(window)], check=False)
        return "IsViewable" in out

    def geometry(self, window):
        """(x, y, width, height) of the window's client area on the screen."""
        out = self.run(["xwininfo", "-id", str(window)], check=False)
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
                values["Width"], values["Height"])

    def activate(self, window):
        """Asks the window manager to activate the window and waits until it
        is the active one."""
        self.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        wait_for(lambda: self.active_window() == window, what="window %d active" % window)

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out else None

    def wait_window(self, name=None, classname=None, visible=True, timeout=30):
        return wait_for(lambda: self.search(name, classname, visible), timeout=timeout,
                        what="window name=%r class=%r" % (name, classname))[0]

    def wait_gone(self, name=None, classname=None, timeout=30):
        wait_for(lambda: not self.search(name, classname, visible=True), timeout=timeout,
                 what="window name=%r class=%r to go" % (name, classname))

    # Screen and clipboard.
    def screenshot(self, path, window="root"):
        self.run(["import", "-window", str(window), path])

    def screenshot_with_frame(self, path, window):
        """The window with its title bar, cut from the screen."""
        x, y, w, h = self.geometry(window)
        out = self.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], check=False)
        left = right = top = bottom = 0
        if "=" in out:
            left, right, top, bottom = (int(v) for v in out.split("=", 1)[1].split(","))
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        self.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (
            w + left + right, h + top + bottom, x - left, y - top), "+repage", path])

    def clipboard_targets(self):
        return self.run(["xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"],
                        check=False).split()

    def clipboard(self, target):
        return self.run(["xclip", "-selection", "clipboard", "-o", "-t", target],
                        check=False, binary=True)

    def set_clipboard_text(self, text):
        proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        proc.communicate(text.encode())
        self.procs.append(proc)
        # xclip's background copy takes the selection a moment after its
        # parent has ended: a capture in between would lose to the text.
        wait_for(lambda: self.clipboard("UTF8_STRING") == text.encode(),
                 what="the text on the clipboard")

    def copied_text(self, window):
        """Activates `window`, presses Ctrl+C and returns the text that it put on
        the clipboard (a marker is put there first, so an old text never counts)."""
        self.activate(window)
        marker = "nothing copied yet %d" % time.monotonic_ns()
        self.set_clipboard_text(marker)
        text = lambda: self.clipboard("UTF8_STRING").decode(errors="replace")
        wait_for(lambda: text() == marker, what="the marker on the clipboard")
        self.key("ctrl+c")
        return wait_for(lambda: text() != marker and text(), timeout=15, what="copied text")

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        self.xvfb.terminate()
        try:
            self.xvfb.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
        shutil.rmtree(self.home, ignore_errors=True)


class Grabstow:
    """The real program on a Display, in a fresh working directory and Windows
    directory (self.workdir, self.windir). language_ini: text or bytes written as
    Grabstow.ini into the Windows directory before the start; prepare: called
    with the Windows directory before the start."""

    def __init__(self, display, language_ini=None, binary=GRABSTOW, env=None, prepare=None):
        self.display = display
        self.root = tempfile.mkdtemp(prefix="grabstow-e2e-")
        self.workdir = os.path.join(self.root, "work")
        self.windir = os.path.join(self.root, "windir")
        os.makedirs(self.workdir)
        os.makedirs(self.windir)
        if language_ini is not None:
            data = language_ini.encode("cp1251") if isinstance(language_ini, str) else language_ini
            with open(os.path.join(self.windir, "Grabstow.ini"), "wb") as f:
                f.write(data)
        if prepare is not None:
            prepare(self.windir)
        self.env = dict(display.env)
        self.env["WINDIR"] = self.windir
        self.env["HOME"] = self.root
        # libxkbcommon, which Qt's X11 platform loads, hands strndup a buffer
        # without a terminator: strict string checks stop every start under
        # AddressSanitizer, so the program runs without them.
        asan = self.env.get("ASAN_OPTIONS")
        if asan:
            self.env["ASAN_OPTIONS"] = ":".join(
                o for o in asan.split(":") if not o.startswith("strict_string_checks"))
        if env:
            self.env.update(env)
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([binary], cwd=self.workdir, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)

    def command(self, *args, timeout=60):
        """Runs the program once more with these arguments, as a desktop key
        binding or a script does, and returns the finished process (stdout and
        stderr as text)."""
        return run_grabstow(self.env, args, timeout=timeout)

    def main_window(self, timeout=30):
        """The X window of the main form (class TForm1), mapped or not."""
        return wait_for(lambda: self.display.search(classname="TForm1"), timeout=timeout,
                        what="main window")[0]

    def wait_started(self, timeout=30):
        """Waits until the about box of the start-up has come and gone."""
        self.main_window(timeout)
        self.display.wait_window(name="^About$", timeout=timeout)
        self.display.wait_gone(name="^About$", timeout=timeout)

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def files(self):
        return sorted(os.listdir(self.workdir))

    def path(self, name):
        return os.path.join(self.workdir, name)

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def report(self):
        """What the program printed and how it ended, for a failed test's log."""
        state = "running" if self.proc.poll() is None else "exited with %d" % self.proc.returncode
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            text = f.read().decode(errors="replace")
        return "grabstow (pid %d) %s; its stderr:\n%s" % (self.proc.pid, state,
                                                         text or "(nothing)")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                ("pad", ctypes.c_long * 12)]


class XClient:
    """An X client of the test's own (through libX11) that sends the program's
    requests as the command does, many at once."""

    def __init__(self, display_name):
        x11 = self.x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + \
            [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.dpy = x11.XOpenDisplay(display_name.encode())
        assert self.dpy, "cannot open the display"

    def send_requests(self, window, message, count):
        """Sends `count` requests, each naming an answer window of its own;
        returns those windows."""
        x11, dpy = self.x11, self.dpy
        root = x11.XDefaultRootWindow(dpy)
        atom = x11.XInternAtom(dpy, b"_SNAPROOK_MESSAGE", 0)
        senders = []
        for _ in range(count):
            sender = x11.XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0)
            event = XClientMessage(type=33, window=window, message_type=atom, format=32)
            event.data[0], event.data[3] = message, sender
            x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
            senders.append(sender)
        x11.XSync(dpy, 0)
        return senders

    def answers(self, senders):
        """The answers that have come for these windows: window -> 1 for a
        failure, 0 for a result."""
        x11, dpy = self.x11, self.dpy
        answer = x11.XInternAtom(dpy, b"_SNAPROOK_MESSAGE_ANSWER", 0)
        wanted = set(senders)
        got = {}
        x11.XSync(dpy, 0)
        while x11.XPending(dpy):
            event = XClientMessage()
            x11.XNextEvent(dpy, ctypes.byref(event))
            if event.type == 33 and event.message_type == answer and event.window in wanted:
                got[event.window] = event.data[1]
        return got

    def ping(self, window, timeout=5.0):
        """Whether the client that owns `window` answers the window manager's
        _NET_WM_PING within `timeout` seconds."""
        x11, dpy = self.x11, self.dpy
        root = x11.XDefaultRootWindow(dpy)
        x11.XSelectInput(dpy, root, 1 << 17)  # StructureNotifyMask: the answer
        protocols = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ping = x11.XInternAtom(dpy, b"_NET_WM_PING", 0)
        stamp = int(time.monotonic() * 1000) & 0xFFFFFFF
        event = XClientMessage(type=33, window=window, message_type=protocols, format=32)
        event.data[0], event.data[1], event.data[2] = ping, stamp, window
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XSync(dpy, 0)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while x11.XPending(dpy):
                answer = XClientMessage()
                x11.XNextEvent(dpy, ctypes.byref(answer))
                if answer.type == 33 and answer.message_type == protocols and \
                        answer.data[0] == ping and answer.data[1] == stamp:
                    return True
            time.sleep(0.02)
        return False

    def close(self):
        self.x11.XCloseDisplay(self.dpy)



def sanitized(pid):
    """Whether the process runs under AddressSanitizer."""
    with open("/proc/%d/maps" % pid) as f:
        return "libasan" in f.read()


def run_grabstow(env, args, binary=GRABSTOW, timeout=60):
    """One run of the program that is to end by itself (a command-line request)."""
    return subprocess.run([os.path.abspath(binary)] + list(args), env=env, capture_output=True, text=True,
                          timeout=timeout, cwd=tempfile.gettempdir())


class E2ETest(unittest.TestCase):
    """Base class: self.display per test (override display_args), helpers to
    start the program."""

    display_args = {}

    def setUp(self):
        self.display = Display(**self.display_args)
        self.addCleanup(self.display.close)

    def start(self, wait=True, **kw):
        app = Grabstow(self.display, **kw)
        self.addCleanup(app.stop)
        self.addCleanup(self.report_on_failure, app)
        if wait:
            app.wait_started()
        return app

    def report_on_failure(self, app):
        # Cleanups run after the test body and before app.stop, and failures
        # reach the result as they happen: this one's are known by now.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is not None and any(test is self for test, _ in
                                      result.failures + result.errors):
            sys.stderr.write("\n" + app.report() + "\n")


def main():
    unittest.main(verbosity=2)
