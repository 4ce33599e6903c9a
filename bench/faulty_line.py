#!/usr/bin/env python3
"""Transfers over a faulty wire: KORIMENA against lrzsz, with lrzsz against lrzsz under the
same relay and the same seeds beside it for reference.

For each condition (bit flips in 1e-4 and 1e-3 of the bytes, drops of 1e-4 of the bytes), each seed and each
transfer (XMODEM, YMODEM and ZMODEM, both directions, YMODEM with sb's default 128-byte blocks
and with 1K blocks, and TADRO between two KORIMENAs) one run moves a random file through
tests/e2e/faulty_relay.py. Each run is classified:

  identical   success reported, the file arrived unchanged
  clean       failure reported, a cancel went over the line (by either end) and, for an XMODEM
              receive, the partial file was removed (TADRO has no cancel: its failure is the
              receiver not reporting the end)
  unclean     failure reported without one of those
  CORRUPT     success reported for a changed file: the one outcome that must not happen
  changed     TADRO only: done, the length right and no byte lost, but flipped bits arrived
              as they were: TADRO is a header line and raw data with no check, so this is the
              protocol, not a fault (kept out of the "none corrupt" goal; drops still count)
  unfinished  still running at the bound

KORIMENA's side runs through build/korimena_xfer_driver (one protocol call on line 1, the
result as its exit status), TADRO through two korimena processes running macros. Each run is
made on two wires: exec (KORIMENA's line is exec: with the relay as its command, lrzsz against
lrzsz over pipes) and pty (the relay holds a pseudo-terminal whose slave KORIMENA opens as a
serial device, or lrzsz in KORIMENA's place has as its standard input and output). The bound
is the goal: every run ends within 600 s, identical or failed with its reason.

Usage: bench/faulty_line.py [--seeds 20] [--size 1048576] [--bound 600] [--jobs N]
                            [--conditions flip1e-4,flip1e-3,drop1e-4] [--kinds ...]
                            [--sides ours,lrzsz] [--wires exec,pty] [--lrzsz-seeds N]
                            [--json results.json] [--report results.json]
Environment: KORIMENA_BIN, KORIMENA_XFER_DRIVER pick the binaries.
"""

import argparse
import concurrent.futures
import json
import os
import random
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import BIN, DRIVER, E2E

RELAY = os.path.join(E2E, "faulty_relay.py")

# Flip rates are per byte: that share of the bytes has one bit flipped (lrzsz's one stall of a
# second per damaged block gives about 114 s for 1 MB at 1e-4 this way). Per bit, 1e-3 would
# leave 0.03 % of 1029-byte blocks whole: the "bitflip" conditions, kept for the tests.
CONDITIONS = {
    "flip1e-4": ["--flip-bytes", "1e-4"],
    "flip1e-3": ["--flip-bytes", "1e-3"],
    "drop1e-4": ["--drop", "1e-4"],
}
BIT_CONDITIONS = {
    "bitflip1e-4": ["--flip", "1e-4"],
    "bitflip1e-3": ["--flip", "1e-3"],
    "none": [],  # the relay without faults: what the wire itself costs
}

# kind: (driver mode and argument, the peer, lrzsz in KORIMENA's place, who ends with the file)
# sb sends 128-byte blocks unless told -k; KORIMENA's sender always sends 1K blocks, so the
# "-1k" kinds compare like with like (ymodem-send-1k differs from ymodem-send only in the
# lrzsz pair).
KINDS = {
    "ymodem-receive": (["ymodem-receive", "."], "sb -q src.bin", "rb -q", "ours"),
    "ymodem-receive-1k": (["ymodem-receive", "."], "sb -k -q src.bin", "rb -q", "ours"),
    "ymodem-send": (["ymodem-send", "src.bin"], "rb -q", "sb -q src.bin", "peer"),
    "ymodem-send-1k": (["ymodem-send", "src.bin"], "rb -q", "sb -k -q src.bin", "peer"),
    "xmodem-receive": (["xmodem-receive", "src.bin"], "sx -q src.bin", "rx -q src.bin", "ours"),
    "xmodem-send": (["xmodem-send", "src.bin"], "rx -q src.bin", "sx -q src.bin", "peer"),
    "zmodem-receive": (["zmodem-receive", "."], "sz -q src.bin", "rz -q", "ours"),
    "zmodem-send": (["zmodem-send", "src.bin"], "rz -q", "sz -q src.bin", "peer"),
    "tadro": (None, None, None, "peer"),
}
# What KORIMENA's driver returns for success, by kind.
SUCCESS = {"ymodem-receive": 3, "ymodem-receive-1k": 3, "ymodem-send": 0, "ymodem-send-1k": 0,
           "xmodem-receive": 0, "xmodem-send": 0,
           "zmodem-receive": 4, "zmodem-send": 0}  # ZMODEM's receive: the batch's end
CAN = 0x18
# exec: KORIMENA's line is exec: with the relay as its command; pty: the relay holds a pty
# whose slave KORIMENA opens as a serial device (lrzsz in its place runs on the slave).
WIRES = ("exec", "pty")
# Every process group the bench started and has not yet seen end, for a clean stop.
LIVE = set()


def has_cancel(tail_hex):
    """Two CANs in a row among the last bytes an end sent."""
    return bytes([CAN, CAN]) in bytes.fromhex(tail_hex)


def kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def start(args, **kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    proc = subprocess.Popen(args, start_new_session=True, **kw)
    LIVE.add(proc)
    return proc


def reap(proc):
    proc.wait()
    LIVE.discard(proc)


def wait_bounded(proc, bound):
    """The exit status, or None when the bound ran out (the group is killed); reaped."""
    try:
        rc = proc.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        kill_group(proc)
        rc = None
    reap(proc)
    return rc


def run_bounded(args, bound, **kw):
    """(exit status or None when the bound ran out, seconds)."""
    begun = time.monotonic()
    rc = wait_bounded(start(args, **kw), bound)
    return rc, time.monotonic() - begun


def read_relay_log(path, wait=10.0):
    """The relay writes its log when it ends, which may be a moment after our side."""
    deadline = time.monotonic() + wait
    while True:
        try:
            with open(path) as f:
                return json.load(f)
        except (OSError, ValueError):
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)


def same_file(path, data):
    """The file is the data, allowing XMODEM's padding of the last block."""
    try:
        with open(path, "rb") as f:
            got = f.read()
    except OSError:
        return False
    return got == data or got == data + b"\x1a" * (-len(data) % 128)


def relay_args(flags, seed, log):
    return [sys.executable, RELAY, *flags, "--seed", str(seed), "--log", log]


def start_pty_relay(flags, seed, work, command):
    """The relay on a new pty, reached through work/line, with `command` at its far end; it
    starts the command once the near end has opened the line."""
    link = os.path.join(work, "line")
    with open(os.path.join(work, "relay.err"), "wb") as err:
        proc = start([*relay_args(flags, seed, os.path.join(work, "relay.json")),
                      "--pty", link, "--", *command], stdout=subprocess.DEVNULL, stderr=err)
    deadline = time.monotonic() + 10
    while not os.path.lexists(link):
        if time.monotonic() > deadline or proc.poll() is not None:
            raise RuntimeError("the relay made no pty")
        time.sleep(0.01)
    return proc, link


def run_lrzsz_pair(kind, flags, seed, work, bound, wire):
    _, peer, in_our_place, _ = KINDS[kind]
    log = os.path.join(work, "relay.json")
    ours_cmd = f"cd {shlex.quote(work)}/ours && exec {in_our_place}"
    peer_cmd = f"cd {shlex.quote(work)}/peer && exec {peer}"
    if wire == "pty":
        return run_on_pty(["sh", "-c", ours_cmd], {}, flags, seed, work, bound, peer_cmd,
                          on_line=True)
    args = [*relay_args(flags, seed, log), "--between", ours_cmd, peer_cmd]
    begun = time.monotonic()
    proc = start(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        proc.wait(timeout=bound)
        timed_out = False
    except subprocess.TimeoutExpired:
        proc.send_signal(signal.SIGTERM)  # the relay hangs up on both ends
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            kill_group(proc)
        timed_out = True
    reap(proc)
    seconds = time.monotonic() - begun
    relay = read_relay_log(log)
    rc = None if timed_out or relay is None or not relay.get("exit") else relay["exit"][0]
    return rc, 0, seconds, relay


def run_on_pty(argv, env, flags, seed, work, bound, peer_cmd, on_line=False):
    """argv on a pty line held by the relay: as KORIMENA_LINE1 in env, or (on_line) as its
    standard input and output. (exit status or None, 0, seconds, relay log)."""
    relay_proc, link = start_pty_relay(flags, seed, work, ["sh", "-c", peer_cmd])
    try:
        if on_line:
            with open(link, "rb") as line_in, open(link, "wb") as line_out:
                rc, seconds = run_bounded(argv, bound, stdin=line_in, stdout=line_out,
                                          stderr=subprocess.DEVNULL)
        else:
            with open(os.path.join(work, "driver.err"), "wb") as err:
                rc, seconds = run_bounded(argv, bound, cwd=os.path.join(work, "ours"),
                                          env=dict(env, KORIMENA_LINE1=link),
                                          stdout=subprocess.DEVNULL, stderr=err)
    finally:
        wait_bounded(relay_proc, 20)  # it ends when the line is closed
    return rc, 0, seconds, read_relay_log(os.path.join(work, "relay.json"))


def run_ours(kind, flags, seed, work, bound, wire):
    mode, peer, _, _ = KINDS[kind]
    log = os.path.join(work, "relay.json")
    peer_cmd = f"cd {shlex.quote(work)}/peer && exec {peer}"
    env = dict(os.environ)
    env.pop("KORIMENA_CONSOLE", None)
    if wire == "pty":
        rc, _, seconds, relay = run_on_pty([DRIVER, *mode], env, flags, seed, work, bound,
                                           peer_cmd)
    else:
        # "exec": the hang-up's grace is timed on the shell's child, which must be the relay.
        env["KORIMENA_LINE1"] = "exec:exec " + shlex.join(
            [*relay_args(flags, seed, log), "--", "sh", "-c", peer_cmd])
        with open(os.path.join(work, "driver.err"), "wb") as err:
            rc, seconds = run_bounded([DRIVER, *mode], bound, cwd=os.path.join(work, "ours"),
                                      env=env, stdout=subprocess.DEVNULL, stderr=err)
        relay = read_relay_log(log)
    if rc is not None and rc > 127:
        rc -= 256  # the driver's exit status is its result modulo 256: -1 is 255
    return rc, SUCCESS[kind] if kind in SUCCESS else 0, seconds, relay


def run_tadro(flags, seed, work, bound, wire):
    """Two KORIMENAs: the sender's line is the relay, whose far end joins the receiver's."""
    sock = os.path.join(work, "sock")
    peer_dir = os.path.join(work, "peer")
    ours_dir = os.path.join(work, "ours")
    with open(os.path.join(peer_dir, "GO.MAC"), "w") as f:
        f.write('TADRO(D,"")\r\nEOT\r\n')
    with open(os.path.join(ours_dir, "GO.MAC"), "w") as f:
        f.write('TADRO(U,"src.bin")\r\nEOT\r\n')
    log = os.path.join(work, "relay.json")
    env = dict(os.environ)
    env.pop("KORIMENA_CONSOLE", None)
    begun = time.monotonic()
    receiver = start(
        [BIN, "/L:R.LOG", "GO.MAC"], cwd=peer_dir, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        env=dict(env, KORIMENA_LINE1="exec:" + shlex.join(["socat", "-",
                                                           "UNIX-LISTEN:" + sock])))
    deadline = time.monotonic() + 10
    while not os.path.exists(sock) and time.monotonic() < deadline:
        time.sleep(0.02)
    far = ["socat", "-", "UNIX-CONNECT:" + sock]
    relay_proc = None
    if wire == "pty":
        relay_proc, line = start_pty_relay(flags, seed, work, far)
    else:
        line = "exec:exec " + shlex.join([*relay_args(flags, seed, log), "--", *far])
    sender_rc, _ = run_bounded([BIN, "/L:S.LOG", "GO.MAC"], bound, cwd=ours_dir,
                               env=dict(env, KORIMENA_LINE1=line), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    if relay_proc:
        wait_bounded(relay_proc, 20)
    rc = wait_bounded(receiver, max(1.0, bound - (time.monotonic() - begun)))
    seconds = time.monotonic() - begun
    relay = read_relay_log(log)
    # The receiver reports the end of a file with "E": done, as TADRO knows it.
    done = relay is not None and b"E" in bytes.fromhex(relay["b_to_a"]["tail"])
    if rc is None or sender_rc is None:
        return None, 0, seconds, relay
    return (0 if done else 1), 0, seconds, relay


def one_run(job):
    """job: (kind, side, condition, seed, size, bound, keep[, wire]); wire "exec" or "pty"."""
    kind, side, condition, seed, size, bound, keep = job[:7]
    wire = job[7] if len(job) > 7 else "exec"
    work = tempfile.mkdtemp(prefix=f"faulty-{kind}-{side}-{wire}-{condition}-{seed}-")
    os.makedirs(os.path.join(work, "ours"))
    os.makedirs(os.path.join(work, "peer"))
    data = random_data(size, seed)
    holder = "peer" if KINDS[kind][3] == "ours" else "ours"
    with open(os.path.join(work, holder, "src.bin"), "wb") as f:
        f.write(data)
    flags = {**CONDITIONS, **BIT_CONDITIONS}[condition]
    if kind == "tadro":
        rc, success, seconds, relay = run_tadro(flags, seed, work, bound, wire)
    elif side == "ours":
        rc, success, seconds, relay = run_ours(kind, flags, seed, work, bound, wire)
    else:
        rc, success, seconds, relay = run_lrzsz_pair(kind, flags, seed, work, bound, wire)
    receiving_dir = os.path.join(work, KINDS[kind][3])
    out = received_file(receiving_dir, kind)
    result = {"kind": kind, "side": side, "wire": wire, "condition": condition, "seed": seed,
              "seconds": round(seconds, 2), "rc": rc}
    if relay:
        result["faults"] = {d: {k: relay[d][k] for k in ("flips", "drops", "dups")}
                            for d in ("a_to_b", "b_to_a")}
    if rc is None:
        result["outcome"] = "unfinished"
        result["detail"] = f"{os.path.getsize(out) if out else 0} bytes arrived by then"
    elif rc == success:
        result["outcome"] = "identical" if out and same_file(out, data) else "CORRUPT"
        if result["outcome"] == "CORRUPT" and kind == "tadro" and unchecked_flips(out, data,
                                                                                  relay):
            result["outcome"] = "changed"
            result["detail"] = "no check in TADRO: the flipped bits arrived as they were"
        elif result["outcome"] == "CORRUPT":
            result["detail"] = f"got {os.path.getsize(out) if out else 'no file'} bytes"
            if kind.startswith("xmodem") and out:
                result["checksum_blind"] = checksum_blind(out, data)
                result["detail"] += (", damage the 8-bit sum cannot see"
                                     if result["checksum_blind"] else ", NOT the sum's blindness")
    else:
        why = []
        if kind != "tadro":
            tails = [relay[d]["tail"] for d in ("a_to_b", "b_to_a")] if relay else []
            if not any(has_cancel(t) for t in tails):
                why.append("no cancel on the line")
            if kind == "xmodem-receive" and out:
                why.append("partial file left")
        result["outcome"] = "unclean" if why else "clean"
        if why:
            result["detail"] = ", ".join(why)
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        result["work"] = work
    return result


def unchecked_flips(path, data, relay):
    """A file of the right length through a relay that flipped bits and lost or added none:
    what a protocol without a check delivers."""
    if relay is None or os.path.getsize(path) != len(data):
        return False
    faults = [relay[d] for d in ("a_to_b", "b_to_a")]
    return any(f["flips"] for f in faults) and not any(f["drops"] or f["dups"] for f in faults)


def received_file(directory, kind):
    """The file the receiving end made: src.bin, or for TADRO whatever name the header gave."""
    path = os.path.join(directory, "src.bin")
    if kind != "tadro" or os.path.exists(path):
        return path if os.path.exists(path) else None
    names = [n for n in os.listdir(directory)
             if n not in ("GO.MAC", "R.LOG") and not n.endswith(".LOG")]
    return os.path.join(directory, names[0]) if names else None


def checksum_blind(path, data):
    """Whether the damage is of the kind XMODEM's 8-bit sum cannot see: blocks in their
    places, each changed block with the sum of the original."""
    with open(path, "rb") as f:
        got = f.read()
    padded = data + b"\x1a" * (-len(data) % 128)
    if len(got) != len(padded):
        return False
    for i in range(0, len(got), 128):
        a, b = got[i:i + 128], padded[i:i + 128]
        if a != b and sum(a) % 256 != sum(b) % 256:
            return False
    return True


def random_data(size, seed):
    return random.Random(f"data/{seed}").randbytes(size)


def summarize(results, bound):
    outcomes = ["identical", "clean", "unclean", "CORRUPT", "changed", "unfinished"]
    known = {**CONDITIONS, **BIT_CONDITIONS}
    conditions = [c for c in known if any(r["condition"] == c for r in results)]
    lines = []
    for condition in conditions:
        rows = [r for r in results if r["condition"] == condition]
        seeds = len({r["seed"] for r in rows})
        lines.append(f"\n{condition}  ({seeds} seeds, bound {bound:g} s)")
        lines.append(f"  {'transfer':<19}{'side':<9}{'wire':<6}"
                     + "".join(f"{o:>11}" for o in outcomes)
                     + f"{'median s':>10}{'max s':>8}{'last end s':>12}")
        for kind in KINDS:
            for wire in WIRES:
                for side in ("ours", "lrzsz"):
                    sel = [r for r in rows if r["kind"] == kind and r["side"] == side
                           and r.get("wire", "exec") == wire]
                    if not sel:
                        continue
                    counts = [sum(r["outcome"] == o for r in sel) for o in outcomes]
                    times = [r["seconds"] for r in sel if r["outcome"] == "identical"]
                    med = f"{statistics.median(times):.1f}" if times else "-"
                    mx = f"{max(times):.1f}" if times else "-"
                    # The slowest run that ended at all, well or not: the bounded-time goal.
                    ended = [r["seconds"] for r in sel if r["outcome"] != "unfinished"]
                    last = f"{max(ended):.1f}" if ended else "-"
                    label = "KORIMENA" if side == "ours" else "lrzsz"
                    lines.append(f"  {kind:<19}{label:<9}{wire:<6}"
                                 + "".join(f"{c:>11}" for c in counts)
                                 + f"{med:>10}{mx:>8}{last:>12}")
    lines.append("\nGoals")
    for wire in WIRES:
        ours = [r for r in results if r["side"] == "ours" and r.get("wire", "exec") == wire]
        if ours:
            unfinished = sum(r["outcome"] == "unfinished" for r in ours)
            corrupt = sum(r["outcome"] == "CORRUPT" for r in ours)
            last = max((r["seconds"] for r in ours if r["outcome"] != "unfinished"), default=0)
            lines.append(f"  every run ends, none corrupt (KORIMENA, {wire}): {unfinished} of "
                         f"{len(ours)} unfinished at {bound:g} s, {corrupt} corrupt (TADRO's "
                         f"unchecked flips apart), the last to end took {last:.1f} s")
    ours_y = [r for r in results if r["side"] == "ours" and r["kind"].startswith("ymodem")]
    done_y = sum(r["outcome"] in ("identical", "CORRUPT") for r in ours_y)
    lines.append(f"  YMODEM never silently corrupt (KORIMENA): "
                 f"{sum(r['outcome'] == 'CORRUPT' for r in ours_y)} corrupt of the {done_y} "
                 f"runs reported done ({len(ours_y)} runs)")
    # The time goals, by direction: a sender's figure is mostly the lrzsz receiver's.
    for kind in ("ymodem-receive", "ymodem-receive-1k", "ymodem-send", "ymodem-send-1k"):
        for side, label in (("ours", "KORIMENA"), ("lrzsz", "lrzsz")):
            mine = [r for r in results if r["side"] == side and r["kind"] == kind]
            sel = [r for r in mine if r["condition"] == "flip1e-3"]
            if sel:
                ok = sum(r["outcome"] == "identical" and r["seconds"] <= 120 for r in sel)
                lines.append(f"  flip 1e-3, {kind} identical within 120 s ({label}): "
                             f"{ok}/{len(sel)} = {100 * ok / len(sel):.0f}% (goal: 80%)")
            sel = [r for r in mine if r["condition"] == "flip1e-4"]
            if sel:
                fast = sum(r["outcome"] == "identical" and r["seconds"] < 15 for r in sel)
                times = [r["seconds"] for r in sel if r["outcome"] == "identical"]
                med = f"{statistics.median(times):.1f} s" if times else "-"
                lines.append(f"  flip 1e-4, {kind} identical in under 15 s ({label}): "
                             f"{fast}/{len(sel)}; median of the identical runs {med}")
    # ZMODEM: identical at 1e-4 flips and drops, in a median no longer than lrzsz's pair on the
    # same seeds; at 1e-3 flips identical or a clean failure.
    for kind in ("zmodem-receive", "zmodem-send"):
        for condition in ("flip1e-4", "drop1e-4", "flip1e-3"):
            sel = {side: [r for r in results if r["side"] == side and r["kind"] == kind
                          and r["condition"] == condition] for side in ("ours", "lrzsz")}
            if not sel["ours"]:
                continue
            seeds = {r["seed"] for r in sel["lrzsz"]}
            med = {side: statistics.median(t) if (t := [
                r["seconds"] for r in runs if r["outcome"] == "identical"
                and r["seed"] in (seeds or {r["seed"]})]) else None
                for side, runs in sel.items()}
            ok = sum(r["outcome"] == "identical" for r in sel["ours"])
            fine = sum(r["outcome"] in ("identical", "clean") for r in sel["ours"])
            pair = f"{med['lrzsz']:.1f} s" if med["lrzsz"] is not None else "-"
            ours = f"{med['ours']:.1f} s" if med["ours"] is not None else "-"
            lines.append(f"  {condition}, {kind} (KORIMENA): identical {ok}/{len(sel['ours'])},"
                         f" identical or clean {fine}/{len(sel['ours'])}; median on the "
                         f"seeds of lrzsz's pair {ours} (lrzsz's pair {pair})")
    for kind in ("xmodem-receive", "xmodem-send", "tadro"):
        for side, label in (("ours", "KORIMENA"), ("lrzsz", "lrzsz")):
            sel = [r for r in results if r["side"] == side and r["kind"] == kind]
            if sel:
                corrupt = [r for r in sel if r["outcome"] == "CORRUPT"]
                blind = sum(bool(r.get("checksum_blind")) for r in corrupt)
                how = f" ({blind} of them damage the 8-bit sum cannot see)" if kind.startswith(
                    "xmodem") and corrupt else ""
                done = sum(r["outcome"] in ("identical", "CORRUPT", "changed") for r in sel)
                changed = sum(r["outcome"] == "changed" for r in sel)
                unchecked = f", {changed} with flipped bits (no check in TADRO)" if changed else ""
                lines.append(f"  {kind} silent corruptions ({label}): {len(corrupt)} of the "
                             f"{done} runs reported done ({len(sel)} runs){how}{unchecked}")
    # A TADRO failure is the receiver not reporting the end: no cancel to look for.
    bad = [r for r in results if r["outcome"] == "CORRUPT"
           or (r["outcome"] == "unclean" and r["kind"] != "tadro")]
    if bad:
        lines.append("\nRuns to look at")
        for r in bad:
            lines.append(f"  {r['kind']} {r['side']} {r.get('wire', 'exec')} {r['condition']} "
                         f"seed {r['seed']}: "
                         f"{r['outcome']} rc {r.get('rc')} {r.get('detail', '')} "
                         f"{r.get('work', '')}")
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--seeds", type=int, default=20)
    p.add_argument("--first-seed", type=int, default=1)
    p.add_argument("--size", type=int, default=1 << 20)
    p.add_argument("--bound", type=float, default=600)
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 3))
    p.add_argument("--conditions", default=",".join(CONDITIONS))
    p.add_argument("--kinds", default=",".join(KINDS))
    p.add_argument("--sides", default="ours,lrzsz")
    p.add_argument("--wires", default=",".join(WIRES))
    p.add_argument("--lrzsz-seeds", type=int,
                   help="seeds for lrzsz against lrzsz (default: --seeds); its runs often last "
                        "to the bound")
    p.add_argument("--json", help="write every run's result here")
    p.add_argument("--report", nargs="+", metavar="JSON",
                   help="only print the table of earlier --json files, taken together")
    p.add_argument("--keep", action="store_true", help="keep the work directories")
    a = p.parse_args()
    if a.report:
        runs, bound = [], 0
        for path in a.report:
            with open(path) as f:
                saved = json.load(f)
            runs += saved["runs"]
            bound = max(bound, saved["bound"])
        print(summarize(runs, bound))
        return
    for tool in ("sx", "rx", "sb", "rb", "sz", "rz", "socat"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (lrzsz, socat)")
    for path in (BIN, DRIVER):
        if not os.path.exists(path):
            sys.exit(f"{path} is not built")
    jobs = []
    for condition in a.conditions.split(","):
        for seed in range(a.first_seed, a.first_seed + a.seeds):
            for kind in a.kinds.split(","):
                for side in a.sides.split(","):
                    if kind == "tadro" and side != "ours":
                        continue
                    if side == "lrzsz" and a.lrzsz_seeds is not None and \
                            seed >= a.first_seed + a.lrzsz_seeds:
                        continue
                    for wire in a.wires.split(","):
                        jobs.append((kind, side, condition, seed, a.size, a.bound, a.keep,
                                     wire))
    print(f"{len(jobs)} runs, {a.jobs} at a time, bound {a.bound:g} s, {a.size} bytes",
          file=sys.stderr)
    results = []
    started = time.monotonic()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    pool = concurrent.futures.ThreadPoolExecutor(a.jobs)
    try:
        for r in pool.map(one_run, jobs):
            results.append(r)
            print(f"[{len(results)}/{len(jobs)} {time.monotonic() - started:.0f}s] {r['kind']} "
                  f"{r['side']} {r['wire']} {r['condition']} seed {r['seed']}: {r['outcome']} "
                  f"{r['seconds']}s {r.get('detail', '')}", file=sys.stderr, flush=True)
            if a.json:  # after every run, so a run cut short keeps what it has
                save(a.json, a, results)
    finally:
        # Stopped early (^C, SIGTERM): no transfer is left running behind us.
        pool.shutdown(wait=False, cancel_futures=True)
        for proc in list(LIVE):
            kill_group(proc)
    print(summarize(results, a.bound))


def save(path, a, results):
    with open(path + ".part", "w") as f:
        json.dump({"bound": a.bound, "size": a.size, "runs": results}, f, indent=1)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
