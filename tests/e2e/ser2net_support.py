"""ser2net as the tests and the benchmark start it: one end of a socat pty pair served on
127.0.0.1 at a port the kernel picks, in telnet mode or with RFC 2217, with its
configuration in a directory of the caller's and no lock files, so that parallel runs never
meet. The other end of the pair is where the device's peer runs."""

import os
import re
import signal
import subprocess

from e2e_support import holds, wait_until

CONFIG = """%YAML 1.1
---
connection: &line
  accepter: {accepter}tcp,127.0.0.1,{port}
  connector: serialdev,{device},{settings},local
  options:
    kickolduser: true
{options}"""


def listening_port(pid):
    """The TCP port process `pid` listens on, or None."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            m = re.fullmatch(r"socket:\[(\d+)\]", target)
            if m:
                inodes.add(m.group(1))
    except FileNotFoundError:
        return None
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and fields[9] in inodes:  # 0A: LISTEN
                return int(fields[1].rsplit(":", 1)[1], 16)
    return None


class Ser2net:
    """ser2net on `directory`/ttyS; the device's peer opens `far` (`directory`/ttyP)."""

    def __init__(self, directory, rfc2217=False, settings="115200n81", options="", raw=False):
        """`raw`: a plain TCP accepter, without telnet (for comparisons)."""
        self.dir = directory
        self.rfc2217 = rfc2217
        self.raw = raw
        self.device = os.path.join(directory, "ttyS")
        self.far = os.path.join(directory, "ttyP")
        self.socat = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.device}", f"pty,raw,echo=0,link={self.far}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        wait_until(lambda: os.path.exists(self.device) and os.path.exists(self.far), 10,
                   what="the socat pty pair")
        self.config = os.path.join(directory, "ser2net.yaml")
        self.accepter = "" if raw else "telnet(rfc2217)," if rfc2217 else "telnet,"
        self.settings = settings
        self.options = options
        self.log_path = os.path.join(directory, "ser2net.log")
        self.proc = None
        self.port = 0
        self.start()

    def start(self):
        """Starts ser2net; once more after stop(), on the port it had (the kernel's choice
        the first time)."""
        with open(self.config, "w") as f:
            f.write(CONFIG.format(accepter=self.accepter, port=self.port, device=self.device,
                                  settings=self.settings, options=self.options))
        self.log = open(self.log_path, "ab")
        # -d: no daemon, its log into our file; -u: no UUCP lock files (their directory is
        # shared by every run on the machine).
        self.proc = subprocess.Popen(["ser2net", "-d", "-u", "-c", self.config],
                                     stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.port = wait_until(lambda: self.proc.poll() is None and listening_port(self.proc.pid),
                               10, what="ser2net's listening port")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc = None
        self.log.close()

    def close(self):
        self.stop()
        try:
            os.killpg(self.socat.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.socat.wait(timeout=10)

    def wire(self, kind=None):
        """The KORIMENA_LINEn value for this server."""
        kind = kind or ("tcp" if self.raw else "rfc2217" if self.rfc2217 else "telnet")
        return f"{kind}:127.0.0.1:{self.port}"

    def device_open(self):
        """Whether ser2net has the device open (it opens it for a connection)."""
        if self.proc is None:
            return False
        return holds(self.proc.pid, self.device)

    def device_speed(self):
        """The speed the pty ser2net opened is set to, as stty -F reads it."""
        out = subprocess.run(["stty", "-F", self.device], capture_output=True, text=True).stdout
        m = re.search(r"speed (\d+) baud", out)
        return int(m.group(1)) if m else None
