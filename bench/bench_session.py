#!/usr/bin/env python3
"""Session benchmarks, each side by side with picocom on the same set-up, printed as ratios.

idle:    CPU used over 10 s by a session with nothing arriving.
display: 20 MB of text written into the line's pty while the program runs in tmux; seconds
         until the last line is on the screen and every byte is in the log.

Usage: python3 bench/bench_session.py [idle] [display] [--mb N]
"""

import os
import sys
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


def start(kind, line, d, log):
    if kind == "korimena":
        t = Tmux(f"{BIN} /L:{log}", env={"KORIMENA_LINE1": line.path}, cwd=d.path, width=100,
                 height=30)
        t.wait_screen("ログファイル")
        return t, find_pid(t, "korimena")
    if kind == "tio":
        t = Tmux(f"tio --mute -m INLCRNL,ONLCRNL --log --log-file {log} {line.path}", cwd=d.path,
                 width=100, height=30)
        time.sleep(0.5)  # muted: nothing to wait for on the screen
        return t, find_pid(t, "tio")
    t = Tmux(f"picocom -q --imap lfcrlf --logfile {log} {line.path}", cwd=d.path, width=100,
             height=30)
    time.sleep(0.5)  # picocom prints nothing with -q; give it a moment to open the line
    return t, find_pid(t, "picocom")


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


def display(kind, megabytes, bound=600):
    d, line = TempDir(), PtyLine()
    log = d.join("DISPLAY.LOG")
    t, pid = start(kind, line, d, log)
    try:
        row = b"".join(b"%08d the quick brown fox jumps over the lazy dog 0123456789\n" % i
                       for i in range(64))
        data = row * (megabytes * (1 << 20) // len(row))
        data = data[: len(data) // 4096 * 4096 - 64] + b"LAST-LINE-OF-THE-DISPLAY-BENCH-0001\n"
        data += b"." * (4096 - len(data) % 4096) if len(data) % 4096 else b""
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
            identical = f.read(len(data)) == data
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
    which = [a for a in args if a in ("idle", "display")] or ["idle", "display"]
    if not have("picocom", "tmux"):
        sys.exit("needs picocom and tmux")
    if "idle" in which:
        k, p = idle("korimena"), idle("picocom")
        # /proc counts CPU in clock ticks (10 ms): below one tick over 10 s is under 0.1%.
        ratio = "1.00 (both under one clock tick)" if k == p == 0 else (
            f"{k / p:.2f}" if p else "n/a (picocom under one clock tick)")
        print(f"idle CPU over 10 s: korimena {k * 100:.2f}% of a core, picocom {p * 100:.2f}%"
              f"  ratio {ratio}")
    if "display" in which:
        ke, kc, ki = display("korimena", mb)
        print(f"display {mb} MB in tmux: korimena {ke:.2f} s ({kc:.2f} CPU s, log identical: {ki})")
        for anchor in ("picocom", "tio"):
            if not have(anchor):
                continue
            # tio writes the screen a byte at a time: a smaller stream keeps the run short.
            amb = mb if anchor == "picocom" else max(1, mb // 10)
            try:
                ae, ac, ai = display(anchor, amb, bound=120)
            except AssertionError as e:
                print(f"  {anchor}: {e}")
                continue
            k_rate, a_rate = mb / ke, amb / ae
            print(f"  {anchor} {amb} MB {ae:.2f} s ({ac:.2f} CPU s, log identical: {ai});"
                  f" throughput korimena {k_rate:.1f} MB/s vs {a_rate:.1f} MB/s:"
                  f" time-per-MB ratio korimena/{anchor} {a_rate and k_rate and (1 / k_rate) / (1 / a_rate):.2f},"
                  f" CPU-per-MB ratio {(kc / mb) / (ac / amb):.2f}")


if __name__ == "__main__":
    main()
