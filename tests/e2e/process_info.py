"""What /proc tells of a process, read in one place for the tests and the benchmarks: its
state and exit status, its CPU time and wake-ups, its memory, its children, what it holds
open and the TCP port it listens on.

A process that is gone reads as gone (None, False or empty) where the question still has an
answer; its CPU time, which has none, raises ProcessLookupError.
"""

import os
import re
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Fields of /proc/PID/stat counted from the one after the command name (field 3 of proc(5)).
STATE, UTIME, STIME, EXIT_CODE = 0, 11, 12, 49


def _read(path):
    """The text of a /proc file, or None when the process is gone."""
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError):
        return None


def stat(pid):
    """The fields of /proc/PID/stat after the command name, which may hold blanks and
    parentheses of its own; None when the process is gone."""
    text = _read(f"/proc/{pid}/stat")
    return None if text is None else text.rsplit(")", 1)[1].split()


def state(pid):
    """The process's state letter (R, S, Z, ...), or None when it is gone."""
    fields = stat(pid)
    return None if fields is None else fields[STATE]


def ended(pid):
    """Whether the process is gone or a zombie (ended, not yet reaped)."""
    return state(pid) in (None, "Z")


def zombie_status(pid):
    """The exit status of a process that has ended and is not reaped yet, else None."""
    fields = stat(pid)
    if fields is None or fields[STATE] != "Z":
        return None
    return (int(fields[EXIT_CODE]) >> 8) & 0xFF  # a wait status


def _live_stat(pid):
    fields = stat(pid)
    if fields is None:
        raise ProcessLookupError(pid)
    return fields


def cpu_ticks(pid):
    """User and system time so far in clock ticks, as top counts it."""
    fields = _live_stat(pid)
    return int(fields[UTIME]) + int(fields[STIME])


def cpu_seconds(pid):
    """The user and system time the process has used so far."""
    return cpu_ticks(pid) / CLOCK_TICKS


def own_cpu(pid):
    """(user, system) seconds of the process itself; once it has ended and is not reaped
    yet, apart from those of the children it reaped."""
    fields = _live_stat(pid)
    return int(fields[UTIME]) / CLOCK_TICKS, int(fields[STIME]) / CLOCK_TICKS


def threads(pid):
    """The ids of the process's threads (its own among them)."""
    try:
        return os.listdir(f"/proc/{pid}/task")
    except (FileNotFoundError, ProcessLookupError):
        raise ProcessLookupError(pid) from None


def schedstat(pid, main_thread_only=False):
    """(nanoseconds on a CPU, times it ran) of all the process's threads, or of its main
    thread alone: exact, where /proc/PID/stat counts in clock ticks of 10 ms."""
    on_cpu = runs = 0
    for tid in [pid] if main_thread_only else threads(pid):
        text = _read(f"/proc/{pid}/task/{tid}/schedstat")
        if text is not None:
            fields = text.split()
            on_cpu, runs = on_cpu + int(fields[0]), runs + int(fields[2])
    return on_cpu, runs


def status(pid, tid=None):
    """The fields of /proc/PID/status (of one thread when tid is given) as text, by name;
    empty when the process is gone."""
    text = _read(f"/proc/{pid}/task/{tid}/status" if tid else f"/proc/{pid}/status")
    return dict(line.split(":\t", 1) for line in (text or "").splitlines() if ":\t" in line)


def context_switches(pid):
    """Times the process's threads were switched out: each sleep in a wait and each time
    the scheduler took the CPU away."""
    total = 0
    for tid in threads(pid):
        fields = status(pid, tid)
        total += sum(int(fields.get(k, 0)) for k in ("voluntary_ctxt_switches",
                                                     "nonvoluntary_ctxt_switches"))
    return total


def rss_kb(pid):
    """Resident memory in kB (0 when the process is gone)."""
    return int(status(pid).get("VmRSS", "0 kB").split()[0])


def comm(pid):
    """The process's name as the kernel keeps it (at most 15 characters), or None."""
    text = _read(f"/proc/{pid}/comm")
    return None if text is None else text.strip()


def children(pid):
    """The process ids of pid's children."""
    text = _read(f"/proc/{pid}/task/{pid}/children")
    return [int(p) for p in (text or "").split()]


def open_files(pid):
    """{descriptor: what it refers to} of the process: a path, or "socket:[inode]" and the
    like; empty when the process is gone."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except (FileNotFoundError, ProcessLookupError):
        return {}
    out = {}
    for fd in fds:
        try:
            out[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass  # closed meanwhile
    return out


def holds(pid, path):
    """Whether the process has `path` (a device node, links followed) open."""
    return os.path.realpath(path) in open_files(pid).values()


def sockets(pid):
    """{descriptor: socket inode} of the process's sockets."""
    out = {}
    for fd, target in open_files(pid).items():
        m = re.fullmatch(r"socket:\[(\d+)\]", target)
        if m:
            out[fd] = m.group(1)
    return out


def _tcp_listeners():
    """[(port, socket inode)] of every listening TCP socket on the machine."""
    out = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        text = _read(table)
        for row in (text or "").splitlines()[1:]:
            fields = row.split()
            if fields[3] == "0A":  # LISTEN
                out.append((int(fields[1].rsplit(":", 1)[1], 16), fields[9]))
    return out


def listening_port(pid):
    """The TCP port process `pid` listens on, or None."""
    inodes = set(sockets(pid).values())
    return next((port for port, inode in _tcp_listeners() if inode in inodes), None)


def listened_on(port):
    """Whether some process listens on TCP `port`."""
    return any(p == port for p, _ in _tcp_listeners())


class CpuUse:
    """A process's CPU time and context switches from the moment this is made on."""

    def __init__(self, pid):
        self.pid = pid
        self.begun = time.monotonic()
        self.on_cpu, self.switches = schedstat(pid)[0], context_switches(pid)

    def seconds(self):
        return time.monotonic() - self.begun

    def since(self):
        """(share of one core, wake-ups a second, seconds) from then until now."""
        on_cpu, switches = schedstat(self.pid)[0], context_switches(self.pid)
        seconds = self.seconds()
        return (on_cpu - self.on_cpu) / 1e9 / seconds, (switches - self.switches) / seconds, \
            seconds
