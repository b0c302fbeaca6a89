#!/usr/bin/env python3
"""The saved page, checked in a real browser: it must work offline as the served page does.

    python3 tests/browser_test.py --binary build/pagepack [unittest options]

The site in tests/browser_site/ has one page, dir/index.html, reached through a redirect
from /dir to /dir/, so that its relative references only resolve against the address
the page was finally served from. It uses every kind of reference that pagepack inlines:
a PNG, a JPEG and a GIF image, stylesheets linked with rel before href, with href before
rel, and on the same line after an icon link, and external scripts, one of them holding
a closing script tag in a string literal and one with its attributes over two lines.
When the page has loaded, its last script writes a report into the page: each image's
decoded size, the width each stylesheet's rule gives its element and the marks the
external scripts left.

The page is opened in headless Chromium as served, then saved with pagepack; the server
is stopped and the saved file is opened from disk. Both reports must be the expected
one, so the saved page behaves like the original without the network.
"""

import argparse
import html
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

TESTS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TESTS)
from fixture_server import FixtureServer, Response  # noqa: E402

BINARY = None
CHROMIUM = "/usr/bin/chromium"
SITE = os.path.join(TESTS, "browser_site")
SAVE_TIMEOUT_SECONDS = 60
BROWSER_TIMEOUT_SECONDS = 120
# Virtual time: the page's timers and load run in this budget, not in as much real time.
VIRTUAL_TIME_BUDGET_MS = 10000

CHROMIUM_FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--disable-quic",
]

# What the page reports when everything it references has loaded.
EXPECTED_REPORT = {
    "images": {"png": "12x8", "jpeg": "16x10", "gif": "10x6"},
    "styles": {"rel-first": "101px", "href-first": "102px", "after-icon": "103px"},
    "scripts": ["closing-tag", "multi-line", "plain"],
}


def run_bounded(command, timeout, env=None):
    """Runs `command` in its own process group; on return nothing of that group is left."""
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, start_new_session=True)
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate(timeout=10)
        raise
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # helpers the program left behind
        except ProcessLookupError:
            pass
    return proc.returncode, stdout, stderr


def browser_report(url, workdir):
    """Opens `url` in a fresh headless Chromium and returns the page's report."""
    profile = tempfile.mkdtemp(prefix="profile-", dir=workdir)
    status, dom, err = run_bounded(
        [CHROMIUM, *CHROMIUM_FLAGS, f"--user-data-dir={profile}",
         f"--virtual-time-budget={VIRTUAL_TIME_BUDGET_MS}", "--dump-dom", url],
        BROWSER_TIMEOUT_SECONDS,
        env=dict(os.environ, HOME=workdir))
    dom = dom.decode("utf-8", "replace")
    if status != 0:
        raise AssertionError(f"chromium exited with status {status} on {url}:\n"
                             f"{err.decode('utf-8', 'replace')[-4000:]}")
    found = re.search(r'<pre id="report">(.*?)</pre>', dom, re.S)
    if found is None:
        raise AssertionError(f"no report element in the page at {url}:\n{dom[:4000]}")
    text = html.unescape(found.group(1))
    try:
        return json.loads(text)
    except ValueError:
        raise AssertionError(f"the page at {url} did not report (its text: {text!r})")


class BrowserTest(unittest.TestCase):
    """One served run, one save and one offline run, shared by the tests below."""

    @classmethod
    def setUpClass(cls):
        if not os.access(CHROMIUM, os.X_OK):
            raise AssertionError(f"{CHROMIUM} is missing (scripts/deps.sh test installs it)")
        cls.tmp = tempfile.mkdtemp(prefix="pagepack-browser-")
        try:
            cls._save_and_open()
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def _save_and_open(cls):
        home = os.path.join(cls.tmp, "home")
        target = os.path.join(cls.tmp, "target")
        os.mkdir(home)
        os.mkdir(target)
        server = FixtureServer(routes={"/dir": Response.redirect("/dir/", status=301)},
                               root=SITE).start()
        try:
            cls.page_url = server.url("/dir")
            cls.host = server.host
            cls.served_report = browser_report(cls.page_url, cls.tmp)
            cls.browser_paths = server.paths()
            server.reset(server.routes)
            cls.save_status, stdout, stderr = run_bounded(
                [BINARY, "-url", cls.page_url, "-target", target], SAVE_TIMEOUT_SECONDS,
                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                     "LC_ALL": "C",
                     **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}})
            cls.save_stdout = stdout.decode("utf-8", "replace")
            cls.save_stderr = stderr.decode("utf-8", "replace")
            cls.save_paths = server.paths()
        finally:
            server.stop()
        cls.result = f"{target}/[{cls.host}] _dir.htm"
        if os.path.isfile(cls.result):
            with open(cls.result, "rb") as f:
                cls.saved = f.read()
            cls.saved_report = browser_report(pathlib.Path(cls.result).as_uri(), cls.tmp)
        else:
            cls.saved = None
            cls.saved_report = None

    def test_page_as_served_reports_everything_loaded(self):
        self.assertEqual(self.served_report, EXPECTED_REPORT)
        self.assertEqual(self.browser_paths[:2], ["/dir", "/dir/"])

    def test_save_reports_each_pass_and_skips_nothing(self):
        self.assertEqual(self.save_stderr, "")
        self.assertEqual(self.save_status, 0, self.save_stdout)
        self.assertEqual(self.save_stdout.splitlines(), [
            f"Downloading '{self.page_url}' to '{self.result}'...",
            "Converting images.",
            "Converting CSS.",
            "Converting JavaScript.",
            f"Done. Wrote {len(self.saved or b'')} bytes.",
        ])
        # The page was fetched through the redirect, and every resource from below /dir/.
        self.assertEqual(self.save_paths[:2], ["/dir", "/dir/"])
        for path in self.save_paths[2:]:
            self.assertRegex(path, r"^/dir/(img|css|js)/")

    def test_saved_page_refers_to_nothing_on_the_server(self):
        self.assertIsNotNone(self.saved, "no result file")
        self.assertNotIn(self.host.encode(), self.saved)
        # The icon link is not a stylesheet and stays; nothing else refers to the site.
        self.assertNotRegex(self.saved, rb'src="(img|js)/|href="css/')

    def test_saved_page_offline_reports_the_same_as_served(self):
        self.assertIsNotNone(self.saved_report, "no result file")
        self.assertEqual(self.saved_report, EXPECTED_REPORT)
        self.assertEqual(self.saved_report, self.served_report)


def main():
    global BINARY
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", required=True, help="the pagepack program to test")
    args, rest = parser.parse_known_args()
    BINARY = os.path.abspath(args.binary)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
