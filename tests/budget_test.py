#!/usr/bin/env python3
"""End-to-end test of the memory a run holds: the built pagepack binary saving,
from nginx on 127.0.0.1, a page of large scripts whose first one comes in
slowly, over HTTP/1.1 and over HTTPS with HTTP/2.

    python3 tests/budget_test.py --binary build/pagepack [unittest options]

While the first script crawls in, the others can all arrive. Downloads started
ahead hold at most 64 MiB of bodies not yet inlined, so the run's peak resident
set size must stay within that, what inlining the largest body takes, and the
program's own (BOUND below), however fast the others come.

Needs nginx (/usr/sbin/nginx) and openssl. pagepack trusts the test's
certificate as a user trusts a private authority, through CURL_CA_BUNDLE.
nginx runs as one process (no workers), as root or not.
"""

import collections
import contextlib
import ctypes
import functools
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test as e2e  # noqa: E402
from e2e_test import closed_port, script  # noqa: E402

MIB = 1 << 20
ROOT = os.path.dirname(e2e.TESTS)
NGINX = "/usr/sbin/nginx"
# The nginx configuration the benchmarks use, written by a function of this file.
NGINX_CONFIG = os.path.join(ROOT, "bench", "nginx.sh")

LARGE_SCRIPTS = 30
LARGE_SIZE = 20 * MIB
# The first script at nginx's limit_rate: some seconds, in which the others
# can all arrive many times over.
SLOW_SIZE = 24 * 1024
SLOW_RATE = "4k"

# The bound on the peak resident set size: what README promises downloads
# started ahead hold at most, plus inlining the largest body, plus the rest.
HELD_AHEAD = 64 * MIB
# Inlining a script holds its body and its escaped copy, and for a moment
# that copy twice, as the string holding it grows for the closing tag: a
# page of one 20 MiB script alone peaks at 13 MiB + 3 x 20 MiB.
IN_HAND = 3 * LARGE_SIZE
# The program itself (13 MiB with a small page), libcurl's and TLS's
# buffers, and the slack of strings grown as bodies arrive.
ALLOWANCE = 32 * MIB
BOUND = HELD_AHEAD + IN_HAND + ALLOWANCE

PR_SET_PDEATHSIG = 1
RUN_TIMEOUT_SECONDS = 180
NGINX_START_SECONDS = 10
NGINX_START_ATTEMPTS = 3


def large_script(i):
    """The i-th large script: LARGE_SIZE bytes whose every line names it."""
    line = (b"/* large %02d */ f();" % i).ljust(63) + b"\n"
    return line * (LARGE_SIZE // len(line))


def slow_script():
    line = b"/* slow */ g();".ljust(63) + b"\n"
    return line * (SLOW_SIZE // len(line))


# The page's scripts in order: each one's name and what makes its body.
SCRIPTS = [("slow.js", slow_script)] + [(f"large{i}.js", functools.partial(large_script, i))
                                        for i in range(LARGE_SCRIPTS)]
PAGE = b"<p>scripts</p>\n" + b"".join(b'<script src="%s"></script>\n' % name.encode()
                                      for name, _ in SCRIPTS)


def saved_pieces():
    """The saved page, in pieces of at most one script, so that it is never whole
    in the test's memory."""
    yield b"<p>scripts</p>\n"
    for _, body in SCRIPTS:
        yield script(body()) + b"</script>\n"


def write_site(folder):
    os.mkdir(folder)
    with open(os.path.join(folder, "page.html"), "wb") as f:
        f.write(PAGE)
    for name, body in SCRIPTS:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(body())


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and its key: (cert file, key file)."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", key, "-out", cert],
        check=True, capture_output=True, timeout=60)
    return cert, key


def killed_with_the_test():
    """For a child: SIGKILL when the test's process ends, however it ends (a
    runner's SIGKILL at its timeout included), so that no server outlives it."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Nginx:
    """nginx serving `site` on 127.0.0.1: HTTP/1.1 on ports["http"], HTTPS with
    HTTP/2 on ports["https"], slow.js at SLOW_RATE. One process, which keeps its
    configuration, logs and temporary files in `folder`; it logs each request's
    protocol and path."""

    def __init__(self, folder, site, cert, key):
        self.folder, self.site, self.cert, self.key = folder, site, cert, key
        self.proc = None
        self.ports = {}

    def start(self):
        # Another process may take a port between its choice and nginx's bind.
        for _ in range(NGINX_START_ATTEMPTS):
            self.ports = {"http": closed_port(), "https": closed_port()}
            self.write_config()
            with open(os.path.join(self.folder, "stderr"), "wb") as stderr:
                self.proc = subprocess.Popen(
                    [NGINX, "-g", "master_process off;", "-p", self.folder,
                     "-c", os.path.join(self.folder, "nginx.conf"),
                     "-e", os.path.join(self.folder, "error.log")],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                    preexec_fn=killed_with_the_test)
            if self.answers():
                return
            self.stop()
        raise AssertionError(f"nginx did not start:\n{self.log()}")

    def write_config(self):
        http_block = (f"  ssl_certificate {self.cert};\n"
                      f"  ssl_certificate_key {self.key};\n"
                      "  log_format requests '$server_protocol $request_uri';\n"
                      "  server {\n"
                      f"    access_log {self.access_log()} requests;\n"
                      f"    listen 127.0.0.1:{self.ports['http']};\n"
                      f"    listen 127.0.0.1:{self.ports['https']} ssl http2;\n"
                      f"    root {self.site};\n"
                      f"    location = /slow.js {{ limit_rate {SLOW_RATE}; }}\n"
                      "  }\n")
        subprocess.run(["bash", "-c", 'source "$0" && write_nginx_config "$1" 64',
                        NGINX_CONFIG, self.folder],
                       input=http_block.encode(), check=True, timeout=30)

    def answers(self):
        """Whether nginx serves the page on both ports before it gives up or time runs out."""
        context = ssl.create_default_context(cafile=self.cert)
        deadline = time.monotonic() + NGINX_START_SECONDS
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                for scheme in ("http", "https"):
                    with urllib.request.urlopen(self.url(scheme, "/page.html"), timeout=2,
                                                context=context if scheme == "https" else None):
                        pass
                return True
            except OSError:
                time.sleep(0.1)
        return False

    def url(self, scheme, path):
        return f"{scheme}://127.0.0.1:{self.ports[scheme]}{path}"

    def access_log(self):
        return os.path.join(self.folder, "access.log")

    def requests_past(self, offset):
        """What was requested since the log held `offset` bytes: "protocol path" lines, sorted."""
        with open(self.access_log()) as f:
            f.seek(offset)
            return sorted(f.read().splitlines())

    def log(self):
        text = ""
        for name in ("stderr", "error.log"):
            with contextlib.suppress(OSError), open(os.path.join(self.folder, name)) as f:
                text += f.read()
        return text

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.proc = None


def run_measured(args, env):
    """Runs `args` to its end, at most RUN_TIMEOUT_SECONDS: (exit status,
    standard output, standard error, peak resident set size in bytes). The
    kernel keeps the peak across exec, so it is the largest of the programs the
    process became: pagepack, where small wrappers start it."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                preexec_fn=killed_with_the_test)
        ended = None
        try:
            deadline = time.monotonic() + RUN_TIMEOUT_SECONDS
            while time.monotonic() < deadline:
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid:
                    ended = status, usage
                    break
                time.sleep(0.05)
        finally:
            if ended is None:
                proc.kill()
                os.wait4(proc.pid, 0)
                proc.returncode = -signal.SIGKILL
        if ended is None:
            raise AssertionError(f"{args} did not end within {RUN_TIMEOUT_SECONDS} s")
        status, usage = ended
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (proc.returncode, out.read().decode("utf-8", "surrogateescape"),
                err.read().decode("utf-8", "surrogateescape"), usage.ru_maxrss * 1024)


class DownloadsAheadMemoryTest(unittest.TestCase):
    """Bodies that arrive ahead of their turn wait within the bound, over either protocol."""

    @e2e.posix_only("peak resident set size and nginx")
    def test_peak_memory_while_the_first_script_is_slow(self):
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("a sanitizer build's shadow memory and quarantine dwarf the bound")
        if not os.access(NGINX, os.X_OK):
            raise AssertionError(f"{NGINX} is missing (scripts/deps.sh test installs it)")
        cases = [
            # name, scheme, protocol of every request
            ("HTTP/1.1", "http", "HTTP/1.1"),
            ("HTTPS with HTTP/2", "https", "HTTP/2.0"),
        ]
        # nginx is stopped and the files removed on every way out, SIGINT and
        # SIGTERM included (see the end), which unittest's cleanups would miss.
        with contextlib.ExitStack() as stack:
            tmp = tempfile.mkdtemp(prefix="pagepack-budget-")
            stack.callback(shutil.rmtree, tmp, ignore_errors=True)
            site, home = os.path.join(tmp, "site"), os.path.join(tmp, "home")
            write_site(site)
            os.mkdir(home)
            os.mkdir(os.path.join(tmp, "nginx"))
            cert, key = make_certificate(tmp)
            nginx = Nginx(os.path.join(tmp, "nginx"), site, cert, key)
            stack.callback(nginx.stop)
            nginx.start()
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LC_ALL": "C"}
            size = sum(len(piece) for piece in saved_pieces())
            for name, scheme, protocol in cases:
                with self.subTest(name):
                    args = [e2e.BINARY]
                    # The test's certificate is trusted as a user trusts a
                    # private authority: through the environment.
                    case_env = dict(env, CURL_CA_BUNDLE=cert) if scheme == "https" else env
                    target = tempfile.mkdtemp(prefix="target-", dir=tmp)
                    url = nginx.url(scheme, "/page.html")
                    logged = os.path.getsize(nginx.access_log())
                    status, out, err, peak = run_measured(
                        args + ["-url", url, "-target", target], case_env)
                    host = e2e.name_part(f"127.0.0.1:{nginx.ports[scheme]}")
                    result = f"{target}/[{host}] {e2e.name_part('/page.html')}.htm"
                    self.assertEqual((status, err), (0, ""), out)
                    self.assertEqual(out, f"Downloading '{url}' to '{result}'...\n"
                                          "Converting images.\nConverting CSS.\n"
                                          f"Converting JavaScript.\nDone. Wrote {size} bytes.\n")
                    self.assertEqual(os.listdir(target), [os.path.basename(result)])
                    self.assert_file_holds(result, saved_pieces())
                    shutil.rmtree(target)
                    # The page once, every script once, or twice when it was
                    # stopped for flow control (it starts again as the next one
                    # needed); all over the case's protocol.
                    requests = collections.Counter(nginx.requests_past(logged))
                    self.assertEqual(requests.pop(f"{protocol} /page.html"), 1)
                    self.assertEqual(sorted(requests),
                                     sorted(f"{protocol} /{name}" for name, _ in SCRIPTS))
                    self.assertLessEqual(max(requests.values()), 2, requests)
                    self.assertLessEqual(
                        peak, BOUND,
                        f"peak resident set size {peak / MIB:.0f} MiB, over the bound of "
                        f"{BOUND / MIB:.0f} MiB ({HELD_AHEAD // MIB} MiB ahead + "
                        f"{IN_HAND // MIB} MiB in hand + {ALLOWANCE // MIB} MiB)")

    def assert_file_holds(self, path, pieces):
        """The file at `path` is exactly `pieces`, read back one piece at a time."""
        offset = 0
        with open(path, "rb") as f:
            for piece in pieces:
                got = f.read(len(piece))
                if got != piece:
                    self.fail(f"{path}: the bytes from {offset} differ from the saved page's")
                offset += len(piece)
            self.assertEqual(f.read(1), b"", f"{path}: bytes past the saved page's {offset}")


if __name__ == "__main__":
    # SIGTERM (a test runner's timeout) ends the run as SIGINT does, through
    # the with blocks that stop nginx and remove the files.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    sys.exit(e2e.main())
