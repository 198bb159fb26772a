"""A private CUPS scheduler for print tests: its own configuration on 127.0.0.1,
one raw queue "capture" whose socket device is a listener of this process, so
every job's bytes (a PDF from Qt) are captured as the printer would get them.

Needs root (cupsd) and the cups package; `available()` says whether it can run."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

QUEUE = "capture"


def available():
    return os.geteuid() == 0 and shutil.which("cupsd") and shutil.which("lpadmin")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PrivateCups:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="grabstow-cups-")
        self.jobs = []
        self._lock = threading.Lock()
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(4)
        threading.Thread(target=self._serve, daemon=True).start()
        port = _free_port()
        self.server = "127.0.0.1:%d" % port
        etc = os.path.join(self.root, "etc")
        for sub in ("etc/ppd", "spool", "cache", "state", "log", "tmp"):
            os.makedirs(os.path.join(self.root, sub))
        # The backend runs as lp and reads the job from the spool.
        os.chmod(self.root, 0o755)
        os.chmod(os.path.join(self.root, "spool"), 0o755)
        os.chmod(os.path.join(self.root, "tmp"), 0o1777)
        with open(os.path.join(etc, "cupsd.conf"), "w") as f:
            f.write("Listen %s\nLogLevel warn\nWebInterface No\nBrowsing Off\n"
                    "DefaultAuthType None\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                    "</Policy>\n" % self.server)
        with open(os.path.join(etc, "cups-files.conf"), "w") as f:
            r = self.root
            f.write("ServerRoot %s/etc\nRequestRoot %s/spool\nCacheDir %s/cache\n"
                    "StateDir %s/state\nTempDir %s/tmp\nErrorLog %s/log/error_log\n"
                    "AccessLog %s/log/access_log\nPageLog %s/log/page_log\n"
                    "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                    "User lp\nGroup lp\nSystemGroup root\n" % ((r,) * 8))
        self.env = dict(os.environ, CUPS_SERVER=self.server)
        self.proc = subprocess.Popen(
            ["cupsd", "-f", "-c", os.path.join(etc, "cupsd.conf"),
             "-s", os.path.join(etc, "cups-files.conf")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while self._lp(["lpstat", "-r"]).returncode != 0:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.close()
                raise RuntimeError("private cupsd did not start")
            time.sleep(0.1)
        device = "socket://127.0.0.1:%d" % self._listener.getsockname()[1]
        for args in (["lpadmin", "-p", QUEUE, "-E", "-v", device, "-m", "raw"],
                     ["lpadmin", "-d", QUEUE]):
            result = self._lp(args)
            if result.returncode != 0:
                self.close()
                raise RuntimeError("%s failed: %s" % (args, result.stderr))

    def _lp(self, args):
        return subprocess.run(args[:1] + ["-h", self.server] + args[1:], env=self.env,
                              capture_output=True, text=True, timeout=30)

    def _serve(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            data = b""
            with conn:
                while True:
                    chunk = conn.recv(1 << 16)
                    if not chunk:
                        break
                    data += chunk
            with self._lock:
                self.jobs.append(data)

    def received(self):
        with self._lock:
            return list(self.jobs)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._listener.close()
        shutil.rmtree(self.root, ignore_errors=True)
