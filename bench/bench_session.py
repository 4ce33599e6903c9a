#!/usr/bin/env python3
"""Session benchmarks, each side by side with picocom (and tio) on the same set-up, printed as
ratios.

idle:    CPU used over 10 s by a session with nothing arriving.
wakeups: times an idle session woke over 30 s (its context switches: a process that sleeps
         in one wait and is woken switches out once each time it sleeps again).
display: 20 MB of text written into the line's pty while the program runs in tmux; seconds
         until the last line is on the screen and every byte is in the log. The anchors get
         the same bytes and their logs are checked byte for byte too.

Usage: python3 bench/bench_session.py [idle] [wakeups] [display] [--mb N]
"""

import os
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_support import BIN, PtyLine, TempDir, Tmux, have, wait_until  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def find_pid(tmux, name):
    """The pid of the process named `name` in the pane (the pane runs it directly)."""
    pid = tmux.pane_pid()
    with open(f"/proc/{pid}/comm") as f:
        assert f.read().strip() == name, "the pane should run the program itself"
    return pid


def wait_line_ready(pid, line, bound=10):
    """An anchor prints nothing once connected; it is ready when it holds the line open and has
    set the line up (both tio and picocom set CLOCAL, after the flush they do on opening)."""
    def ready():
        fds = os.listdir(f"/proc/{pid}/fd")
        opened = any(os.readlink(f"/proc/{pid}/fd/{fd}") == line.path for fd in fds)
        return opened and termios.tcgetattr(line.slave)[2] & termios.CLOCAL
    wait_until(ready, bound, what="the anchor to open the line")


ANCHORS = {
    # tio: --mute hides its own messages; INLCRNL maps LF to CR LF on the screen only, the log
    # takes the bytes as they arrived (no --log-strip).
    "tio": "tio --mute -m INLCRNL --log --log-file {log} {line}",
    "picocom": "picocom -q --imap lfcrlf --logfile {log} {line}",
}


def start(kind, line, d, log):
    if kind == "korimena":
        t = Tmux(f"{BIN} /L:{log}", env={"KORIMENA_LINE1": line.path}, cwd=d.path, width=100,
                 height=30)
        t.wait_screen("ログファイル")
        return t, find_pid(t, "korimena")
    t = Tmux(ANCHORS[kind].format(log=log, line=line.path), cwd=d.path, width=100, height=30)
    pid = find_pid(t, kind)
    wait_line_ready(pid, line)
    return t, pid


def display_data(megabytes):
    """Text lines of 64 bytes. The whole ends with a newline on a 4096-byte boundary: KORIMENA
    writes its log in 4096-byte blocks and tio writes its log a line at a time, so either
    holds back a tail that does not end there until it exits."""
    row = b"".join(b"%08d the quick brown fox jumps over the lazy dog 0123456789\n" % i
                   for i in range(64))
    last = b"LAST-LINE-OF-THE-DISPLAY-BENCH-0001".ljust(63, b".") + b"\n"
    return row * (int(megabytes * (1 << 20)) // len(row) - 1) + row[:-len(last)] + last


def idle(kind, seconds=10.0):
    d, line = TempDir(), PtyLine()
    t, pid = start(kind, line, d, d.join("IDLELOG.LOG"))
    try:
        before = cpu_seconds(pid)
        time.sleep(seconds)
        return (cpu_seconds(pid) - before) / seconds
    finally:
        t.kill()
        line.close()
        d.cleanup()


def context_switches(pid):
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if "ctxt_switches" in line)
    return sum(int(v) for v in fields.values())


def wakeups(kind, seconds=30.0):
    """Times the program woke while a session sat idle for `seconds`."""
    d, line = TempDir(), PtyLine()
    t, pid = start(kind, line, d, d.join("IDLELOG.LOG"))
    try:
        time.sleep(1)  # past what start-up still does
        before = context_switches(pid)
        time.sleep(seconds)
        return context_switches(pid) - before
    finally:
        t.kill()
        line.close()
        d.cleanup()


def display(kind, megabytes, bound=600):
    """(seconds, CPU seconds, whether the log holds exactly the bytes sent)."""
    d, line = TempDir(), PtyLine()
    log = d.join("DISPLAY.LOG")
    t, pid = start(kind, line, d, log)
    try:
        data = display_data(megabytes)
        cpu0 = cpu_seconds(pid)
        t0 = time.monotonic()
        view = memoryview(data)
        while view:
            n = min(len(view), 65536)
            line.write(view[:n])
            line.pump()
            view = view[n:]
        wait_until(lambda: os.path.exists(log) and os.path.getsize(log) >= len(data), bound,
                   interval=0.05, what="the whole log")
        wait_until(lambda: "LAST-LINE-OF-THE-DISPLAY-BENCH" in t.screen(), bound, interval=0.05,
                   what="the last line on the screen")
        elapsed = time.monotonic() - t0
        cpu = cpu_seconds(pid) - cpu0
        with open(log, "rb") as f:
            identical = f.read() == data
        return elapsed, cpu, identical
    finally:
        t.kill()
        line.close()
        d.cleanup()


def main():
    args = sys.argv[1:]
    mb = 20
    if "--mb" in args:
        mb = int(args[args.index("--mb") + 1])
    which = [a for a in args if a in ("idle", "wakeups", "display")] or [
        "idle", "wakeups", "display"]
    if not have("picocom", "tmux"):
        sys.exit("needs picocom and tmux")
    if "idle" in which:
        k, p = idle("korimena"), idle("picocom")
        # /proc counts CPU in clock ticks (10 ms): below one tick over 10 s is under 0.1%.
        ratio = "1.00 (both under one clock tick)" if k == p == 0 else (
            f"{k / p:.2f}" if p else "n/a (picocom under one clock tick)")
        print(f"idle CPU over 10 s: korimena {k * 100:.2f}% of a core, picocom {p * 100:.2f}%"
              f"  ratio {ratio}")
    if "wakeups" in which:
        k, p = wakeups("korimena"), wakeups("picocom")
        print(f"wake-ups of an idle session over 30 s: korimena {k}, picocom {p}")
    if "display" in which:
        ke, kc, ki = display("korimena", mb)
        print(f"display {mb} MB in tmux: korimena {ke:.2f} s ({kc:.2f} CPU s, log identical: {ki})")
        for anchor in ("picocom", "tio"):
            if not have(anchor):
                continue
            try:
                # tio writes the screen a byte at a time: about 2.5 s per MB here.
                ae, ac, ai = display(anchor, mb, bound=max(60, 10 * mb))
            except AssertionError as e:
                print(f"  {anchor}: {e}")
                continue
            cpu_ratio = f"{kc / ac:.2f}" if ac else "n/a"
            print(f"  {anchor} {ae:.2f} s ({ac:.2f} CPU s, log identical: {ai});"
                  f" throughput korimena {mb / ke:.1f} MB/s vs {mb / ae:.1f} MB/s:"
                  f" time ratio korimena/{anchor} {ke / ae:.2f}, CPU ratio {cpu_ratio}")


if __name__ == "__main__":
    main()
