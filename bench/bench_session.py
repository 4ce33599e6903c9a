#!/usr/bin/env python3
"""Session benchmarks, each side by side with picocom (and tio) on the same set-up, printed as
ratios.

idle:    CPU used over 10 s by a session with nothing arriving.
wakeups: times an idle session woke over 30 s (its context switches: a process that sleeps
         in one wait and is woken switches out once each time it sleeps again).
display: 20 MB of text written into the line's pty while the program runs in tmux; seconds
         until the last line is on the screen and every byte is in the log. picocom and tio
         get the same bytes and their logs are checked byte for byte too.

Usage: python3 bench/bench_session.py [idle] [wakeups] [display] [--mb N]
"""

import os
import sys
import termios
import time

from bench_support import (BIN, PtyLine, TempDir, Tmux, context_switches, cpu_seconds, have,
                           holds, pane_program, wait_until)


def wait_line_ready(pid, line, bound=10):
    """picocom and tio print nothing once connected; one is ready when it holds the line open
    and has set the line up (both set CLOCAL, after the flush they do on opening)."""
    def ready():
        return holds(pid, line.path) and termios.tcgetattr(line.slave)[2] & termios.CLOCAL
    wait_until(ready, bound, what="the peer tool to open the line")


# The terminals a user would pick instead, each logging what arrives as KORIMENA does.
PEER_TOOLS = {
    "picocom": "picocom -q --imap lfcrlf --logfile {log} {line}",
    # tio: --mute hides its own messages; INLCRNL maps LF to CR LF on the screen only, the log
    # takes the bytes as they arrived (no --log-strip).
    "tio": "tio --mute -m INLCRNL --log --log-file {log} {line}",
}


def start(kind, line, d, log):
    if kind == "korimena":
        t = Tmux(f"{BIN} /L:{log}", env={"KORIMENA_LINE1": line.path}, cwd=d.path, width=100,
                 height=30)
        t.wait_screen("ログファイル")
        return t, pane_program(t, "korimena")
    t = Tmux(PEER_TOOLS[kind].format(log=log, line=line.path), cwd=d.path, width=100, height=30)
    pid = pane_program(t, kind)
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
        for tool in PEER_TOOLS:
            if not have(tool):
                continue
            try:
                # tio writes the screen a byte at a time: about 2.5 s per MB here.
                te, tc, ti = display(tool, mb, bound=max(60, 10 * mb))
            except AssertionError as e:
                print(f"  {tool}: {e}")
                continue
            cpu_ratio = f"{kc / tc:.2f}" if tc else "n/a"
            print(f"  {tool} {te:.2f} s ({tc:.2f} CPU s, log identical: {ti});"
                  f" throughput korimena {mb / ke:.1f} MB/s vs {mb / te:.1f} MB/s:"
                  f" time ratio korimena/{tool} {ke / te:.2f}, CPU ratio {cpu_ratio}")


if __name__ == "__main__":
    main()
