#!/usr/bin/env python3
"""Where the time of a YMODEM block goes: our side sending into rb and receiving from sb,
over the pty line, through ser2net (telnet mode) and through a plain socat TCP relay, with
every process of each run traced by perf (system calls only), each block's round trip then
cut into its legs.

    bench/ser2net_latency.py [--size MB] [--driver PATH]      (as root, or with perf allowed)

YMODEM waits for each block's answer, so a block's round trip is the sum of, in order (our
message is a block when we send, an answer when we receive):

  ours      our side from what it waited for (an answer, or a whole block) to our message
  to relay  our write to the relay's first read of it (TCP and the relay waking)
  relay >   the relay from that read to its last write of it to the device
  far       the relay's last device write to its last device read of what comes back: the
            pty pair, lrzsz's socat and rb or sb, the same on every line (on the pty line:
            our write to what comes back)
  relay <   the relay from that read to its last network write
  to us     that write to our read that completes what we waited for (TCP, our waking, and
            any wait of the relay's Nagle for our acknowledgement)

Each leg is the median over the blocks of one run; `round trip` is our write to that read.
perf adds a little to every system call: the legs are for comparing the lines, the
throughput is bench_ser2net.py's.
"""

import argparse
import bisect
import os
import re
import statistics
import subprocess
import sys
import tempfile

import bench_ser2net

READS = {0, 19, 45, 47}  # read, readv, recvfrom, recvmsg
WRITES = {1, 20, 44, 46}  # write, writev, sendto, sendmsg
OURS = "korimena_xfer_d"  # the driver's name as the kernel keeps it (15 characters)
LINES = ["pty pair", "ser2net telnet, chardelay off", "ser2net telnet, no chardelay, 4K",
         "socat TCP relay"]


def one_run(line_name, row, size, driver):
    """Runs inside perf: one transfer over the line."""
    line = next(l for l in bench_ser2net.LINES if l[0] == line_name)
    name, mode, far_argv, expect = bench_ser2net.ROWS[row]
    b = bench_ser2net.Bench(driver, size)
    try:
        wall, _, ok = b.run(mode, far_argv, expect, line)
    finally:
        b.cleanup()
    print(f"  {line_name}: {wall:.2f} s, {'identical' if ok else 'NOT IDENTICAL'}",
          file=sys.stderr)


ROW = re.compile(r"^\s*(.+?)\s+(\d+)\s+\[\d+\]\s+([\d.]+):\s+raw_syscalls:sys_(enter|exit):"
                 r"\s+NR (\d+) (.*)$")


def calls(script_text):
    """The system calls of interest from `perf script`, by their start: (comm, pid, nr, fd,
    enter, exit, ret) for those that moved bytes."""
    open_calls, done = {}, []
    for row in script_text.splitlines():
        m = ROW.match(row)
        if not m:
            continue
        comm, pid, t, kind, nr, rest = m.groups()
        pid, t, nr = int(pid), float(t), int(nr)
        if nr not in READS and nr not in WRITES:
            continue
        if kind == "enter":
            open_calls[pid] = (nr, int(rest.strip("( ").split(",")[0], 16), t)
            continue
        started = open_calls.pop(pid, None)
        ret = int(rest.split("= ")[1])
        if started is not None and started[0] == nr and ret > 0:
            done.append((comm, pid, nr, started[1], started[2], t, ret))
    return sorted(done, key=lambda c: c[4])


def legs(trace, relayed, sending):
    """Each block's legs, from the traced calls of one run; `relayed`: a relay is between us
    and the device (the first process to read what we wrote); `sending`: we write the blocks
    and read the answers, else the other way round."""
    ours = [c for c in trace if c[0] == OURS]
    # The line: where the blocks go (sending) or come from; the file is on the other side.
    moved = {}
    for c in ours:
        if (c[2] in WRITES) == sending:
            moved[c[3]] = moved.get(c[3], 0) + c[6]
    line_fd = max(moved, key=moved.get)
    ours = [c for c in ours if c[3] == line_fd]
    out = {k: [] for k in ("ours", "to relay", "relay >", "far", "relay <", "to us", "trip")}
    starts = [x[4] for x in trace]
    arrived = None  # our read that completed the last block or answer
    i = 0
    while i < len(ours):
        c = ours[i]
        i += 1
        if c[2] in READS:
            arrived = c
            continue
        if arrived is None or (c[6] < 1024 if sending else c[6] != 1):
            continue
        # What answers it: the next read (an answer), or the reads that bring a whole block.
        got, j, done = 0, i, None
        while j < len(ours) and done is None:
            if ours[j][2] in READS:
                got += ours[j][6]
                if sending or got >= 1029:
                    done = ours[j]
            elif not sending:
                break  # we wrote again before the block was whole: not a clean block
            j += 1
        if done is None:
            continue
        out["ours"].append(c[4] - arrived[5])
        out["trip"].append(done[5] - c[4])
        if not relayed:  # the pty line: our side holds the device itself
            out["far"].append(done[5] - c[5])
            continue
        window = trace[bisect.bisect_left(starts, c[4]):bisect.bisect_right(starts, done[5])]
        inside = [x for x in window if x[5] <= done[5] and x[0] != OURS]
        relay = next((x for x in inside if x[2] in READS), None)
        if relay is None:
            continue
        pid, net_fd = relay[1], relay[3]
        mine = [x for x in inside if x[1] == pid]
        back_in = [x for x in mine if x[2] in READS and x[3] != net_fd]
        if not back_in:
            continue
        forward = [x for x in mine if x[2] in WRITES and x[3] != net_fd and x[4] < back_in[0][4]]
        back_out = [x for x in mine if x[2] in WRITES and x[3] == net_fd and x[4] > back_in[0][4]]
        if not forward or not back_out:
            continue
        last_in = [x for x in back_in if x[5] < back_out[-1][4]]
        out["to relay"].append(relay[5] - c[4])
        out["relay >"].append(forward[-1][5] - relay[5])
        out["far"].append(last_in[-1][5] - forward[-1][5])
        out["relay <"].append(back_out[-1][4] - last_in[-1][5])
        out["to us"].append(done[5] - back_out[-1][4])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=float, default=5, help="MB per run (default 5)")
    ap.add_argument("--driver", default=bench_ser2net.DRIVER)
    ap.add_argument("--one", help=argparse.SUPPRESS)
    ap.add_argument("--row", type=int, default=0, help=argparse.SUPPRESS)
    args = ap.parse_args()
    driver = os.path.abspath(args.driver)
    if args.one:
        one_run(args.one, args.row, args.size, driver)
        return 0
    tmp = tempfile.mkdtemp(prefix="korimena-latency-")
    header = ["ours", "to relay", "relay >", "far", "relay <", "to us"]
    for row, (name, *_rest) in enumerate(bench_ser2net.ROWS):
        print(f"{name}, {args.size:g} MB; median ms per block\n")
        print(f"{'line':34}" + "".join(f"{h:>10}" for h in header) + f"{'round trip':>12}")
        for line in LINES:
            data = os.path.join(tmp, "perf.data")
            subprocess.run(["perf", "record", "-q", "-e", "raw_syscalls:sys_enter",
                            "-e", "raw_syscalls:sys_exit", "-o", data, "--", sys.executable,
                            os.path.abspath(__file__), "--one", line, "--row", str(row),
                            "--size", str(args.size), "--driver", driver], check=True,
                           stdout=subprocess.DEVNULL)
            text = subprocess.run(["perf", "script", "-i", data], capture_output=True,
                                  text=True).stdout
            os.unlink(data)
            out = legs(calls(text), line != "pty pair", row == 0)
            cells = [f"{statistics.median(out[h]) * 1000:10.3f}" if out[h] else f"{'-':>10}"
                     for h in header]
            print(f"{line:34}" + "".join(cells) +
                  f"{statistics.median(out['trip']) * 1000:12.3f}  ({len(out['trip'])} blocks)",
                  flush=True)
        print()
    os.rmdir(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
