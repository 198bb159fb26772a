"""A real Wayland session for end-to-end tests: headless sway with XWayland,
PipeWire and the desktop portal (xdg-desktop-portal with its wlr backend for
the screenshot and its gtk backend for access), all on a private session bus
under dbus-run-session.

sway refuses to run as root, so when the tests run as root the whole session
runs as the user "nobody"; every program that talks to the session (the
program under test, grim, wtype, wl-paste) runs as that user with the
session's environment. Each session has its own XDG_RUNTIME_DIR, and every
process that carries it is ended when the session closes, also after a
failure: sway starts its commands in sessions of their own and the bus
starts the portals, so the process tree alone does not find them all.

xdg-desktop-portal-wlr writes every screenshot to the fixed path /tmp/out.png
(through grim). Sessions on one machine therefore take turns through a lock
file, and each removes a leftover /tmp/out.png before it starts (one left by
another user makes the portal fail)."""

import fcntl
import grp
import os
import pwd
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

import e2elib

PORTAL_FILE = "/tmp/out.png"
LOCK_FILE = "/tmp/snaprook-wayland-session.lock"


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


def sanitizer_env():
    """The sanitizer settings of the test run, for the program started inside
    the session (strict string checks stop Qt's X11 platform, see e2elib)."""
    env = {}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] = ":".join(o for o in env["ASAN_OPTIONS"].split(":")
                                       if not o.startswith("strict_string_checks"))
    return env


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


class XWayland(e2elib.Display):
    """The session's XWayland display, with e2elib's X11 helpers (xdotool,
    xwininfo, xprop); the tools run as the session's user.

    A key that sway binds, pressed alone, is typed as a user's keyboard types
    it: to the compositor (wtype), which runs the binding. Other keys go to
    the focused X window through XTest. wtype brings a keymap of its own
    with only its keys, which the compositor hands on to XWayland; before
    XTest keys the full keymap is put back, or xdotool would map missing
    keys for a moment and the program would read the map too late."""

    def __init__(self, session):  # noqa: super().__init__ would start an Xvfb
        self.session = session
        self.width, self.height, self.depth = session.width, session.height, 24
        self.procs = []
        self.name = session.env["DISPLAY"]
        self.env = dict(session.env)
        self.home = session.home

    def full_keymap(self):
        self.run(["setxkbmap", "-layout", "us"])

    def key(self, *names, window=None):
        if len(names) == 1 and names[0] in self.session.bound_keys and window is None:
            self.session.wtype_key(names[0])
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
    """Headless sway at width x height. bindings: key name to the command
    sway runs for it (bindsym). The session is ready when the constructor
    returns: XWayland answers, PipeWire runs, and the bus knows the display."""

    def __init__(self, width=1280, height=800, bindings=None, timeout=60, lock_timeout=900):
        self.width, self.height = width, height
        self.bound_keys = set(bindings or {})
        config_lines = ["bindsym %s exec %s" % (key, command)
                        for key, command in (bindings or {}).items()]
        self.uid, self.gid, self.user = session_user()
        self.proc = None
        self.lock = None
        self.root = None
        self.xwayland = None
        if not _live_sessions:
            signal.signal(signal.SIGTERM, _end_live_sessions)
        _live_sessions.append(self)
        try:
            self._start(config_lines, timeout, lock_timeout)
        except BaseException:
            self.close()
            raise

    # ---- start and stop ----------------------------------------------------

    def _take_lock(self, timeout):
        self.lock = open(LOCK_FILE, "a+")
        try:
            os.chmod(LOCK_FILE, 0o666)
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

    def _start(self, config_lines, timeout, lock_timeout):
        self._take_lock(lock_timeout)
        self._remove_portal_file()
        self.root = tempfile.mkdtemp(prefix="snaprook-wayland-")
        os.chmod(self.root, 0o755)
        self.runtime = self._own_dir("runtime", 0o700)
        self.home = self._own_dir("home")
        self.work = self._own_dir("work")
        env_file = os.path.join(self.runtime, "session.env")
        config = [
            "output HEADLESS-1 resolution %dx%d" % (self.width, self.height),
            "xwayland force",
            "default_border none",
            "exec pipewire",
            # The portals are started by the bus with its activation
            # environment: it must know the displays first.
            "exec dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XDG_CURRENT_DESKTOP"
            " && env -0 > %s.part && mv %s.part %s" % ((shlex.quote(env_file),) * 3),
        ] + list(config_lines)
        self.config = os.path.join(self.root, "sway.config")
        with open(self.config, "w") as f:
            f.write("\n".join(config) + "\n")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CURRENT_DESKTOP": "sway:GNOME",
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "NO_AT_BRIDGE": "1",
        }
        env.update(sanitizer_env())
        self.log_path = os.path.join(self.root, "session.log")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(["dbus-run-session", "--", "sway", "-c", self.config],
                                         cwd=self.home, env=env, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT,
                                         start_new_session=True, **self._as_user())
        e2elib.wait_for(lambda: os.path.exists(env_file) or self.proc.poll() is not None,
                        timeout=timeout, what="sway to start")
        if self.proc.poll() is not None:
            raise RuntimeError("sway ended at start:\n" + self.log())
        with open(env_file, "rb") as f:
            pairs = (item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
            self.env = {k.decode(): v.decode() for k, v in pairs}
        e2elib.wait_for(lambda: self.run(["xprop", "-root", "-len", "0"]).returncode == 0,
                        timeout=timeout, interval=0.1, what="XWayland")
        e2elib.wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")),
                        timeout=timeout, what="PipeWire")
        self.xwayland = XWayland(self)

    def _as_user(self):
        if os.geteuid() != 0:
            return {}
        return {"user": self.uid, "group": self.gid, "extra_groups": []}

    def _remove_portal_file(self):
        try:
            os.remove(PORTAL_FILE)
        except FileNotFoundError:
            pass

    def close(self):
        if self in _live_sessions:
            _live_sessions.remove(self)
        if self.xwayland is not None:
            self.xwayland.close()
        if self.root is not None:
            self._end_processes()
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
        if self.proc is not None:
            self.proc.wait()
        if self.lock is not None:
            self._remove_portal_file()
            self.lock.close()  # releases the lock
            self.lock = None
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def _end_processes(self):
        """Kills every process of the session. None gets time to clean up:
        sway would start XWayland again when it goes first. A process being
        forked now shows up in a later scan; the session is gone when two
        scans in a row find nothing."""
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

    def grim(self, path):
        self.check(["grim", path])

    def wtype_key(self, *keys):
        args = ["wtype"]
        for key in keys:
            args += ["-k", key]
        self.check(args)


class Program(e2elib.Grabstow):
    """The real program started inside the session, as the session's user, in
    a fresh working directory and Windows directory; e2elib's helpers look at
    its windows on the session's XWayland display."""

    def __init__(self, session, binary=e2elib.GRABSTOW, args=(), env=None):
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
        self.proc = session.popen([binary] + list(args), cwd=self.workdir, env=self.env,
                                  stderr=self.stderr)

    def command(self, *args, timeout=60):
        """Runs the program once more with these options, beside the running
        copy, in the same directories: (status, stdout, stderr)."""
        result = self.session.run([e2elib.GRABSTOW] + list(args), cwd=self.workdir,
                                  env=self.env, timeout=timeout)
        return (result.returncode, result.stdout.decode(errors="replace"),
                result.stderr.decode(errors="replace"))
