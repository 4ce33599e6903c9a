"""The far end of the program's line, as a test or a benchmark holds it.

LineEnd          descriptors the caller holds: what arrives is kept in `received`, what is
                 written goes out whole; open() takes a device path (the program's own pty,
                 the far side of a pair)
  PtyLine        a new pseudo-terminal: the program opens `path` as a device, the caller
                 holds the master
  SocketEnd      a connected socket (tcp: and listen: wires), which can hang up with a reset
  SocatDevice    a device socat makes at a path, the caller at socat's standard input and
                 output; end() takes it away as a USB adapter pulled out
Socat            socat in a process group of its own, stopped with all it started
  SocatPair      two ptys joined: one device path for each side
  PtyCommand     a command at the far end of a pty: a new one at a link, or a device there
"""

import os
import pty
import select
import shlex
import signal
import socket
import struct
import subprocess
import time
import tty

from e2e_support import DEFAULT_TIMEOUT, wait_until


class LineEnd:
    """The far end on descriptors the caller holds (one for both ways, or one each)."""

    def __init__(self, read_fd, write_fd=None, nonblocking=True):
        """`nonblocking`: the descriptors made so (a peer process that takes them as its
        standard input and output wants them as they are)."""
        self.read_fd = read_fd
        self.write_fd = read_fd if write_fd is None else write_fd
        if nonblocking:
            os.set_blocking(self.read_fd, False)
            os.set_blocking(self.write_fd, False)
        self.received = bytearray()
        self.looked = 0  # how much of `received` wait_byte has looked through
        self.held = 0  # times the line would not take more
        self.closed = False

    @classmethod
    def open(cls, path, raw=True):
        """The far end of a device the program has made, or of a pair: `path` opened."""
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        if raw:
            tty.setraw(fd)
        return cls(fd)

    def write_some(self, view):
        """Writes what the line takes now; the count written."""
        _, writable, _ = select.select([], [self.write_fd], [], 0.05)
        if not writable:
            self.held += 1
            return 0
        try:
            return os.write(self.write_fd, view)
        except BlockingIOError:
            self.held += 1
            return 0

    def write(self, data, timeout=DEFAULT_TIMEOUT):
        view = memoryview(data)
        deadline = time.monotonic() + timeout
        while view and time.monotonic() < deadline:
            view = view[self.write_some(view):]
        if view:
            raise AssertionError("the line did not take the peer's bytes")

    def pump(self):
        """Reads whatever has arrived into `received`."""
        while True:
            try:
                chunk = os.read(self.read_fd, 65536)
            except (BlockingIOError, OSError):
                return
            if not chunk:
                return
            self.received += chunk

    def wait_received(self, data, timeout=DEFAULT_TIMEOUT):
        def seen():
            self.pump()
            return data in self.received
        wait_until(seen, timeout, what=f"{data[:60]!r} at the far end")

    def wait_byte(self, wanted, timeout=DEFAULT_TIMEOUT):
        """Waits for one of the bytes in `wanted` among those that arrive after the last
        such wait."""
        def seen():
            self.pump()
            new = self.received[self.looked:]
            self.looked = len(self.received)
            return any(b in wanted for b in new)
        wait_until(seen, timeout, what=f"one of {wanted!r} from the program")

    def hang_up(self):
        self.close()

    def close(self):
        if self.closed:
            return
        self.closed = True
        for fd in {self.read_fd, self.write_fd}:
            try:
                os.close(fd)
            except OSError:
                pass


class PtyLine(LineEnd):
    """A pseudo-terminal whose slave `path` the program opens as a device; the caller holds
    the master. Closing the master hangs the device up: its reads fail as when a USB adapter
    is pulled. With for_peer, the master stays blocking and raw, so that a peer process can
    take it as its standard input and output."""

    def __init__(self, for_peer=False):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        if for_peer:
            tty.setraw(self.master)
        super().__init__(self.master, nonblocking=not for_peer)

    def close(self):
        super().close()
        try:
            os.close(self.slave)
        except OSError:
            pass


class SocketEnd(LineEnd):
    """A connected socket; with `reset`, hanging up resets the connection instead of closing
    it in order."""

    def __init__(self, sock, reset=False):
        self.sock = sock
        self.reset = reset
        sock.setblocking(False)
        super().__init__(sock.fileno(), nonblocking=False)  # the socket knows it already

    @classmethod
    def accept(cls, server, timeout=DEFAULT_TIMEOUT, reset=False):
        server.settimeout(timeout)
        return cls(server.accept()[0], reset)

    @classmethod
    def connect(cls, port, timeout=DEFAULT_TIMEOUT):
        return cls(socket.create_connection(("127.0.0.1", port), timeout=timeout))

    def hang_up(self):
        if self.reset and not self.closed:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close()

    def close(self):
        if not self.closed:
            self.closed = True
            self.sock.close()


def listener(port=0):
    """A TCP socket listening on 127.0.0.1 (at a port the kernel picks unless given)."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(1)
    return server


class SocatDevice(LineEnd):
    """A serial device at `link` whose far end is socat's standard input and output; end()
    takes the device away: socat ends, its pty hangs up and the link is removed. `appeared`
    is when the link was seen, looked for every `interval` seconds."""

    def __init__(self, link, interval=0.02):
        self.proc = subprocess.Popen(["socat", f"pty,raw,echo=0,link={link}", "STDIO"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.lexists(link), 10, interval=interval, what="socat's device")
        self.appeared = time.monotonic()
        self.target = os.path.realpath(link)
        super().__init__(self.proc.stdout.fileno(), self.proc.stdin.fileno())

    def end(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass
        self.closed = True

    close = end


class Socat:
    """socat with `args`, in a process group of its own, once every one of `paths` exists;
    stop() ends it and whatever it started."""

    def __init__(self, args, paths=(), cwd=None):
        self.proc = subprocess.Popen(["socat", *args], cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        def made():
            return all(os.path.exists(p) for p in paths)
        wait_until(lambda: made() or self.proc.poll() is not None, 10, what="socat's ptys")
        if not made():
            raise AssertionError(f"socat {shlex.join(args)} ended without its ptys")

    @property
    def pid(self):
        return self.proc.pid

    def poll(self):
        return self.proc.poll()

    def wait(self, timeout=None):
        return self.proc.wait(timeout)

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.proc.wait(timeout=10)


class SocatPair(Socat):
    """Two ptys joined by socat, at the links `near` and `far`: a device for each side."""

    def __init__(self, near, far):
        self.near, self.far = near, far
        super().__init__([f"pty,raw,echo=0,link={near}", f"pty,raw,echo=0,link={far}"],
                         (near, far))


class PtyCommand(Socat):
    """`command` (run by the shell in `cwd`) at the far end of a pty: a new one at `link`
    (with wait_slave, the command starts once the near side has opened it, so nothing it
    says first is lost), or the pty `device` that exists (through socat's relay, so that
    lrzsz on it flushes no terminal queue of its own)."""

    def __init__(self, command, cwd, link=None, wait_slave=False, device=None):
        if device:
            near, paths = f"FILE:{device},raw,echo=0", ()
        else:
            near = f"PTY,raw,echo=0{',wait-slave' if wait_slave else ''},link={link}"
            paths = (link,)
        if not isinstance(command, str):
            command = shlex.join(command)
        super().__init__([near, f"SYSTEM:{command}"], paths, cwd)
