"""What a newcomer does first: scripts/run.sh from another directory, the install into a
prefix, the manual page it puts there, --help and --version."""

import os
import re
import subprocess
import unittest

from e2e_support import BIN, ROOT, TempDir, have, sjis

BUILD = os.path.dirname(BIN)
# run.sh may have to configure and build the checkout first.
BUILD_LIMIT = 900
RUN_LIMIT = 120


def plain_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KORIMENA_")}
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.update(extra)
    return env


@unittest.skipUnless(have("sb"), "lrzsz not installed")
class RunScript(unittest.TestCase):
    def test_runs_in_the_callers_directory_with_a_relative_macro_name(self):
        d = TempDir()
        try:
            here = d.join("work")
            remote = d.join("remote")
            os.mkdir(here)
            os.mkdir(remote)
            payload = os.urandom(5000)
            with open(os.path.join(remote, "GOT.BIN"), "wb") as f:
                f.write(payload)
            with open(os.path.join(here, "E.MAC"), "wb") as f:
                f.write(b'YMODEM(D,"")\r\nEOT\r\n')
            env = plain_env(KORIMENA_CONSOLE="raw",
                            KORIMENA_LINE1=f"exec:cd {remote} && exec sb --ymodem GOT.BIN "
                                           "2>/dev/null")
            run_sh = os.path.join(ROOT, "scripts", "run.sh")
            # First whatever building the checkout needs; a run that ends by itself.
            r = subprocess.run(["bash", run_sh, "--version"], cwd=here, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=BUILD_LIMIT)
            self.assertEqual(r.returncode, 0, r.stderr[-2000:])
            self.assertTrue(r.stdout.splitlines()[-1].startswith(b"KORIMENA "), r.stdout[-2000:])
            r = subprocess.run(["bash", run_sh, "E.MAC"], cwd=here, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=RUN_LIMIT)
            self.assertEqual(r.returncode, 0, r.stderr[-2000:])
            self.assertNotIn(sjis("マクロファイルが読めませんでした。"), r.stdout)
            self.assertIn(sjis("マクロが終了しました。"), r.stdout)
            with open(os.path.join(here, "GOT.BIN"), "rb") as f:
                self.assertEqual(f.read(), payload)
            # The log named from the clock lands there too.
            logs = [n for n in os.listdir(here) if n.endswith(".LOG")]
            self.assertEqual(len(logs), 1, os.listdir(here))
        finally:
            d.cleanup()


def manual_version(page):
    with open(page, encoding="ascii") as f:
        th = f.readline()
    m = re.match(r'\.TH KORIMENA 1 \S+ "KORIMENA (\S+)"', th)
    return m.group(1) if m else None


def readme_example():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    start = readme.index("```\n* DIAL.MAC") + 4
    return readme[start:readme.index("```", start)]


@unittest.skipUnless(have("groff", "man") and os.path.exists(os.path.join(BUILD, "CMakeCache.txt")),
                     "groff, man or a configured build missing")
class InstallAndManual(unittest.TestCase):
    def setUp(self):
        self.prefix = TempDir()
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix.path],
                           capture_output=True, text=True, timeout=RUN_LIMIT)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.bin = self.prefix.join("bin", "korimena")
        self.page = self.prefix.join("share", "man", "man1", "korimena.1")

    def tearDown(self):
        self.prefix.cleanup()

    def test_manual_page_renders_without_warnings_and_holds_the_reference(self):
        self.assertTrue(os.path.isfile(self.page))
        r = subprocess.run(["groff", "-man", "-ww", "-z", self.page], capture_output=True,
                           text=True, timeout=RUN_LIMIT)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        env = plain_env(MANWIDTH="100", MANPAGER="cat", PAGER="cat")
        shown = subprocess.run(["man", "-l", self.page], capture_output=True, text=True,
                               env=env, timeout=RUN_LIMIT)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        # man finds the page where the install put it.
        found = subprocess.run(["man", "-M", self.prefix.join("share", "man"), "korimena"],
                               capture_output=True, text=True, env=env, timeout=RUN_LIMIT)
        self.assertEqual(found.stdout, shown.stdout)
        text = shown.stdout.replace("\u2010", "-").replace("\u2212", "-")
        for word in ("SEND(\"text\")", "WAIT(\"text\")", "SLEEP(seconds)", "GOTO(label)",
                     "SWITCH", "CASE(\"pattern\")", "TIMEOUT(seconds,label)", "TIMEOUT(0)",
                     "TEXTS(\"file\")", "TADRO(B,\"file\")", "XMODEM(D,\"file\")",
                     "YMODEM(D,\"dir/\")", "EXIT", "EOT", "KORIMENA_LINE1", "exec:command",
                     "SEND(\"ATZ\\r\")", "SEND(\"ATZ\\\\r\")"):
            self.assertTrue(word in text, word)
        # The same dial-and-fetch example as the README, as a user would copy it.
        for line in readme_example().splitlines():
            self.assertTrue("       " + line + "\n" in text, line)

    def test_installed_program_prints_its_version_and_usage(self):
        r = subprocess.run([self.bin, "--version"], capture_output=True, text=True,
                           env=plain_env(), stdin=subprocess.DEVNULL, timeout=RUN_LIMIT)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, f"KORIMENA {manual_version(self.page)}\n")
        r = subprocess.run([self.bin, "--help"], capture_output=True, env=plain_env(),
                           stdin=subprocess.DEVNULL, timeout=RUN_LIMIT)
        self.assertEqual(r.returncode, 0)
        usage = r.stdout.decode("utf-8")
        self.assertIn("使い方: korimena [/L:ログ] [/B:速度] [/P:回線] [接続先]", usage)
        self.assertIn("--list", usage)
        # Its catalogues travel with it: English where the locale asks, no files needed.
        r = subprocess.run([self.bin, "--help"], capture_output=True, text=True,
                           env={**plain_env(), "LC_ALL": "", "LANG": "en_US.UTF-8"}, stdin=subprocess.DEVNULL,
                           timeout=RUN_LIMIT)
        self.assertIn("Usage: korimena [/L:logfile] [/B:speed] [/P:line] [LINE]", r.stdout)
        completion = self.prefix.join("share", "bash-completion", "completions", "korimena")
        with open(completion) as f:
            self.assertIn("complete -F _korimena korimena", f.read())


if __name__ == "__main__":
    unittest.main()
