"""Shared pieces of the end-to-end tests: the binary, bounded waits, tmux and ptys."""

import fcntl
import os
import pty
import select
import shutil
import subprocess
import tempfile
import threading
import time
import tty
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("KORIMENA_BIN", os.path.join(ROOT, "build", "korimena"))
# One protocol run of the program on line 1, through its starters (tests/driver).
DRIVER = os.environ.get(
    "KORIMENA_XFER_DRIVER", os.path.join(os.path.dirname(BIN), "korimena_xfer_driver"))

# The program's messages in its own language, Japanese, whatever the locale of the shell that
# runs the tests: a test that wants English asks for it.
for _name in ("LC_ALL", "LC_MESSAGES", "LANGUAGE"):
    os.environ.pop(_name, None)
os.environ["LANG"] = "C.UTF-8"

# Generous bounds: the tests must pass on a busy two-core machine.
DEFAULT_TIMEOUT = 30.0
F_SETPIPE_SZ = 1031  # fcntl: a pipe's size


def wait_until(condition, timeout=DEFAULT_TIMEOUT, interval=0.02, what="condition"):
    """Polls condition() until it is true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def sjis(text):
    return text.encode("cp932")


class PtyLine:
    """A pseudo-terminal whose slave path KORIMENA opens as a device; the test holds the master.
    With for_peer, the master stays blocking and raw, so that a peer process can take it as its
    standard input and output."""

    def __init__(self, for_peer=False):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        if for_peer:
            tty.setraw(self.master)
        else:
            os.set_blocking(self.master, False)
        self.received = bytearray()

    def write(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.master], [], 1.0)
            try:
                n = os.write(self.master, view)
            except BlockingIOError:
                continue
            view = view[n:]

    def pump(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                return
            if not chunk:
                return
            self.received += chunk

    def wait_received(self, data, timeout=DEFAULT_TIMEOUT):
        def seen():
            self.pump()
            return data in self.received
        wait_until(seen, timeout, what=f"{data!r} from the program")

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Session:
    """KORIMENA in its terminal session on `line` without a terminal: keys from a pipe, the
    display (raw bytes) into a pipe that a reader thread empties, at most `display_rate` bytes
    a second when given; the log in cwd/SESSION.LOG."""

    def __init__(self, wire, cwd, line=1, speed=9600, display_rate=None):
        env = dict(os.environ, KORIMENA_CONSOLE="raw")
        env[f"KORIMENA_LINE{line}"] = wire
        if line == 0:
            env["KORIMENA_TOVBIOS"] = "off"
        self.log_path = os.path.join(cwd, "SESSION.LOG")
        self.proc = subprocess.Popen([BIN, f"/P:{line}", f"/B:{speed}", "/L:SESSION.LOG"],
                                     cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if display_rate:
            fcntl.fcntl(self.proc.stdout.fileno(), F_SETPIPE_SZ, 4096)
        self.rate = display_rate
        self.display = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 1024 if self.rate else 65536)
            if not chunk:
                return
            with self.lock:
                self.display += chunk
            if self.rate:
                # The slow display itself, not a wait for anything: it paces the reading.
                time.sleep(len(chunk) / self.rate)

    def shown(self):
        with self.lock:
            return bytes(self.display)

    def wait_shown(self, data, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: data in self.shown(), timeout, what=f"{data[:60]!r} on the display")

    def type(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def finish(self):
        """Ends the program as a SIGTERM from another process does; its status and the log."""
        self.proc.terminate()
        status = self.proc.wait(timeout=DEFAULT_TIMEOUT)
        self.reader.join(timeout=DEFAULT_TIMEOUT)
        with open(self.log_path, "rb") as f:
            return status, f.read()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=DEFAULT_TIMEOUT)
        self.proc.stdin.close()
        self.proc.stdout.close()


class Tmux:
    """One tmux server of its own, with one window running a command in a real terminal."""

    def __init__(self, command, env=None, cwd=None, width=80, height=25):
        self.socket = f"korimena-{uuid.uuid4().hex[:8]}"
        full_env = dict(os.environ)
        full_env.update(env or {})
        full_env.setdefault("TERM", "xterm-256color")
        full_env["LANG"] = "C.UTF-8"
        full_env["LC_ALL"] = "C.UTF-8"
        self.env = full_env
        args = ["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                "-x", str(width), "-y", str(height), "-s", "t"]
        for k in ("KORIMENA_LINE0", "KORIMENA_LINE1", "KORIMENA_LINE2", "KORIMENA_TOVBIOS",
                  "KORIMENA_CONSOLE", "KORIMENA_NAMES", "TZ"):
            if k in (env or {}):
                args += ["-e", f"{k}={env[k]}"]
        args.append(command)
        subprocess.run(args, check=True, env=full_env, cwd=cwd)
        self.tmux("set-option", "-g", "remain-on-exit", "on")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=check, env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def literal(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "t").stdout

    def wait_screen(self, text, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: text in self.screen(), timeout, what=f"{text!r} on the screen")

    def pane_dead(self):
        out = self.tmux("display-message", "-p", "-t", "t", "#{pane_dead} #{pane_dead_status}",
                        check=False).stdout.split()
        return out if len(out) >= 2 and out[0] == "1" else None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        pid = self.pane_pid()

        def ended():
            dead = self.pane_dead()
            if dead:
                return int(dead[1])
            # tmux may leave a finished program a zombie for a while without marking the pane
            # dead; the kernel already has its exit status (wait status, field 52).
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except FileNotFoundError:
                return None
            if fields[0] == "Z":
                return (int(fields[49]) >> 8) & 0xFF
            return None

        status = wait_until(lambda: (lambda v: None if v is None else [v])(ended()), timeout,
                            what="the program's exit")
        return status[0]

    def pane_pid(self):
        return int(self.tmux("display-message", "-p", "-t", "t", "#{pane_pid}").stdout.strip())

    def kill(self):
        self.tmux("kill-server", check=False)


class RecordedProgram:
    """KORIMENA as a tmux pane of its own, so the pane's pid is the program's; everything it
    writes is recorded in cwd/screen.out, so a notice can be counted after it has scrolled
    away (or the menus have erased it)."""

    def __init__(self, args, env, cwd):
        self.output = os.path.join(cwd, "screen.out")
        # The program waits for a key before it starts, so the recording misses nothing.
        self.tmux = Tmux(f"read; exec {BIN} {args}", env=env, cwd=cwd)
        self.tmux.tmux("pipe-pane", "-t", "t", "cat > " + self.output)
        self.tmux.keys("Enter")
        self.tmux.wait_screen("ログファイル")
        self.pid = self.tmux.pane_pid()

    def said(self, text):
        """How often the program has written text."""
        with open(self.output, "rb") as f:
            return f.read().decode("utf-8", "replace").count(text)

    def wait_said(self, text, times=1, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: self.said(text) >= times, timeout, what=f"{text!r} from the program")


def random_file(path, size, mtime=None):
    """Writes `size` random bytes to path, stamped with mtime when given; returns path."""
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def have(*programs):
    return all(shutil.which(p) for p in programs)


def children(pid):
    """The process ids of pid's children."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def holds(pid, path):
    """Whether the process has `path` (a device node, links followed) open."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    real = os.path.realpath(path)
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == real:
                return True
        except OSError:
            pass
    return False


def process_ended(pid):
    """Whether the process is gone or a zombie (ended, not yet reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def cpu_seconds(pid):
    """The user and system time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def cpu_share(pid, seconds):
    """The share of one core the process used over the next `seconds`."""
    before, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)  # a measurement window, not a wait for a condition
    return (cpu_seconds(pid) - before) / (time.monotonic() - start)


class TempDir:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="korimena-e2e-")

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)
