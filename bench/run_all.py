#!/usr/bin/env python3
"""Every benchmark, each figure beside that of the peer tool (the tool a user would pick
instead) run on the same set-up, in one table.

    bench/run_all.py [--quick] [--runs N] [--driver PATH]   (KORIMENA_BIN, KORIMENA_XFER_DRIVER)

It calls the functions of bench_session.py (idle CPU, idle wake-ups and display, against
picocom and tio), bench_reconnect.py (a device path back to the first byte shown, and idle CPU
while a device is away, against tio), bench_transfer.py (XMODEM, YMODEM, ZMODEM and YMODEM-G against
lrzsz on the pipe wire, and rb's stall on a pty), bench_cost.py (instructions per byte sent
and taken, system calls per block), bench_batch.py (batches of small files) and
bench_tadro.py (TADRO against KORIMENA's own YMODEM-G). Ratios are KORIMENA's figure over the
peer tool's: for throughput and files per second higher is better, for CPU, instructions,
calls and wake-ups lower is better. --quick uses small sizes; every run has a time bound of
its own.
"""

import argparse
import os
import shlex
import shutil
import signal
import statistics
import sys

import bench_batch
import bench_cost
import bench_reconnect
import bench_session
import bench_tadro
import bench_transfer

SIZES = {  # seconds of the idle runs; sizes in MB (2^20 bytes); files of the batches
    False: dict(idle=10, wakeups=30, display=20, transfer=50, xmodem=10, pty=2, callgrind=4,
                tadro=10, files=100, reconnects=10),
    True: dict(idle=3, wakeups=10, display=2, transfer=1, xmodem=1, pty=0.25, callgrind=0.5,
               tadro=1, files=10, reconnects=3),
}
TOOLS = ("tmux", "picocom", "tio", "socat", "sx", "rx", "sb", "rb", "sz", "rz", "valgrind",
         "callgrind_annotate")
HEADER = ("what", "MB", "KORIMENA", "peer tool", "peer tool's", "ratio", "CPU s/MB",
          "peer tool's", "ratio", "note")


def ratio(ours, theirs):
    return f"{ours / theirs:.2f}" if theirs else "n/a"


def row(what, mb, tool, ours, theirs, unit, cpu=False, note="", ok=True, fig="{:.2f}"):
    """One table row, its last cell whether the runs delivered; ours and theirs are
    (figure, CPU seconds) or (figure,)."""
    fig = (fig + " " + unit).rstrip()
    cells = [what, f"{mb:g}" if mb else "", fig.format(ours[0]), tool, fig.format(theirs[0]),
             ratio(ours[0], theirs[0])]
    if cpu:
        cells += [f"{ours[1] / mb:.4f}", f"{theirs[1] / mb:.4f}", ratio(ours[1], theirs[1])]
    else:
        cells += ["", "", ""]
    print(f"  {what} vs {tool}: {cells[2]} / {cells[4]} = {cells[5]}"
          + (f", CPU per MB {cells[8]}" if cpu else "") + (f" ({note})" if note else ""),
          flush=True)
    return cells + [note, ok]


def failed(what, error):
    print(f"  {what}: failed: {error}", flush=True)
    return [what, "", "", "", "", "", "", "", "", f"failed: {error}", False]


def session_rows(s):
    rows = []
    try:
        k, p = bench_session.idle("korimena", s["idle"]), bench_session.idle("picocom", s["idle"])
        rows.append(row(f"idle CPU over {s['idle']} s", None, "picocom", (k * 100,),
                        (p * 100,), "%", note="under one 10 ms tick" if k == p == 0 else ""))
    except AssertionError as e:
        rows.append(failed("idle CPU", e))
    try:
        k = bench_session.wakeups("korimena", s["wakeups"])
        p = bench_session.wakeups("picocom", s["wakeups"])
        rows.append(row(f"idle wake-ups over {s['wakeups']} s", None, "picocom", (k,), (p,), "",
                        fig="{:.0f}"))
    except AssertionError as e:
        rows.append(failed("idle wake-ups", e))
    mb = s["display"]
    try:
        ke, kc, ki = bench_session.display("korimena", mb)
    except AssertionError as e:
        return rows + [failed("display", e)]
    for tool in bench_session.PEER_TOOLS:
        try:
            te, tc, ti = bench_session.display(tool, mb, bound=max(60, 10 * mb))
        except AssertionError as e:
            rows.append(failed(f"display vs {tool}", e))
            continue
        note = "" if ki and ti else f"log identical: KORIMENA {ki}, {tool} {ti}"
        rows.append(row("display in tmux", mb, tool, (mb / ke, kc), (mb / te, tc), "MB/s",
                        cpu=True, note=note, ok=ki and ti))
    return rows


def reconnect_rows(s):
    rows = []
    n = s["reconnects"]
    try:
        k = bench_reconnect.reconnect("korimena", n)
        a = bench_reconnect.reconnect("tio", n)
        rows.append(row(f"device back to first byte shown (median of {n})", None, "tio",
                        (statistics.median(k) * 1000,), (statistics.median(a) * 1000,), "ms"))
    except (AssertionError, RuntimeError) as e:
        rows.append(failed("reconnect", e))
    try:
        k = bench_reconnect.idle_missing_device("korimena", s["idle"])
        a = bench_reconnect.idle_missing_device("tio", s["idle"])
        rows.append(row(f"idle CPU over {s['idle']} s, device away", None, "tio",
                        (k.tick_share * 100,), (a.tick_share * 100,), "%",
                        note=f"schedstat: {k.share:.4%} vs {a.share:.4%}"))
    except (AssertionError, RuntimeError) as e:
        rows.append(failed("idle CPU, device away", e))
    return rows


def transfer_rows(s, b, runs):
    rows = []
    for r, mb, o, t, failures in bench_transfer.pipe_rows(b, s["transfer"], s["xmodem"], runs):
        note = f"not identical: {'; '.join(failures)}" if failures else ""
        rows.append(row(f"{r.name} (pipe)", mb, "lrzsz", (o.rate, o.cpu * mb),
                        (t.rate, t.cpu * mb), "MB/s", cpu=True, note=note, ok=not failures))
        rows.append(row("  the same, start-up subtracted", mb, "lrzsz", (o.steady,),
                        (t.steady,), "MB/s",
                        note=f"start-up {o.startup:.2f} s, lrzsz's {t.startup:.2f} s"))
    mb = s["pty"]
    rates = bench_transfer.pty_report(b, mb, runs)
    ours, rb = rates["our YMODEM receive"], rates["rb as it is"]
    off = rates.get("rb, its input flushes made no-ops")
    note = "rb flushes its input after each answer" + (
        f"; with those flushes made no-ops rb moves {off:.2f} MB/s" if off else "")
    rows.append(row("sb --ymodem -k -> YMODEM receive (pty)", mb, "rb", (ours,), (rb,), "MB/s",
                    note=note))
    return rows


def cost_rows(s, b):
    rows = []
    mb = s["callgrind"]
    for r, what, tool in ((bench_cost.SEND, "sent", "sb -k"),
                          (bench_cost.RECEIVE, "taken", "rb")):
        try:
            ours = bench_cost.instructions(b, r.ours, mb)[0]
            theirs = bench_cost.instructions(b, r.lrzsz, mb)[0]
            rows.append(row(f"instructions per byte {what}, YMODEM (callgrind)", mb, tool,
                            (ours,), (theirs,), "", fig="{:.1f}"))
        except (RuntimeError, OSError) as e:
            rows.append(failed(f"instructions per byte {what}", e))
    if not bench_cost.perf_works():
        return rows + [failed("system calls per block", "perf cannot count tracepoints")]
    mb = s["transfer"]
    for r in (bench_cost.SEND, bench_cost.RECEIVE):
        try:
            o = bench_cost.syscalls(b, r.ours, int(mb * bench_transfer.MB))
            t = bench_cost.syscalls(b, r.lrzsz, int(mb * bench_transfer.MB))
        except RuntimeError as e:
            rows.append(failed(f"system calls per block, {r.name}", e))
            continue
        for what in ("line reads", "waits"):
            rows.append(row(f"{what} per 1K block, {r.name} (pipe)", mb, "lrzsz", (o[what],),
                            (t[what],), "", fig="{:.2f}"))
    return rows


def batch_rows(s, runs):
    files = s["files"]
    got = bench_batch.measure(files, 1024, runs)
    ok = all(x[2] for x in got.values())
    rate = {name: files / t for name, (t, _, _) in got.items()}
    tadro, ours, rb, between = (rate[name] for name, _ in bench_batch.CASES)
    note = "" if ok else "not all files identical"
    return [row(f"TADRO batch of {files} x 1 KB, session to session", None, "sb -k -> rb",
                (tadro,), (rb,), "files/s", note=note, ok=ok),
            row(f"YMODEM batch of {files} x 1 KB, sb -k -> KORIMENA", None, "sb -k -> rb",
                (ours,), (rb,), "files/s", note=note, ok=ok),
            row(f"YMODEM batch of {files} x 1 KB, KORIMENA -> KORIMENA", None, "sb -k -> rb",
                (between,), (rb,), "files/s", note=note, ok=ok)]


def tadro_rows(s):
    mib = s["tadro"]
    try:
        got = bench_tadro.medians(int(mib * (1 << 20)), runs=1)
    except (AssertionError, TimeoutError) as e:
        return [failed("TADRO send", e)]
    (tt, tc), (gt, gc) = got["TADRO"], got["YMODEM-G"]
    return [row("TADRO send (session, pty)", mib, "own YMODEM-G", (mib / tt, tc),
                (mib / gt, gc), "MB/s", cpu=True)]


def print_table(rows, command):
    widths = [max(len(str(r[i])) for r in [HEADER, *rows]) for i in range(len(HEADER))]
    print(f"\nsummary of: {command}")
    for cells in [HEADER, *(r[:-1] for r in rows)]:
        print("  ".join(str(c).ljust(w) if i in (0, 3, 9) else str(c).rjust(w)
                        for i, (c, w) in enumerate(zip(cells, widths))).rstrip())
    print("ratio: KORIMENA / peer tool (the figure in the first, CPU s per MB moved in the"
          " second); MB = 2^20 bytes; a transfer row's CPU is that side's process alone.")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="small sizes, short idle runs")
    ap.add_argument("--runs", type=int, default=1,
                    help="runs of each transfer and batch, medians (default 1)")
    ap.add_argument("--driver", default=bench_transfer.DRIVER)
    args = ap.parse_args()
    missing = [t for t in TOOLS if shutil.which(t) is None]
    missing += [p for p in (bench_session.BIN, args.driver) if not os.access(p, os.X_OK)]
    if missing:
        sys.exit(f"run_all: missing {', '.join(missing)}")
    # SIGTERM (a timeout) still removes the scratch files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    s = SIZES[args.quick]
    env = " ".join(f"{k}={shlex.quote(os.environ[k])}" for k in
                   ("KORIMENA_BIN", "KORIMENA_XFER_DRIVER") if k in os.environ)
    command = " ".join(filter(None, [env, "python3", *map(shlex.quote, sys.argv)]))
    print(f"sizes: {s}")
    b = bench_transfer.Bench(args.driver)
    try:
        rows = session_rows(s) + reconnect_rows(s) + transfer_rows(s, b, args.runs) + cost_rows(s, b)
    finally:
        b.cleanup()
    rows += batch_rows(s, args.runs) + tadro_rows(s)
    print_table(rows, command)
    return 0 if all(r[-1] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
