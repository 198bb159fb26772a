"""Real Wayland desktop sessions for end-to-end tests, each headless with
XWayland, the desktop's screenshot portal and a private session bus under
dbus-run-session:

- SwaySession: sway, PipeWire, xdg-desktop-portal with its wlr backend for
  the screenshot and its gtk backend for access;
- GnomeSession: GNOME Shell (mutter) with xdg-desktop-portal-gnome,
  gsd-media-keys for the custom key bindings, and a dbus-daemon of its own
  standing in for the system bus, which the shell needs and the machine may
  not have;
- KdeSession: KWin with xdg-desktop-portal-kde and KWin's own global
  shortcuts.

Compositors refuse to run as root, so when the tests run as root the whole
session runs as the user "nobody"; every program that talks to the session
(the program under test, the capture and key tools) runs as that user with
the session's environment. That user cannot reach a build tree in a private
folder (a clone in /root), so each session installs the program into its own
folder and puts that on its PATH: a binding's plain `grabstow --capture`
runs the copy under test.

Each session has its own XDG_RUNTIME_DIR, and every process that carries it
is ended when the session closes, also after a failure: compositors start
their commands in sessions of their own and the bus starts the portals, so
the process tree alone does not find them all.

mutter and KWin choose their XWayland display number themselves. Run as
root, they run in a mount namespace of their own whose /tmp holds lock files
for the displays :0 to :29, so they take :30 and up, where no Xvfb of
another test looks first; a display already in use elsewhere (its abstract
socket) is skipped by both.

xdg-desktop-portal-wlr writes every screenshot to the fixed path
/tmp/out.png (through grim). sway sessions on one machine therefore take
turns through a lock file, and each removes a leftover /tmp/out.png before
it starts (one left by another user makes the portal fail)."""

import fcntl
import grp
import os
import pwd
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import sys
import time

import e2elib
import images

PORTAL_FILE = "/tmp/out.png"
WLR_BACKEND = "org.freedesktop.impl.portal.desktop.wlr"
LOCK_FILE = "/tmp/snaprook-wayland-session.lock"
README = os.path.join(e2elib.SOURCE_DIR, "README.md")

# The displays below this one are taken for a compositor in its own /tmp.
FIRST_SESSION_DISPLAY = 30


def session_user():
    """(uid, gid, home-less name) of the user the session runs as."""
    if os.geteuid() != 0:
        return os.getuid(), os.getgid(), pwd.getpwuid(os.getuid()).pw_name
    user = pwd.getpwnam("nobody")
    try:
        gid = grp.getgrnam("nogroup").gr_gid
    except KeyError:
        gid = user.pw_gid
    return user.pw_uid, gid, user.pw_name


def processes_with(variable):
    """Pids of the live processes whose environment holds `variable` (NAME=value)."""
    needle = variable.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except (OSError, IndexError):
            continue
    return found


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def plasma_version():
    """The major version of the installed KWin (5 or 6), from the package:
    kwin_wayland --version would ask the session bus for the portal."""
    version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "kwin-wayland"],
                             capture_output=True, text=True, check=True).stdout
    return int(version.split(":", 1)[-1].split(".", 1)[0])


def listening_x_display(pid):
    """The X display (":N") whose socket the process listens on, or None."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        with open("/proc/%d/net/unix" % pid) as f:
            lines = f.read().splitlines()[1:]
    except OSError:
        return None
    for line in lines:
        fields = line.split()
        if len(fields) >= 8 and fields[6] in inodes:
            match = re.fullmatch(r"@?/tmp/\.X11-unix/X(\d+)", fields[7])
            if match:
                return ":" + match.group(1)
    return None


def readme_block(heading, index=0):
    """The text of the index-th fenced block after the README paragraph that
    starts with `heading` (e.g. "**GNOME**")."""
    with open(README) as f:
        text = f.read()
    start = text.index("\n" + heading)
    blocks = re.findall(r"\n```[a-z]*\n(.*?)\n```", text[start:], flags=re.S)
    return blocks[index] + "\n"


class XWayland(e2elib.Display):
    """The session's XWayland display, with e2elib's X11 helpers (xdotool,
    xwininfo, xprop); the tools run as the session's user.

    A key that the desktop binds, pressed alone, is typed as a user's
    keyboard types it: to the compositor, which runs the binding. Other keys
    go to the focused X window through XTest. The compositor's key tools may
    leave XWayland a keymap with only their keys; before XTest keys the full
    keymap is put back, or xdotool would map missing keys for a moment and
    the program would read the map too late."""

    def __init__(self, session):  # noqa: super().__init__ would start an Xvfb
        self.session = session
        self.width, self.height, self.depth = session.width, session.height, 24
        self.procs = []
        self.name = session.env["DISPLAY"]
        self.env = dict(session.env)
        self.home = session.home

    def full_keymap(self):
        self.run(["setxkbmap", "-layout", "us"])

    def active_window(self):
        """The X11 client window with the focus, or None. mutter 48 names its
        own focus holder (a window of no client, without WM_CLASS) as the
        active window while a Wayland surface or nothing has the focus."""
        window = super().active_window()
        if window is None:
            return None
        out = self.run(["xprop", "-id", str(window), "WM_CLASS"], check=False)
        return window if "=" in out else None

    def activate(self, window):
        """The focus for the window, given the way the desktop gives it where
        the desktop has a way of its own (SwaySession.focus_window); then
        waits until it is the active window."""
        focus = getattr(self.session, "focus_window", None)
        if focus is None:
            super().activate(window)
            return
        focus(window)
        e2elib.wait_for(lambda: self.active_window() == window, what="window %d active" % window)

    def key(self, *names, window=None):
        if len(names) == 1 and names[0] in self.session.bound_keys and window is None:
            self.session.type_key(names[0])
            return
        self.full_keymap()
        super().key(*names, window=window)

    def keydown(self, name):
        self.full_keymap()
        super().keydown(name)

    def keyup(self, name):
        self.full_keymap()
        super().keyup(name)

    def type(self, text):
        self.full_keymap()
        super().type(text)

    def spawn(self, args, **kw):
        proc = self.session.popen(args, **kw)
        self.procs.append(proc)
        return proc

    def run(self, args, check=True, input=None, binary=False, timeout=30):
        result = self.session.run(args, input=input, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (args, result.returncode,
                                                        result.stderr.decode(errors="replace")))
        return result.stdout if binary else result.stdout.decode(errors="replace")

    def set_clipboard_text(self, text):
        proc = self.spawn(["xclip", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE)
        proc.stdin.write(text.encode())
        proc.stdin.close()

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.kill()
                proc.wait()


_live_sessions = []


def _end_live_sessions(signum, frame):
    """A test run ended from outside (a timeout) ends its sessions too."""
    for session in list(_live_sessions):
        session.close()
    os._exit(128 + signum)


class Session:
    """The plumbing every desktop shares: the session's user and folders
    (root, its runtime directory, home and working directory), the installed
    program, a private session bus that clients from outside reach through
    a path in the runtime directory, the compositor started as that user
    (with its own /tmp when private_tmp), programs run in the session, and
    the clean-up. A desktop gives its environment, its compositor's command,
    how it knows it is ready and how it types a bound key.

    The session is ready when the constructor returns."""

    desktop = ""             # XDG_CURRENT_DESKTOP
    bound_keys = frozenset()  # keys the desktop types itself (XWayland.key)
    shared_lock = None       # a lock file for sessions that share fixed paths
    private_tmp = False      # the compositor gets a /tmp of its own
    has_xwayland = True      # the compositor runs an X server for the session

    def __init__(self, width=1280, height=800, timeout=60, lock_timeout=900, build_dir=None):
        self.width, self.height = width, height
        self.build_dir = build_dir or e2elib.BUILD_DIR
        self.uid, self.gid, self.user = session_user()
        self.proc = None
        self.lock = None
        self.root = None
        self.xwayland = None
        self.helpers = []
        if not _live_sessions:
            signal.signal(signal.SIGTERM, _end_live_sessions)
        _live_sessions.append(self)
        try:
            if self.shared_lock:
                self._take_lock(lock_timeout)
            self._prepare()
            self._start(timeout)
            if self.has_xwayland:
                self.xwayland = XWayland(self)
        except BaseException:
            self.close()
            raise

    # ---- start and stop ----------------------------------------------------

    def _take_lock(self, timeout):
        self.lock = open(self.shared_lock, "a+")
        try:
            os.chmod(self.shared_lock, 0o666)
        except OSError:
            pass  # another user's lock file: usable as it is
        e2elib.wait_for(lambda: self._try_lock(), timeout=timeout, interval=0.2,
                        what="another Wayland test session to end")

    def _try_lock(self):
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False

    def _own_dir(self, name, mode=0o755):
        path = os.path.join(self.root, name)
        os.mkdir(path, mode)
        os.chown(path, self.uid, self.gid)
        return path

    def _prepare(self):
        self.root = tempfile.mkdtemp(prefix="snaprook-%s-" % type(self).__name__.lower())
        os.chmod(self.root, 0o755)
        self.runtime = self._own_dir("runtime", 0o700)
        self.home = self._own_dir("home")
        self.work = self._own_dir("work")
        self.log_path = os.path.join(self.root, "session.log")
        self.prefix = os.path.join(self.root, "usr")
        self.program = self._install_program()
        self.bus_address = "unix:path=" + os.path.join(self.runtime, "bus")
        self.base_env = {
            "PATH": os.path.join(self.prefix, "bin") + ":" + os.environ.get("PATH",
                                                                            "/usr/bin:/bin"),
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": self.desktop,
            "NO_AT_BRIDGE": "1",
        }
        self.base_env.update(self._sanitizer_env())

    def _install_program(self):
        """The program under test installed into the session's folder, which
        the session's user can reach wherever the build tree is: the path
        of its command."""
        subprocess.run(["cmake", "--install", self.build_dir, "--prefix", self.prefix,
                        "--component", "grabstow"], check=True, stdout=subprocess.DEVNULL)
        return os.path.join(self.prefix, "bin", "grabstow")

    def _sanitizer_env(self):
        """The sanitizer settings of the test run, for programs started
        inside the session: strict string checks stop Qt's X11 platform (see
        e2elib), and the suppression files are copied where the session's
        user can read them."""
        env = {}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key not in os.environ:
                continue
            options = []
            for option in os.environ[key].split(":"):
                if option.startswith("strict_string_checks"):
                    continue
                if option.startswith("suppressions="):
                    source = option.split("=", 1)[1]
                    copy = os.path.join(self.root, key.lower() + "-" + os.path.basename(source))
                    shutil.copyfile(source, copy)
                    os.chmod(copy, 0o644)
                    option = "suppressions=" + copy
                options.append(option)
            env[key] = ":".join(options)
        return env

    def _bus_config(self):
        """The session bus's configuration: the system's, listening on a
        path in the runtime directory."""
        with open("/usr/share/dbus-1/session.conf") as f:
            config = f.read()
        config = re.sub(r"<listen>.*?</listen>",
                        "<listen>%s</listen>" % self.bus_address, config)
        config = config.replace("<includedir>session.d</includedir>",
                                "<includedir>/usr/share/dbus-1/session.d</includedir>")
        path = os.path.join(self.root, "session-bus.conf")
        with open(path, "w") as f:
            f.write(config)
        return path

    def _launch(self, args, env):
        """Starts the compositor (args) under dbus-run-session as the
        session's user, logging to session.log."""
        args = ["dbus-run-session", "--config-file=" + self._bus_config(), "--"] + list(args)
        as_user = self._as_user()
        if self.private_tmp and os.geteuid() == 0:
            args = ["unshare", "-m", "--propagation", "private", "sh", "-c", self._private_tmp_script(),
                    "private-tmp", "setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid,
                    "--clear-groups", "--"] + args
            as_user = {}
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen(args, cwd=self.home, env=env, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT,
                                         start_new_session=True, **as_user)

    def _private_tmp_script(self):
        """Shell lines, run as root in a new mount namespace, that give the
        compositor a /tmp of its own with the low displays' lock files and
        the session's folder still in place, then run "$@"."""
        lines = [
            "set -e",
            # The session's folder stays reachable through the working
            # directory while the new /tmp hides the old one.
            "cd %s" % shlex.quote(self.root),
            "mount -t tmpfs -o mode=1777 tmpfs /tmp",
            "mkdir -m 1777 /tmp/.X11-unix",
            "n=0",
            "while [ $n -lt %d ]; do printf '%%10d\\n' 1 > /tmp/.X$n-lock; n=$((n+1)); done"
            % FIRST_SESSION_DISPLAY,
            "mkdir -p %s" % shlex.quote(self.root),
            "mount --no-canonicalize --bind . %s" % shlex.quote(self.root),
            'exec "$@"',
        ]
        return "\n".join(lines)

    def _as_user(self):
        if os.geteuid() != 0:
            return {}
        return {"user": self.uid, "group": self.gid, "extra_groups": []}

    def xwayland_display(self):
        """(DISPLAY, XAUTHORITY or None) of the session's XWayland, from its
        command line, once it runs."""
        for pid in processes_with("XDG_RUNTIME_DIR=" + self.runtime):
            args = command_line(pid)
            if args and os.path.basename(args[0]) == "Xwayland":
                display = next((a for a in args[1:] if re.fullmatch(r":\d+", a)), None)
                auth = args[args.index("-auth") + 1] if "-auth" in args[:-1] else None
                if display:
                    return display, auth
        return None

    def wait_x(self, timeout):
        """Waits until the session's XWayland answers."""
        e2elib.wait_for(lambda: self.alive() and self.run(["xprop", "-root", "-len", "0"],
                                                          timeout=10).returncode == 0,
                        timeout=timeout, interval=0.05, what="XWayland")

    def alive(self):
        if self.proc.poll() is not None:
            raise RuntimeError("the session ended at start:\n" + self.log())
        return True

    def update_activation_environment(self):
        """The portals are started by the bus with its activation
        environment: it must know the displays first."""
        self.check(["dbus-update-activation-environment", "WAYLAND_DISPLAY", "DISPLAY",
                    "XAUTHORITY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "PATH"]
                   + [k for k in ("DBUS_SYSTEM_BUS_ADDRESS", "KDE_FULL_SESSION",
                                  "KDE_SESSION_VERSION") if k in self.env])

    def close(self):
        if self in _live_sessions:
            _live_sessions.remove(self)
        if self.xwayland is not None:
            self.xwayland.close()
        for helper in self.helpers:
            if helper.poll() is None:
                helper.kill()
            helper.wait()
        if self.root is not None:
            self._end_processes()
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
        if self.proc is not None:
            self.proc.wait()
        if self.lock is not None:
            self._release_lock()
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def _release_lock(self):
        self.lock.close()  # releases the lock
        self.lock = None

    def _end_processes(self):
        """Kills every process of the session. None gets time to clean up: a
        compositor would start XWayland again when it goes first. A process
        being forked now shows up in a later scan; the session is gone when
        two scans in a row find nothing."""
        tag = "XDG_RUNTIME_DIR=" + self.runtime
        quiet = 0
        deadline = time.monotonic() + 60
        while quiet < 2 and time.monotonic() < deadline:
            pids = processes_with(tag)
            quiet = 0 if pids else quiet + 1
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")[-4000:]
        except OSError:
            return "(no log)"

    # ---- programs in the session -------------------------------------------

    def popen(self, args, cwd=None, env=None, **kw):
        full = dict(self.env)
        if env:
            full.update(env)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        kw.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(args, cwd=cwd or self.work, env=full, **self._as_user(), **kw)

    def run(self, args, cwd=None, env=None, input=None, timeout=60):
        full = dict(self.env)
        if env:
            full.update(env)
        return subprocess.run(args, cwd=cwd or self.work, env=full, input=input,
                              stdin=None if input is not None else subprocess.DEVNULL,
                              capture_output=True, timeout=timeout, **self._as_user())

    def check(self, args, **kw):
        result = self.run(args, **kw)
        if result.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (args, result.returncode,
                                                        result.stderr.decode(errors="replace")))
        return result.stdout

    def pids_of(self, name):
        """Pids of the session's processes whose program is called name."""
        pids = []
        for pid in processes_with("XDG_RUNTIME_DIR=" + self.runtime):
            try:
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == name[:15]:
                        pids.append(pid)
            except OSError:
                continue
        return pids

    def own_dir(self, name):
        """A new directory in the session's folder that the session's user owns."""
        return self._own_dir(name)

    def own_copy(self, path, name=None):
        """A copy of a built file in the session's folder, which the
        session's user can run wherever the build tree is."""
        copy = os.path.join(self.root, name or os.path.basename(path))
        shutil.copy(path, copy)
        os.chmod(copy, 0o755)
        return copy

    def type_key(self, name):
        """Types a key (xdotool's name, e.g. "Print" or "alt+Print") to the
        compositor, as a keyboard does."""
        raise NotImplementedError


class SwaySession(Session):
    """Headless sway at width x height. bindings: key name to the command
    sway runs for it (bindsym). Ready once XWayland answers, PipeWire runs,
    the bus knows the display and the portal's wlr backend answers."""

    desktop = "sway:GNOME"
    shared_lock = LOCK_FILE

    def __init__(self, width=1280, height=800, bindings=None, **kw):
        self.bindings = dict(bindings or {})
        self.bound_keys = set(self.bindings)
        super().__init__(width, height, **kw)

    def _prepare(self):
        self._remove_portal_file()
        super()._prepare()

    def _start(self, timeout):
        env_file = os.path.join(self.runtime, "session.env")
        config = [
            "output HEADLESS-1 resolution %dx%d" % (self.width, self.height),
            "xwayland force",
            "default_border none",
            "exec pipewire",
            "exec dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XDG_CURRENT_DESKTOP"
            " && env -0 > %s.part && mv %s.part %s" % ((shlex.quote(env_file),) * 3),
        ] + ["bindsym %s exec %s" % (key, command) for key, command in self.bindings.items()]
        self.config = os.path.join(self.root, "sway.config")
        with open(self.config, "w") as f:
            f.write("\n".join(config) + "\n")
        env = dict(self.base_env, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                   WLR_LIBINPUT_NO_DEVICES="1")
        self._launch(["sway", "-c", self.config], env)
        e2elib.wait_for(lambda: os.path.exists(env_file) and self.alive(),
                        timeout=timeout, what="sway to start")
        with open(env_file, "rb") as f:
            pairs = (item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
            self.env = {k.decode(): v.decode() for k, v in pairs}
        self.wait_x(timeout)
        e2elib.wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")),
                        timeout=timeout, what="PipeWire")
        self._start_screenshot_backend(timeout)

    def _start_screenshot_backend(self, timeout):
        """Starts the portal's wlr backend and waits until its loop answers,
        as in a desktop session, where the backends run long before the
        first capture.

        xdg-desktop-portal-wlr 0.7 reads a message that comes while it is
        still starting (after it takes its name) into its D-Bus queue, then
        polls the socket without looking at that queue: the message stays
        unanswered until something else reaches it. Started by the program's
        first portal call, the portal asks it for its properties at just
        that moment and waits 25 s (the D-Bus timeout) before it takes its
        own name, and the program's screenshot request waits behind that.
        A ping caught that way is answered when the next one arrives; once
        one is answered, the backend is in its loop and answers at once."""
        self.check(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.StartServiceByName",
                    "string:" + WLR_BACKEND, "uint32:0"], timeout=timeout)
        ping = ["dbus-send", "--session", "--print-reply", "--reply-timeout=500",
                "--dest=" + WLR_BACKEND, "/org/freedesktop/portal/desktop",
                "org.freedesktop.DBus.Peer.Ping"]
        e2elib.wait_for(lambda: self.run(ping).returncode == 0, timeout=timeout,
                        interval=0.1, what="the wlr portal backend to answer")

    def _remove_portal_file(self):
        try:
            os.remove(PORTAL_FILE)
        except FileNotFoundError:
            pass

    def _release_lock(self):
        self._remove_portal_file()
        super()._release_lock()

    def grim(self, path):
        self.check(["grim", path])

    def focus_window(self, window):
        """Gives an X11 window the keyboard focus by sway's own command, as a
        click or a key binding of the user's does. sway answers a request to
        activate a window (_NET_ACTIVE_WINDOW, xdotool's windowactivate) only
        by marking it urgent, and focuses the window it mapped last: it maps
        an XWayland window once the window's first picture reaches it, so
        two windows shown one right after the other get the focus in either
        order."""
        self.check(["swaymsg", "[id=%d]" % window, "focus"])

    def wtype_key(self, *keys):
        args = ["wtype"]
        for key in keys:
            args += ["-k", key]
        self.check(args)

    def type_key(self, name):
        self.wtype_key(name)


class SwayBeside(Session):
    """Headless sway at width x height without XWayland, PipeWire or portal:
    a compositor beside a program that runs on an X server of its own (an
    Xvfb), which reaches it through WAYLAND_DISPLAY (`socket`, the socket's
    absolute path, which needs no XDG_RUNTIME_DIR of the same user). sway
    can be ended and started again, at another size, on the same socket:
    unlike XWayland's clients, the program outlives its compositor.

    Nothing here is at a fixed path: no shared lock."""

    desktop = "sway"
    has_xwayland = False

    def _install_program(self):
        return None  # the program runs from the build tree, outside the session

    def _start(self, timeout):
        self.start_sway(self.width, self.height, timeout)

    def start_sway(self, width, height, timeout=60):
        """sway at this size; its socket's path in self.socket."""
        self.width, self.height = width, height
        env_file = os.path.join(self.runtime, "sway.env")
        try:
            os.remove(env_file)
        except FileNotFoundError:
            pass
        config = [
            "output HEADLESS-1 resolution %dx%d" % (width, height),
            "xwayland disable",
            "default_border none",
            "exec env -0 > %s.part && mv %s.part %s" % ((shlex.quote(env_file),) * 3),
        ]
        self.config = os.path.join(self.root, "sway.config")
        with open(self.config, "w") as f:
            f.write("\n".join(config) + "\n")
        self._launch(["sway", "-c", self.config],
                     dict(self.base_env, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                          WLR_LIBINPUT_NO_DEVICES="1"))
        e2elib.wait_for(lambda: os.path.exists(env_file) and self.alive(),
                        timeout=timeout, what="sway to start")
        with open(env_file, "rb") as f:
            pairs = (item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
            name = {k.decode(): v.decode() for k, v in pairs}["WAYLAND_DISPLAY"]
        self.socket = os.path.join(self.runtime, name)
        self.env = dict(self.base_env, WAYLAND_DISPLAY=self.socket)

    def sway_pid(self):
        pids = self.pids_of("sway")
        return pids[0] if pids else None

    def end_sway(self, sig=signal.SIGTERM):
        """Ends sway with sig and waits until it and its session have gone
        (its clients end with their connection)."""
        os.kill(self.sway_pid(), sig)
        self.proc.wait(timeout=30)
        e2elib.wait_for(lambda: not self.pids_of("sway"), timeout=30, what="sway to end")

    def unread_bytes(self):
        """Bytes that sway's clients have sent and sway has not read yet (a
        stopped sway reads none), from ss: the receive queues of sway's
        connected sockets."""
        pid = self.sway_pid()
        out = subprocess.run(["ss", "-x", "-p", "-H", "state", "established"],
                             capture_output=True, text=True, check=True).stdout
        return sum(int(line.split()[1]) for line in out.splitlines()
                   if "pid=%d," % pid in line)

    def show_picture(self, path):
        """A picture over the whole output (swaybg, a Wayland client)."""
        self.helpers.append(self.popen(["swaybg", "-i", path, "-m", "fill"]))

    def grim_ppm(self):
        """grim's image of the output: (width, height, rgb)."""
        return images.read_ppm(self.check(["grim", "-t", "ppm", "-"]))


class KdeSession(Session):
    """Headless KWin at width x height with XWayland, KWin's own global
    shortcuts (from ~/.config/kglobalshortcutsrc, which must be in place
    before KWin starts: prepare_home(home) writes it) and the KDE portal.

    /usr/bin/kwin_wayland carries a file capability (cap_sys_resource) that
    a restricted bounding set cannot grant: exec fails. A plain copy has
    none. Keys are typed through KWin's fake-input protocol (kwin_keys.c),
    which KWin offers only to clients it trusts: here to all of them."""

    desktop = "KDE"
    private_tmp = True
    bound_keys = frozenset(("Print", "alt+Print", "Pause", "alt+Pause"))
    # evdev codes
    KEY_CODES = {"Print": 99, "Pause": 119, "alt": 56}

    def __init__(self, width=1280, height=800, prepare_home=None, kwin_env=None,
                 kwin_finds_program=False, **kw):
        self.prepare_home = prepare_home
        self.kwin_env = dict(kwin_env or {})
        self.kwin_finds_program = kwin_finds_program
        super().__init__(width, height, **kw)

    def _start(self, timeout):
        for folder in (".config", ".local", ".local/share", ".local/share/applications",
                       "Pictures"):
            self._own_dir(os.path.join("home", folder))
        if self.prepare_home:
            self.prepare_home(self.home)
            for top, dirs, files in os.walk(self.home):
                for name in dirs + files:
                    os.chown(os.path.join(top, name), self.uid, self.gid)
        self.kwin = self.own_copy("/usr/bin/kwin_wayland")
        self.keys = self.own_copy(os.path.join(self.build_dir, "tests", "e2e", "kwin_keys"))
        self.plasma = plasma_version()
        env = dict(self.base_env, KDE_FULL_SESSION="true", KDE_SESSION_VERSION=str(self.plasma),
                   KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
        if self.plasma >= 6:
            # kglobalacceld finds the desktop files of command shortcuts
            # through the menu Plasma 6 installs, plasma-applications.menu.
            env["XDG_MENU_PREFIX"] = "plasma-"
        if self.kwin_finds_program:
            # The installed program's desktop entries where KWin looks for
            # them, as for a package: its screenshot interface then answers
            # the program.
            env["XDG_DATA_DIRS"] = os.path.join(self.prefix, "share") + ":/usr/local/share:/usr/share"
        env.update(self.kwin_env)
        self._launch([self.kwin, "--virtual", "--width", str(self.width), "--height",
                      str(self.height), "--xwayland", "--socket", "wayland-0",
                      "--no-lockscreen"], env)
        found = e2elib.wait_for(lambda: self.alive() and self.xwayland_display(),
                                timeout=timeout, interval=0.05, what="KWin's XWayland")
        self.env = dict(env, WAYLAND_DISPLAY="wayland-0", DISPLAY=found[0],
                        DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        for key in ("KWIN_WAYLAND_NO_PERMISSION_CHECKS", "XDG_DATA_DIRS") + tuple(self.kwin_env):
            self.env.pop(key, None)
        if found[1]:
            self.env["XAUTHORITY"] = found[1]
        self.wait_x(timeout)
        self.update_activation_environment()

    def xwayland_display(self):
        """KWin 5 starts XWayland at once; KWin 6 listens on the X socket
        itself and starts XWayland for the first X client."""
        found = super().xwayland_display()
        if found or self.plasma < 6:
            return found
        for pid in self.pids_of(os.path.basename(self.kwin)):
            display = listening_x_display(pid)
            if display:
                return display, None
        return None

    def type_key(self, name):
        *modifiers, key = name.split("+")
        args = ["+%d" % self.KEY_CODES[m] for m in modifiers]
        args.append(str(self.KEY_CODES[key]))
        args += ["-%d" % self.KEY_CODES[m] for m in reversed(modifiers)]
        self.check([self.keys] + args)

    def spectacle(self, path):
        """The desktop's own screenshot of the whole screen, by its own tool."""
        self.check(["spectacle", "-b", "-n", "-f", "-o", path], timeout=60)


class GnomeSession(Session):
    """Headless GNOME Shell at width x height with XWayland, the GNOME portal,
    gsd-media-keys (which runs the custom key bindings; there is no
    gnome-session to start it) and a dbus-daemon of its own standing in for
    the system bus, which the shell needs. prepare(session) runs once the
    shell and the bus are up, before gsd-media-keys starts (the README's
    gsettings lines go there).

    The screenshot permission is granted before the first request, as a user
    answers GNOME's question once; grant=False leaves the question to come.
    Keys are typed to mutter through its RemoteDesktop interface
    (mutter_keys.cpp), with one remote-desktop session held open throughout:
    mutter shows an indicator for it at the top right, which would come and
    go with each session."""

    desktop = "GNOME"
    private_tmp = True
    bound_keys = frozenset(("Print", "alt+Print", "Pause", "alt+Pause"))
    KEYSYMS = {"Print": 0xFF61, "Pause": 0xFF13, "Escape": 0xFF1B, "alt": 0xFFE9, "Tab": 0xFF09,
               "Return": 0xFF0D}

    def __init__(self, width=1280, height=800, prepare=None, grant=True, **kw):
        self.prepare = prepare
        self.grant = grant
        self.keys = None
        super().__init__(width, height, **kw)

    def _system_bus(self):
        """A real dbus-daemon with nothing on it, as the system bus."""
        socket = os.path.join(self.runtime, "system_bus_socket")
        config = os.path.join(self.root, "system-bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><type>system</type><listen>unix:path=%s</listen>"
                    "<auth>EXTERNAL</auth><policy context=\"default\">"
                    "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                    "<allow own=\"*\"/></policy></busconfig>\n"
                    % socket)
        self.helpers.append(subprocess.Popen(
            ["dbus-daemon", "--nofork", "--config-file=" + config], env=self.base_env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            **self._as_user()))
        e2elib.wait_for(lambda: os.path.exists(socket), timeout=10, what="the system bus")
        return "unix:path=" + socket

    def _start(self, timeout):
        env = dict(self.base_env, DBUS_SYSTEM_BUS_ADDRESS=self._system_bus(),
                   GSK_RENDERER="cairo")
        # No notification banners: the shell greets a session without GDM
        # with one ("Screen Lock disabled") that stays for seconds.
        self._launch(["sh", "-c", "gsettings set org.gnome.desktop.notifications show-banners false"
                      ' && exec "$@"', "sh", "gnome-shell", "--headless", "--wayland",
                      "--virtual-monitor", "%dx%d" % (self.width, self.height),
                      "--wayland-display=wayland-0"], env)
        found = e2elib.wait_for(lambda: self.alive() and self.xwayland_display(),
                                timeout=timeout, interval=0.05, what="mutter's XWayland")
        self.env = dict(env, WAYLAND_DISPLAY="wayland-0", DISPLAY=found[0],
                        DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        if found[1]:
            self.env["XAUTHORITY"] = found[1]
        self.update_activation_environment()
        e2elib.wait_for(lambda: self.alive() and "GNOME Shell started" in self.log(),
                        timeout=timeout, interval=0.05, what="GNOME Shell")
        self.wait_x(timeout)
        if self.grant:
            self.check(["gdbus", "call", "--session", "--dest",
                        "org.freedesktop.impl.portal.PermissionStore", "--object-path",
                        "/org/freedesktop/impl/portal/PermissionStore", "--method",
                        "org.freedesktop.impl.portal.PermissionStore.SetPermission",
                        "screenshot", "true", "screenshot", "", "['yes']"])
        if self.prepare:
            self.prepare(self)
        self.helpers.append(self.popen(["/usr/libexec/gsd-media-keys"]))
        self.keys = self.popen([self.own_copy(os.path.join(self.build_dir, "tests", "e2e",
                                                           "mutter_keys"))],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.helpers.append(self.keys)
        line = self.keys.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError("mutter_keys: %s\n%s" % (line or "ended", self.log()))
        # The shell starts in the overview.
        self.type_key("Escape")
        e2elib.wait_for(self.media_keys_ready, timeout=timeout, interval=0.1,
                        what="gsd-media-keys")

    def media_keys_ready(self):
        return self.run(["gdbus", "introspect", "--session", "--dest",
                         "org.gnome.SettingsDaemon.MediaKeys", "--object-path",
                         "/org/gnome/SettingsDaemon/MediaKeys"]).returncode == 0

    def type_key_held(self, name, seconds):
        """Presses a key, holds it for `seconds` and releases it."""
        code = "%x" % self.KEYSYMS[name]
        for word in ("+" + code, "-" + code):
            self.keys.stdin.write(word + "\n")
            self.keys.stdin.flush()
            answer = self.keys.stdout.readline().strip()
            if answer != "ok":
                raise AssertionError("mutter_keys: " + (answer or "ended"))
            if word[0] == "+":
                time.sleep(seconds)

    def type_key(self, name):
        *modifiers, key = name.split("+")
        words = ["+%x" % self.KEYSYMS[m] for m in modifiers]
        words.append("%x" % self.KEYSYMS[key])
        words += ["-%x" % self.KEYSYMS[m] for m in reversed(modifiers)]
        self.keys.stdin.write(" ".join(words) + "\n")
        self.keys.stdin.flush()
        answer = self.keys.stdout.readline().strip()
        if answer != "ok":
            raise AssertionError("mutter_keys: " + (answer or "ended"))

    def screenshot(self, path):
        """The desktop's own screenshot of the whole screen, by its own tool."""
        self.check(["gnome-screenshot", "-f", path], timeout=60)


class Program(e2elib.Grabstow):
    """The real program started inside the session, as the session's user, in
    a fresh working directory and Windows directory; e2elib's helpers look at
    its windows on the session's XWayland display. It is the copy installed
    in the session's folder."""

    def __init__(self, session, args=(), env=None):
        self.display = session.xwayland
        self.session = session
        self.root = session.own_dir("grabstow-%d" % time.monotonic_ns())
        self.workdir = os.path.join(self.root, "work")
        self.windir = os.path.join(self.root, "windir")
        for path in (self.workdir, self.windir):
            os.mkdir(path)
            os.chown(path, session.uid, session.gid)
        self.env = {"WINDIR": self.windir, "HOME": self.root}
        self.env.update(env or {})
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = session.popen([session.program] + list(args), cwd=self.workdir,
                                  env=self.env, stderr=self.stderr)

    def said(self):
        """What the program has written to its standard error so far."""
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def command(self, *args, timeout=60):
        """Runs the program once more with these options, beside the running
        copy, in the same directories: (status, stdout, stderr)."""
        result = self.session.run([self.session.program] + list(args), cwd=self.workdir,
                                  env=self.env, timeout=timeout)
        return (result.returncode, result.stdout.decode(errors="replace"),
                result.stderr.decode(errors="replace"))


class SessionTest:
    """What every session's test case does alike, mixed into a
    unittest.TestCase: the session closed after the test, a photo for the
    desktop's background, the program started in the session, and on a
    failure the program's output (or the session's log) on stderr."""

    def monitor_bus(self, rule):
        """The lines that dbus-monitor prints for rule on the session's bus,
        growing while the test runs; returned once the monitor monitors."""
        monitor = self.session.popen(["dbus-monitor", "--session", rule],
                                     stdout=subprocess.PIPE)
        self.addCleanup(monitor.stdout.close)
        self.addCleanup(monitor.wait)
        self.addCleanup(monitor.kill)
        lines = []
        threading.Thread(target=lambda: lines.extend(monitor.stdout), daemon=True).start()
        # The monitor's own name is taken from it once it monitors.
        e2elib.wait_for(lambda: any(b"NameLost" in line for line in lines), timeout=10,
                        what="dbus-monitor")
        return lines

    def use_session(self, session):
        """Makes session the test's own and returns the path of a photo of
        the test's screen size that the session's user can read."""
        self.session = session
        self.addCleanup(session.close)
        self.addCleanup(self.report_on_failure, None)
        picture = os.path.join(session.work, "photo.png")
        images.photo(picture, self.width, self.height)
        os.chmod(picture, 0o644)
        return picture

    def report_on_failure(self, app):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is not None and any(test is self for test, _ in
                                      result.failures + result.errors):
            text = app.report() if app else "session log:\n" + self.session.log()
            sys.stderr.write("\n" + text + "\n")

    def start(self, env=None):
        app = Program(self.session, env=env)
        self.addCleanup(app.stop)
        self.addCleanup(self.report_on_failure, app)
        app.wait_started()
        return app
