#!/usr/bin/env python3
"""Every benchmark once, each figure beside the anchor run on the same set-up, in one table.

    bench/run_all.py [--quick] [--driver PATH]   (KORIMENA_BIN, KORIMENA_XFER_DRIVER)

It calls the functions of bench_session.py (idle CPU and display, against picocom and tio),
bench_reconnect.py (a device path back to the first byte shown, and idle CPU while a device is
away, against tio), bench_transfer.py (XMODEM, YMODEM and YMODEM-G against lrzsz) and
bench_tadro.py (TADRO against KORIMENA's own YMODEM-G), one run of each. Ratios are KORIMENA's figure over the
anchor's: for throughput higher is better, for CPU lower is better. --quick uses small sizes
(figures then carry more start-up cost); every run has a time bound of its own.
"""

import argparse
import os
import shlex
import shutil
import signal
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_reconnect  # noqa: E402
import bench_session  # noqa: E402
import bench_tadro  # noqa: E402
import bench_transfer  # noqa: E402

SIZES = {  # idle seconds; the sizes in MB (2^20 bytes)
    False: dict(idle=10, display=20, transfer=10, xmodem=2, tadro=10, reconnects=10),
    True: dict(idle=3, display=2, transfer=1, xmodem=0.25, tadro=1, reconnects=3),
}
TOOLS = ("tmux", "picocom", "tio", "socat", "sx", "rx", "sb", "rb")
HEADER = ("what", "MB", "KORIMENA", "anchor", "anchor's", "ratio", "CPU s/MB", "anchor's",
          "ratio", "note")


def ratio(ours, theirs):
    return f"{ours / theirs:.2f}" if theirs else "n/a"


def row(what, mb, anchor, ours, theirs, unit, cpu=False, note="", ok=True):
    """One table row, its last cell whether the runs delivered; ours and theirs are
    (figure, CPU seconds) or (figure,)."""
    fig = "{:.2f} " + unit
    cells = [what, f"{mb:g}" if mb else "", fig.format(ours[0]), anchor, fig.format(theirs[0]),
             ratio(ours[0], theirs[0])]
    if cpu:
        cells += [f"{ours[1] / mb:.4f}", f"{theirs[1] / mb:.4f}", ratio(ours[1], theirs[1])]
    else:
        cells += ["", "", ""]
    print(f"  {what} vs {anchor}: {cells[2]} / {cells[4]} = {cells[5]}"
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
    mb = s["display"]
    try:
        ke, kc, ki = bench_session.display("korimena", mb)
    except AssertionError as e:
        return rows + [failed("display", e)]
    for anchor in ("picocom", "tio"):
        try:
            ae, ac, ai = bench_session.display(anchor, mb, bound=max(60, 10 * mb))
        except AssertionError as e:
            rows.append(failed(f"display vs {anchor}", e))
            continue
        note = "" if ki and ai else f"log identical: KORIMENA {ki}, {anchor} {ai}"
        rows.append(row("display in tmux", mb, anchor, (mb / ke, kc), (mb / ae, ac), "MB/s",
                        cpu=True, note=note, ok=ki and ai))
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


def transfer_rows(s, driver):
    rows = []
    b = bench_transfer.Bench(driver)
    try:
        for transfer in bench_transfer.ROWS:
            mb, ours, theirs = bench_transfer.measure(b, transfer, s["transfer"], s["xmodem"])
            bad = [who for who, r in (("ours", ours), ("lrzsz", theirs)) if not r["ok"]]
            note = f"file differs: {', '.join(bad)}" if bad else ""
            rows.append(row(transfer[0], mb, "lrzsz", (mb / ours["wall"], ours["cpu"]),
                            (mb / theirs["wall"], theirs["cpu"]), "MB/s", cpu=True, note=note,
                            ok=not bad))
    finally:
        b.cleanup()
    return rows


def tadro_rows(s):
    mib = s["tadro"]
    try:
        got = bench_tadro.medians(mib << 20, runs=1)
    except (AssertionError, TimeoutError) as e:
        return [failed("TADRO send", e)]
    (tt, tc), (gt, gc) = got["TADRO"], got["YMODEM-G"]
    return [row("TADRO send (session)", mib, "own YMODEM-G", (mib / tt, tc), (mib / gt, gc),
                "MB/s", cpu=True)]


def print_table(rows, command):
    widths = [max(len(str(r[i])) for r in [HEADER, *rows]) for i in range(len(HEADER))]
    print(f"\nsummary of: {command}")
    for cells in [HEADER, *(r[:-1] for r in rows)]:
        print("  ".join(str(c).ljust(w) if i in (0, 3, 9) else str(c).rjust(w)
                        for i, (c, w) in enumerate(zip(cells, widths))).rstrip())
    print("ratio: KORIMENA / anchor (throughput or idle CPU in the first, CPU s per MB moved in"
          " the second); MB = 2^20 bytes; a transfer row's CPU is that side's process.")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="small sizes, a short idle run")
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
    rows = session_rows(s) + reconnect_rows(s) + transfer_rows(s, args.driver) + tadro_rows(s)
    print_table(rows, command)
    return 0 if all(r[-1] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
