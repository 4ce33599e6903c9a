#!/usr/bin/env python3
"""Lines that come back, side by side with tio on the same socat set-up, printed as ratios.

reconnect: each program runs in tmux on a device that socat makes at DIR/ttyV0
           (`socat pty,raw,echo=0,link=DIR/ttyV0 STDIO`, the bench at STDIO). Each round ends
           that socat, starts a new one at the same path and writes a marker line into it
           every 5 ms; the figure is the time from the path reappearing to the marker on the
           program's screen. KORIMENA and tio get the same rounds, one after the other.
idle:      CPU used over 10 s while waiting for a device that is not there (KORIMENA and tio),
           and while a tcp or telnet peer is away (KORIMENA; tio has no tcp client, so its
           missing device is the figure to compare with), beside KORIMENA's idle session. CPU
           is read from /proc/PID/schedstat in nanoseconds, with the number of times the
           process ran.

Usage: python3 bench/bench_reconnect.py [reconnect] [idle] [--rounds N] [--seconds S]
"""

import argparse
import statistics
import sys
import time

from bench_support import (BIN, CLOCK_TICKS, PtyLine, SocatDevice, TempDir, Tmux, cpu_ticks,
                           have, holds, listener, pane_program, schedstat, wait_until)


def device(link):
    # The link is looked for often, to find the moment the path reappears.
    return SocatDevice(link, interval=0.0005)


def start(kind, link, cwd):
    if kind == "korimena":
        t = Tmux(f"{BIN} /L:RECONN.LOG", env={"KORIMENA_LINE1": link}, cwd=cwd)
        return t, pane_program(t, "korimena")
    t = Tmux(f"tio --mute -b 19200 {link}", cwd=cwd)
    return t, pane_program(t, "tio")


def reconnect(kind, rounds, bound=30):
    """Seconds from the path reappearing to the first marker shown, for each round."""
    d = TempDir()
    link = d.join("ttyV0")
    line = device(link)
    t, pid = start(kind, link, d.path)
    times = []
    try:
        wait_until(lambda: holds(pid, line.target), bound, what=f"{kind} to open the device")
        for r in range(rounds):
            old = line.target
            line.end()
            wait_until(lambda: not holds(pid, old), bound, what=f"{kind} to let the device go")
            line = device(link)
            marker = f"MARK-{r:04d}"
            deadline = line.appeared + bound
            while marker not in t.screen():
                if time.monotonic() > deadline:
                    raise AssertionError(f"{kind}: no marker within {bound} s")
                line.write(marker.encode() + b"\r\n")
                time.sleep(0.005)  # the marker's pace
            times.append(time.monotonic() - line.appeared)
        return times
    finally:
        line.end()
        t.kill()
        d.cleanup()


class Idle:
    def __init__(self, share, runs, tick_share):
        self.share, self.runs, self.tick_share = share, runs, tick_share

    def __str__(self):
        return (f"{self.tick_share:.2%} by clock ticks ({self.share:.4%} by schedstat, "
                f"{self.runs:.1f} runs/s)")


def measure_idle(pid, seconds):
    # schedstat of the main thread (tio has a second one), clock ticks of the whole process.
    cpu0, runs0, ticks0 = *schedstat(pid, main_thread_only=True), cpu_ticks(pid)
    t0 = time.monotonic()
    time.sleep(seconds)  # the measurement window
    cpu1, runs1, ticks1 = *schedstat(pid, main_thread_only=True), cpu_ticks(pid)
    elapsed = time.monotonic() - t0
    return Idle((cpu1 - cpu0) / 1e9 / elapsed, (runs1 - runs0) / elapsed,
                (ticks1 - ticks0) / CLOCK_TICKS / elapsed)


def idle_missing_device(kind, seconds):
    d = TempDir()
    t, pid = start(kind, d.join("ttyV9"), d.path)
    try:
        if kind == "korimena":
            t.wait_screen("を待っています")
        else:
            time.sleep(1)  # tio is muted: give it its first look at the path
        return measure_idle(pid, seconds)
    finally:
        t.kill()
        d.cleanup()


def idle_lost_tcp(seconds, kind="tcp"):
    """`kind` tcp, or telnet: the same peer, which does not answer the negotiation (the wire
    says so after its wait at open and goes on)."""
    d = TempDir()
    server = listener()
    port = server.getsockname()[1]
    t = Tmux(f"{BIN} /L:RECONN.LOG", env={"KORIMENA_LINE1": f"{kind}:127.0.0.1:{port}"},
             cwd=d.path)
    try:
        pid = pane_program(t, "korimena")
        server.settimeout(30)
        conn, _ = server.accept()
        t.wait_screen("ログファイル")
        conn.close()
        server.close()
        t.wait_screen("に接続し直しています")
        return measure_idle(pid, seconds)
    finally:
        t.kill()
        d.cleanup()


def idle_session(seconds):
    d, line = TempDir(), PtyLine()
    t = Tmux(f"{BIN} /L:RECONN.LOG", env={"KORIMENA_LINE1": line.path}, cwd=d.path)
    try:
        pid = pane_program(t, "korimena")
        t.wait_screen("ログファイル")
        return measure_idle(pid, seconds)
    finally:
        t.kill()
        line.close()
        d.cleanup()


def ratio(ours, theirs):
    return f"{ours / theirs:.2f}" if theirs else "n/a"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("which", nargs="*", help="reconnect, idle (default: both)")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    which = args.which or ["reconnect", "idle"]
    if any(w not in ("reconnect", "idle") for w in which):
        parser.error("which: reconnect or idle")
    if not have("tmux", "socat", "tio"):
        sys.exit("needs tmux, socat and tio")
    if "reconnect" in which:
        k = reconnect("korimena", args.rounds)
        a = reconnect("tio", args.rounds)
        km, am = statistics.median(k), statistics.median(a)
        print(f"reconnect, path back to first byte shown, median of {args.rounds}: "
              f"korimena {km * 1000:.0f} ms (min {min(k) * 1000:.0f}, max {max(k) * 1000:.0f}), "
              f"tio {am * 1000:.0f} ms (min {min(a) * 1000:.0f}, max {max(a) * 1000:.0f})  "
              f"ratio korimena/tio {ratio(km, am)}")
    if "idle" in which:
        s = args.seconds
        kd = idle_missing_device("korimena", s)
        td = idle_missing_device("tio", s)
        kt = idle_lost_tcp(s)
        kn = idle_lost_tcp(s, "telnet")
        ks = idle_session(s)
        print(f"idle CPU over {s:.0f} s, waiting for a missing device: korimena {kd}; tio {td}"
              f"  ratio by schedstat {ratio(kd.share, td.share)}")
        print(f"idle CPU over {s:.0f} s, tcp peer away: korimena {kt}"
              f"  ratio to tio's missing device {ratio(kt.share, td.share)}")
        print(f"idle CPU over {s:.0f} s, telnet server away: korimena {kn}"
              f"  ratio to tio's missing device {ratio(kn.share, td.share)}")
        print(f"idle CPU over {s:.0f} s, idle session with its line: korimena {ks}")


if __name__ == "__main__":
    main()
