"""ser2net as the tests and the benchmark start it: one end of a socat pty pair served on
127.0.0.1 at a port the kernel picks, in telnet mode or with RFC 2217, with its
configuration in a directory of the caller's and no lock files, so that parallel runs never
meet. The other end of the pair is where the device's peer runs."""

import os
import re
import subprocess

from e2e_support import wait_until
from line_ends import SocatPair
from process_info import holds, listening_port

CONFIG = """%YAML 1.1
---
connection: &line
  accepter: {accepter}tcp,127.0.0.1,{port}
  connector: serialdev,{device},{settings},local
  options:
    kickolduser: true
{options}"""


class Ser2net:
    """ser2net on `directory`/ttyS; the device's peer opens `far` (`directory`/ttyP)."""

    def __init__(self, directory, rfc2217=False, settings="115200n81", options="", raw=False):
        """`raw`: a plain TCP accepter, without telnet (for comparisons)."""
        self.dir = directory
        self.rfc2217 = rfc2217
        self.raw = raw
        self.device = os.path.join(directory, "ttyS")
        self.far = os.path.join(directory, "ttyP")
        self.pair = SocatPair(self.device, self.far)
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
        self.pair.stop()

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
