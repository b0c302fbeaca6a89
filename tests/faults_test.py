#!/usr/bin/env python3
"""End-to-end tests of faults, limits and hostile input: the built pagepack
binary against the fixture server, with the harness of e2e_test.py.

    python3 tests/faults_test.py --binary build/pagepack \\
        [--short-limits-binary build/pagepack_short_limits] [--wrapper COMMAND] \\
        [unittest options]

Covered here: redirect limits and redirects to other schemes, very large pages
and resources, bytes that are not text, many references, interruption while
the result file is written, a reader of the output that goes away early,
stalled and slow servers, certificates that are not trusted, local files,
credentials (kept to the page's origin, hidden in every message, also in the
forms typed by mistake) and hostile page paths.
"""

import base64
import collections
import os
import re
import resource
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test as e2e  # noqa: E402
from e2e_test import (EndToEndTest, NOT_HTTP, NO_SCHEME, GIF, PNG, PlatformText,  # noqa: E402
                      b64, closed_port, data_img, missing, script, stop_process, style)
from fixture_server import Fault, FixtureServer, Gate, Response  # noqa: E402

MAX_REDIRECTS = 20
TOO_MANY_REDIRECTS = rf"^Maximum \({MAX_REDIRECTS}\) redirects followed$"
UNTRUSTED = r"(?i)certificate|ssl|tls"
TIMED_OUT = r"(?i)timed? ?out|too slow"
MB = 1024 * 1024
# Known gap: without a CA file, wine's Schannel accepts a certificate that no
# authority it knows has signed, so the refusal cannot be shown under wine.
UNTRUSTED_UNDER_WINE = "wine's Schannel accepts an untrusted certificate"


def redirect_chain(prefix, hops, final_path, final, suffix=""):
    """Routes prefix0 -> prefix1 -> ... -> final_path: `hops` redirects in all."""
    routes = {f"{prefix}{i}{suffix}": Response.redirect(f"{prefix}{i + 1}{suffix}")
              for i in range(hops - 1)}
    routes[f"{prefix}{hops - 1}{suffix}"] = Response.redirect(final_path)
    routes[final_path] = final
    return routes


class Listener:
    """A loopback port that accepts connections but never answers; counts them."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]

    def connections(self):
        count = 0
        while True:
            try:
                conn, _ = self.sock.accept()
            except BlockingIOError:
                return count
            conn.close()
            count += 1

    def close(self):
        self.sock.close()


class RedirectTest(EndToEndTest):

    def test_page_redirects(self):
        ftp = Listener()
        self.addCleanup(ftp.close)
        body = b"<p>arrived</p>\n"
        old = b"saved earlier\n"
        cases = [
            # name, routes, first path, expected error pattern (None: saved)
            ("the last redirect allowed",
             redirect_chain("/r", MAX_REDIRECTS, "/end", Response(body=body)), "/r0", None),
            ("one redirect too many",
             redirect_chain("/r", MAX_REDIRECTS + 1, "/end", Response(body=body)), "/r0",
             TOO_MANY_REDIRECTS),
            ("redirect loop", {"/loop": Response.redirect("/loop")}, "/loop",
             TOO_MANY_REDIRECTS),
            ("redirect to ftp",
             {"/to-ftp": Response.redirect(f"ftp://127.0.0.1:{ftp.port}/p")}, "/to-ftp",
             NOT_HTTP),
        ]
        for name, routes, path, error in cases:
            with self.subTest(name):
                self.server.reset(routes)
                url = self.server.url(path)
                target = self.new_target()
                result = self.result_name(path, target=target)
                with open(result, "wb") as f:
                    f.write(old)
                outcome = self.save(url, target=target)
                if error is None:
                    self.assert_saved(outcome, url, result, body)
                    self.assertEqual(self.server.paths()[-1], "/end")
                else:
                    self.assert_failed(outcome, [
                        PlatformText(f"Error trying to download '{url}': ", error)])
                    self.assert_folder(target, {os.path.basename(result): old})
                    self.assertNotIn("/end", self.server.paths())
                    self.assertLessEqual(len(self.server.paths()), MAX_REDIRECTS + 1)
        self.assertEqual(ftp.connections(), 0, "a redirect to ftp was followed")

    def test_resource_redirects(self):
        ftp = Listener()
        self.addCleanup(ftp.close)
        h = self.host
        routes = {"/p": Response(body=b'<img src="r0.png">\n<img src="s0.gif">\n'
                                      b'<link rel="stylesheet" href="to-ftp.css">\n'
                                      b'<script src="loop.js"></script>\n'
                                      b'<script src="to-ftp.js"></script>'),
                  "/to-ftp.css": Response.redirect(f"ftp://127.0.0.1:{ftp.port}/a.css"),
                  "/loop.js": Response.redirect("/loop.js"),
                  "/to-ftp.js": Response.redirect(f"FTP://127.0.0.1:{ftp.port}/a.js")}
        routes.update(redirect_chain("/r", MAX_REDIRECTS, "/a.png", Response(body=PNG),
                                     suffix=".png"))
        routes.update(redirect_chain("/s", MAX_REDIRECTS + 1, "/b.gif", Response(body=GIF),
                                     suffix=".gif"))
        self.server.reset(routes)
        url = self.server.url("/p")
        self.assert_saved(
            self.save(url), url, self.result_name("/p"),
            data_img("", "image/png", PNG, "") + b"\n" + missing(f"http://{h}/s0.gif") + b"\n"
            + missing(f"http://{h}/to-ftp.css") + b"\n"
            + missing(f"http://{h}/loop.js") + b"</script>\n"
            + missing(f"http://{h}/to-ftp.js") + b"</script>",
            images=[PlatformText(f"Skipping 'http://{h}/s0.gif': ", TOO_MANY_REDIRECTS)],
            css=[PlatformText(f"Skipping 'http://{h}/to-ftp.css': ", NOT_HTTP)],
            js=[PlatformText(f"Skipping 'http://{h}/loop.js': ", TOO_MANY_REDIRECTS),
                PlatformText(f"Skipping 'http://{h}/to-ftp.js': ", NOT_HTTP)])
        paths = self.server.paths()
        # The two image chains run side by side; each one is followed in turn.
        chain = [p for p in paths if p.startswith("/r") or p == "/a.png"]
        self.assertEqual(paths[0], "/p")
        self.assertEqual(chain, [f"/r{i}.png" for i in range(MAX_REDIRECTS)] + ["/a.png"])
        self.assertNotIn("/b.gif", paths)
        self.assertEqual(ftp.connections(), 0, "a redirect to ftp was followed")


class LargeInputTest(EndToEndTest):

    def test_50_mb_resources(self):
        image = bytes(range(256)) * (50 * MB // 256)
        text = b"/* " + b"x" * (50 * MB) + b" */"
        self.server.reset({
            "/p": Response(body=b'<img alt="big" src="big.jpg">\n'
                                b'<link rel="stylesheet" href="big.css">\n'
                                b'<script src="big.js"></script>'),
            "/big.jpg": Response(body=image), "/big.css": Response(body=text),
            "/big.js": Response(body=text, gzip=True),
        })
        url = self.server.url("/p")
        self.assert_saved(self.save(url), url, self.result_name("/p"),
                          data_img('alt="big" ', "image/jpeg", image, "") + b"\n"
                          + style(text) + b"\n" + script(text) + b"</script>")

    def test_100_mb_page(self):
        e2e.skip_under_wine(self, "under wine the 100 MB body often breaks off part-way "
                                  "(transfer closed with bytes remaining); not yet understood")
        filler = (b"<p>" + bytes(range(32, 127)) * 10 + b"</p>\n") * (100 * MB // 955)
        page = (b'<img src="a.gif">\n' + filler + b'<link rel="stylesheet" href="s.css">\n'
                + filler + b'<script src="j.js"></script>')
        self.assertGreater(len(page), 100 * MB)
        self.server.reset({"/big": Response(body=page), "/a.gif": Response(body=GIF),
                           "/s.css": Response(body=b"a{}"), "/j.js": Response(body=b"j();")})
        url = self.server.url("/big")
        want = (data_img("", "image/gif", GIF, "") + b"\n" + filler + style(b"a{}") + b"\n"
                + filler + script(b"j();") + b"</script>")
        self.assert_saved(self.save(url), url, self.result_name("/big"), want)
        self.assert_requested("/big", ["/a.gif", "/s.css", "/j.js"])

    def test_10000_references(self):
        count = 10_000
        kinds = [b'<img src="a.gif">', b'<link rel="stylesheet" href="s.css">',
                 b'<script src="j.js"></script>', b'<img src="x.svg">']
        page = b"\n".join(kinds[i % len(kinds)] for i in range(count))
        self.server.reset({"/p": Response(body=page), "/a.gif": Response(body=GIF),
                           "/s.css": Response(body=b"a{}"), "/j.js": Response(body=b"j();")})
        url = self.server.url("/p")
        h = self.host
        done = [data_img("", "image/gif", GIF, ""), style(b"a{}"),
                script(b"j();") + b"</script>", missing(f"http://{h}/x.svg")]
        want = b"\n".join(done[i % len(done)] for i in range(count))
        skip = f"Skipping 'http://{h}/x.svg': unknown file type"
        self.assert_saved(self.save(url), url, self.result_name("/p"), want,
                          images=[skip] * (count // len(kinds)))
        fetched = count // len(kinds)
        self.assert_requested("/p", ["/a.gif", "/s.css", "/j.js"] * fetched)
        self.assertLessEqual(len(self.server.connections()), 6,
                             "the requests of one run should share at most six connections")


class PageBytesTest(EndToEndTest):

    def test_nul_and_bytes_that_are_not_utf8_kept_around_inlined_images(self):
        odd = b"\x00\xff\xfe\xc3(\xc0\x80\xed\xa0\x80\xf8\x88\x80\x80\x80\x80"
        page = (odd + b'<img alt="' + odd + b'" src="a.png" title="\x00\xe9">' + odd
                + b'<img src="b.gif">\r\n\x00<link rel="stylesheet" href="s.css">' + odd
                + b'<script src="j.js"></script>' + odd + b"\x00")
        css = b"a{content:'" + odd + b"'}"
        js = b"var s = '" + odd + b"';"
        self.server.reset({"/p": Response(body=page), "/a.png": Response(body=PNG),
                           "/b.gif": Response(body=GIF), "/s.css": Response(body=css),
                           "/j.js": Response(body=js)})
        url = self.server.url("/p")
        want = (odd + b'<img alt="' + odd + b'"  src="data:image/png;base64,'
                + b64(PNG).encode() + b'"  title="\x00\xe9" />' + odd
                + data_img("", "image/gif", GIF, "") + b"\r\n\x00" + style(css) + odd
                + script(js) + b"</script>" + odd + b"\x00")
        self.assert_saved(self.save(url), url, self.result_name("/p"), want)
        self.assert_requested("/p", ["/a.png", "/b.gif", "/s.css", "/j.js"])


ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


def default_signals_and_no_core():
    """For a child: the ending signals as they come, and no core file from SIGQUIT."""
    for sig in ENDING_SIGNALS:
        signal.signal(sig, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class InterruptTest(EndToEndTest):
    """A signal while the result file is written leaves the earlier file whole."""

    ATTEMPTS = 3

    def test_signal_during_the_write(self):
        page = (b"<p>" + b"0123456789abcdef" * 64 + b"</p>\n") * (100 * MB // 1033)
        old = b"saved earlier\n"
        self.server.reset({"/big": Response(body=page)})
        url = self.server.url("/big")
        result = self.result_name("/big")
        name = os.path.basename(result)
        for sig in ENDING_SIGNALS:
            with self.subTest(signal.Signals(sig).name):
                e2e.skip_posix_case(self, "signals (Windows has the console's control "
                                          "events, which nothing sends under wine here)")
                for _ in range(self.ATTEMPTS):
                    for entry in os.listdir(self.target):
                        os.remove(os.path.join(self.target, entry))
                    with open(result, "wb") as f:
                        f.write(old)
                    if self.interrupt_while_writing(url, sig):
                        break
                else:
                    self.fail("the run never reached its last pass in time")
                self.assert_folder(self.target, {name: old})

    def interrupt_while_writing(self, url, sig):
        """Runs the program, signals it once the last pass, which writes the
        temporary file, has begun.

        Returns False when the run got past the rename before the signal landed
        (nothing to judge then), else checks how the program ended.
        """
        proc = subprocess.Popen(
            e2e.command(e2e.BINARY, ["-url", url, "-target", self.target]), env=self.env(),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=default_signals_and_no_core)
        self.addCleanup(stop_process, proc)
        last_pass = b"Converting JavaScript.\n"
        early = e2e.read_until(proc.stdout, last_pass, e2e.RUN_TIMEOUT_SECONDS)
        writing = early.endswith(last_pass)
        if writing:
            proc.send_signal(sig)
        out, err = proc.communicate(timeout=e2e.RUN_TIMEOUT_SECONDS)
        out = early + out
        if not writing or b"Done." in out:
            return False
        with open(self.result_name("/big"), "rb") as f:
            if f.read() != b"saved earlier\n":
                return False
        self.assertEqual(proc.returncode, -sig)
        self.assertEqual(err, b"")
        self.assertTrue(out.endswith(b"Converting JavaScript.\n"), out)
        return True


class KillTest(EndToEndTest):
    """SIGKILL, which no handler sees, leaves nothing behind: on Linux the result is
    written into a file without a name until it is whole."""

    ATTEMPTS = 3

    @e2e.posix_only("SIGKILL; on Windows the run ended from outside, by TerminateProcess, "
                    "is tested in windows_files_test.py")
    def test_kill_leaves_nothing_in_the_target_folder(self):
        page = (b"<p>" + b"0123456789abcdef" * 64 + b"</p>\n") * (100 * MB // 1033)
        self.server.reset({"/big": Response(body=page)})
        url = self.server.url("/big")
        name = os.path.basename(self.result_name("/big"))
        cases = [
            # name, the line after which the kill comes, the earlier result
            ("as the passes begin", b"Converting images.\n", None),
            ("while the last pass writes", b"Converting JavaScript.\n", None),
            ("while the last pass writes over an earlier result",
             b"Converting JavaScript.\n", b"saved earlier\n"),
        ]
        for label, line, earlier in cases:
            with self.subTest(label):
                for _ in range(self.ATTEMPTS):
                    for entry in os.listdir(self.target):
                        os.remove(os.path.join(self.target, entry))
                    if earlier is not None:
                        with open(os.path.join(self.target, name), "wb") as f:
                            f.write(earlier)
                    if self.kill_after(url, line):
                        break
                else:
                    self.fail("the run never reached the line in time")
                self.assert_folder(self.target, {} if earlier is None else {name: earlier})

    def kill_after(self, url, line):
        """Runs the program and kills it once it has printed `line`. Returns False when
        the run ended first (nothing to judge then)."""
        proc = subprocess.Popen(
            e2e.command(e2e.BINARY, ["-url", url, "-target", self.target]), env=self.env(),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(stop_process, proc)
        early = e2e.read_until(proc.stdout, line, e2e.RUN_TIMEOUT_SECONDS)
        if early.endswith(line):
            proc.kill()
        out, _ = proc.communicate(timeout=e2e.RUN_TIMEOUT_SECONDS)
        if not early.endswith(line) or b"Done." in early + out:
            return False
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        return True


class ReaderGoneTest(EndToEndTest):
    """Output piped into `head -n 6`, which has gone before the last pass writes."""

    HEAD_LINES = 6

    @e2e.posix_only("SIGPIPE, the signal of a reader that has gone")
    def test_run_goes_on_after_the_reader_has_gone(self):
        h = self.host
        held = threading.Event()
        self.addCleanup(held.set)
        page = (b'<img src="a.svg">\n<img src="b.svg">\n<p>' + b"text " * 100 + b"</p>\n"
                b'<script src="held.js"></script>\n<script src="rst.js"></script>\n')
        routes = {
            "/p": Response(body=page),
            # Holds the last pass until `head` has gone, then fails: its skip
            # line is the first one written to the closed pipe.
            "/held.js": Response(fault=Fault.STALL_BEFORE_RESPONSE, stall_seconds=15,
                                 release=held),
            "/rst.js": Response(fault=Fault.RESET_BEFORE_RESPONSE),
        }
        saved = (missing(f"http://{h}/a.svg") + b"\n" + missing(f"http://{h}/b.svg")
                 + b"\n<p>" + b"text " * 100 + b"</p>\n"
                 + missing(f"http://{h}/held.js") + b"</script>\n"
                 + missing(f"http://{h}/rst.js") + b"</script>\n")
        url = self.server.url("/p")
        result = self.result_name("/p")
        name = os.path.basename(result)
        old = b"saved earlier\n"

        def small_file_limit():
            default_signals_and_no_core()
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))

        cases = [
            # name, set-up of the child, status, folder afterwards
            ("complete run saves its page", default_signals_and_no_core, 0, {name: saved}),
            ("failed write keeps the earlier result", small_file_limit, 1, {name: old}),
        ]
        for label, preexec, status, after in cases:
            with self.subTest(label):
                held.clear()
                self.server.reset(routes)
                with open(result, "wb") as f:
                    f.write(old)
                program = subprocess.Popen(
                    [e2e.BINARY, "-url", url, "-target", self.target], env=self.env(),
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=preexec)
                self.addCleanup(stop_process, program)
                head = subprocess.Popen(["head", "-n", str(self.HEAD_LINES)],
                                        stdin=program.stdout, stdout=subprocess.PIPE)
                self.addCleanup(stop_process, head)
                program.stdout.close()  # `head` holds the only reading end
                shown, _ = head.communicate(timeout=e2e.RUN_TIMEOUT_SECONDS)
                self.assertEqual(head.returncode, 0)
                held.set()
                _, err = program.communicate(timeout=e2e.RUN_TIMEOUT_SECONDS)
                self.assertEqual(shown.decode(), "".join(line + "\n" for line in [
                    f"Downloading '{url}' to '{e2e.shown(result)}'...", "Converting images.",
                    f"Skipping 'http://{h}/a.svg': unknown file type",
                    f"Skipping 'http://{h}/b.svg': unknown file type",
                    "Converting CSS.", "Converting JavaScript."]))
                self.assertEqual(err, b"")
                self.assertEqual(program.returncode, status)
                self.assert_folder(self.target, after)
                self.assertIn("/held.js", self.server.paths())


class SlowServerTest(EndToEndTest):
    """Stalls and slow servers, with the program built with 2 s limits."""

    def setUp(self):
        if not e2e.SHORT_LIMITS_BINARY:
            self.skipTest("no program built with short network limits")
        super().setUp()
        self.held = threading.Event()  # never set by a test: each stall runs into the limit
        self.addCleanup(self.held.set)

    def save_short(self, url):
        return self.save(url, binary=e2e.SHORT_LIMITS_BINARY)

    def unanswered_port(self):
        """A loopback port whose connects never complete: its accept queue is full."""
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        sock.listen(0)
        self.addCleanup(sock.close)
        port = sock.getsockname()[1]
        fillers = []
        for _ in range(4):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", port))
            fillers.append(filler)
            self.addCleanup(filler.close)
        time.sleep(0.2)
        probe = socket.socket()
        probe.settimeout(1)
        self.addCleanup(probe.close)
        try:
            probe.connect(("127.0.0.1", port))
        except (socket.timeout, OSError):
            return port
        self.skipTest("this system completes connects to a full accept queue")

    def test_slow_but_never_silent_page_and_resources_are_saved(self):
        # Each piece comes within the stall limit; the whole takes longer than it.
        gap = e2e.SHORT_LIMIT_SECONDS * 0.4
        body = b"<p>" + b"slow " * 1000 + b"</p>\n"
        self.server.reset({
            "/p": Response(body=b'<link rel="stylesheet" href="s.css">\n' + body,
                           fault=Fault.TRICKLE, stall_seconds=gap),
            "/s.css": Response(body=b"a { }" * 1000, fault=Fault.TRICKLE, stall_seconds=gap),
        })
        url = self.server.url("/p")
        self.assert_saved(self.save_short(url), url, self.result_name("/p"),
                          style(b"a { }" * 1000) + b"\n" + body)

    def test_stalled_stylesheet_and_unanswered_connects(self):
        h = self.host
        silent = f"http://127.0.0.1:{self.unanswered_port()}"
        self.server.reset({
            "/p": Response(body=b'<link rel="stylesheet" href="s.css">\n'
                                b'<img src="' + silent.encode() + b'/a.png">\n'
                                b'<link rel="stylesheet" href="ok.css">'),
            "/s.css": Response(body=b"a { }" * 100, fault=Fault.STALL_MID_BODY,
                               stall_seconds=15, release=self.held),
            "/ok.css": Response(body=b"ok"),
        })
        url = self.server.url("/p")
        self.assert_saved(
            self.save_short(url), url, self.result_name("/p"),
            missing(f"http://{h}/s.css") + b"\n" + missing(f"{silent}/a.png") + b"\n"
            + style(b"ok"),
            images=[PlatformText(f"Skipping '{silent}/a.png': ", TIMED_OUT)],
            css=[PlatformText(f"Skipping 'http://{h}/s.css': ", TIMED_OUT)])

        page = f"{silent}/p"
        outcome = self.save_short(page)
        self.assert_failed(outcome, [
            PlatformText(f"Error trying to download '{page}': ", TIMED_OUT)])


def address_space(limit=1 << 30):
    """What caps a run's address space at `limit` (by default a gigabyte: far
    more than a bounded run takes), as a preexec_fn. A sanitizer's shadow
    memory alone takes more than that, so a sanitizer build runs unlimited
    (its size limits are still seen at work), and so does the program under
    wine, as the cap is POSIX's: then None."""
    if "ASAN_OPTIONS" in os.environ or e2e.WRAPPER:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def zeros_compressed(size, encoding):
    """`size` zero bytes, compressed as `encoding` ("gzip" or "deflate")."""
    wbits = 31 if encoding == "gzip" else 15
    packer = zlib.compressobj(9, zlib.DEFLATED, wbits)
    block = bytes(MB)
    parts = [packer.compress(block) for _ in range(size // MB)]
    parts.append(packer.flush())
    return b"".join(parts)


class HostileServerTest(EndToEndTest):
    """Whatever a server sends, a run ends, its memory stays bounded, and it says why.

    The program built with short limits takes pages of at most 4 MiB, resources
    of at most 1 MiB, and saves pages of at most 8 MiB.
    """

    PAGE_LIMIT = "4 MiB"
    RESOURCE_LIMIT = "1 MiB"

    def setUp(self):
        if not e2e.SHORT_LIMITS_BINARY:
            self.skipTest("no program built with short network limits")
        super().setUp()

    def save_short(self, url, limit_memory=False, target=None):
        started = time.monotonic()
        proc = subprocess.run(
            e2e.command(e2e.SHORT_LIMITS_BINARY, ["-url", url, "-target", target or self.target]),
            env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
            timeout=e2e.RUN_TIMEOUT_SECONDS,
            preexec_fn=address_space() if limit_memory else None)
        self.assertLess(time.monotonic() - started, e2e.RUN_TIMEOUT_SECONDS)
        return e2e.Outcome(proc.returncode, proc.stdout.decode("latin-1"),
                           proc.stderr.decode("latin-1"))

    def hostile_bodies(self):
        """(name, response) pairs whose decoded body is larger than every limit."""
        bodies = []
        for encoding in ("gzip", "deflate"):
            bodies.append((f"{encoding} bomb", Response(
                body=zeros_compressed(64 * MB, encoding),
                headers=[("Content-Encoding", encoding)])))
        bodies.append(("endless body", Response(fault=Fault.ENDLESS)))
        return bodies

    def test_a_page_too_large_fails_and_keeps_the_earlier_result(self):
        old = b"saved earlier\n"
        result = self.result_name("/p")
        url = self.server.url("/p")
        cases = self.hostile_bodies() + [
            ("length that lies", Response(body=b"<p>" * 30 + b"\n",
                                          headers=[("Content-Length", "2000000000")])),
        ]
        for name, response in cases:
            with self.subTest(name):
                with open(result, "wb") as f:
                    f.write(old)
                self.server.reset({"/p": response})
                outcome = self.save_short(url, limit_memory=True)
                reason = (r"announced 2000000000 bytes, larger than the limit of 4 MiB"
                          if name == "length that lies"
                          else r"^Response body larger than the limit of 4 MiB$")
                self.assert_failed(outcome, [
                    PlatformText("Error trying to read the response data: ", reason)])
                self.assert_folder(self.target, {os.path.basename(result): old})

    def test_resources_too_large_are_skipped_and_the_run_goes_on(self):
        h = self.host
        for name, response in self.hostile_bodies():
            with self.subTest(name):
                self.server.reset({
                    "/p": Response(body=b'<img src="big.png">\n<script src="s.js"></script>'),
                    "/big.png": response,
                    "/s.js": Response(body=b"s();"),
                })
                url = self.server.url("/p")
                outcome = self.save_short(url, limit_memory=True)
                self.assert_saved(
                    outcome, url, self.result_name("/p"),
                    missing(f"http://{h}/big.png") + b"\n" + script(b"s();") + b"</script>",
                    images=[f"Skipping 'http://{h}/big.png': "
                            "Response body larger than the limit of 1 MiB"])

    @e2e.posix_only("prlimit's cap on the address space")
    def test_the_program_itself_takes_a_resource_of_at_most_256_mib(self):
        h = self.host
        self.server.reset({
            "/p": Response(body=b'<img src="big.png">'),
            "/big.png": Response(body=zeros_compressed(300 * MB, "gzip"),
                                 headers=[("Content-Encoding", "gzip")]),
        })
        url = self.server.url("/p")
        outcome = self.save(url, preexec_fn=address_space())
        self.assert_saved(outcome, url, self.result_name("/p"), missing(f"http://{h}/big.png"),
                          images=[f"Skipping 'http://{h}/big.png': "
                                  "Response body larger than the limit of 256 MiB"])

    @e2e.posix_only("the address-space cap (prlimit)")
    def test_memory_running_out_ends_the_run_cleanly(self):
        # 300 stylesheets of a megabyte each, in 200 MiB of address space:
        # the stylesheet pass cannot hold them all.
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("a sanitizer build needs more address space than the limit")
        old = b"saved earlier\n"
        result = self.result_name("/p")
        with open(result, "wb") as f:
            f.write(old)
        self.server.reset({"/p": Response(body=b'<link rel="stylesheet" href="s.css">\n' * 300),
                           "/s.css": Response(body=b"a" * MB)})
        url = self.server.url("/p")
        self.assert_outcome(
            self.save(url, preexec_fn=address_space(200 * MB)), 1,
            [f"Downloading '{url}' to '{e2e.shown(result)}'...", "Converting images.", "Converting CSS.",
             "Error trying to save the page: out of memory"])
        self.assert_folder(self.target, {os.path.basename(result): old})

    def test_transfers_ahead_wait_for_room_untimed(self):
        # The first image stalls past the stall limit; the seven behind it
        # come at once, more than the 2 MiB that transfers may hold together,
        # so most of them pause, longer than the stall limit, and still are
        # inlined once the first one has given up.
        h = self.host
        count = 7
        images = [bytes([i]) * (700 * 1024) for i in range(count)]
        routes = {"/p": Response(body=b'<img src="stall.gif">\n' + b"".join(
                      b'<img src="i%d.png">\n' % i for i in range(count))),
                  "/stall.gif": Response(fault=Fault.STALL_BEFORE_RESPONSE, stall_seconds=6)}
        for i, image in enumerate(images):
            routes[f"/i{i}.png"] = Response(body=image)
        self.server.reset(routes)
        url = self.server.url("/p")
        want = missing(f"http://{h}/stall.gif") + b"\n" + b"".join(
            data_img("", "image/png", image, "") + b"\n" for image in images)
        self.assert_saved(self.save_short(url), url, self.result_name("/p"), want,
                          images=[PlatformText(f"Skipping 'http://{h}/stall.gif': ",
                                               TIMED_OUT)])

    @e2e.posix_only("the address-space cap (prlimit)")
    def test_many_endless_resources_in_bounded_memory(self):
        # Four at once, each of which would grow without end, in a gigabyte of
        # address space, which holds one at the program's own 256 MiB limit
        # but not all four: each stops at the limit in turn, while the others
        # wait for room.
        if "ASAN_OPTIONS" in os.environ:
            self.skipTest("a sanitizer build needs more address space than the limit")
        h = self.host
        count = 4
        routes = {"/p": Response(body=b"".join(b'<img src="e%d.png">\n' % i
                                               for i in range(count)))}
        for i in range(count):
            routes[f"/e{i}.png"] = Response(body=b"z" * MB, fault=Fault.ENDLESS)
        self.server.reset(routes)
        url = self.server.url("/p")
        outcome = self.save(url, preexec_fn=address_space(1024 * MB))
        self.assert_saved(outcome, url, self.result_name("/p"),
                          b"".join(missing(f"http://{h}/e{i}.png") + b"\n"
                                   for i in range(count)),
                          images=[f"Skipping 'http://{h}/e{i}.png': Response body larger "
                                  "than the limit of 256 MiB" for i in range(count)])

    def test_the_saved_page_has_a_limit_too(self):
        # 700 KiB of image is 933 KiB of base64: eight fit in 8 MiB, the ninth
        # and tenth would take the saved page past it.
        h = self.host
        image = bytes(range(256)) * (700 * 1024 // 256)
        self.server.reset({"/p": Response(body=b'<img src="i.png">\n' * 10),
                           "/i.png": Response(body=image)})
        url = self.server.url("/p")
        inlined = data_img("", "image/png", image, "") + b"\n"
        skipped = missing(f"http://{h}/i.png") + b"\n"
        line = f"Skipping 'http://{h}/i.png': the saved page would grow past the limit of 8 MiB"
        self.assert_saved(self.save_short(url), url, self.result_name("/p"),
                          inlined * 8 + skipped * 2, images=[line, line])

    def test_slow_servers_end_and_say_so(self):
        h = self.host
        # A byte every half second: never silent for the stall limit, yet far
        # slower than a transfer may be on average.
        cases = [
            ("headers dripping", Fault.DRIP_HEADERS),
            ("body dripping", Fault.DRIP_BODY),
        ]
        for name, fault in cases:
            with self.subTest(name):
                self.server.reset({
                    "/p": Response(body=b'<img src="a.gif">\n<img src="b.gif">'),
                    "/a.gif": Response(body=GIF * 4, fault=fault, stall_seconds=0.5),
                    "/b.gif": Response(body=GIF),
                })
                url = self.server.url("/p")
                outcome = self.save_short(url)
                self.assert_saved(
                    outcome, url, self.result_name("/p"),
                    missing(f"http://{h}/a.gif") + b"\n" + data_img("", "image/gif", GIF, ""),
                    images=[PlatformText(f"Skipping 'http://{h}/a.gif': ",
                                         r"(?i)too slow.*less than 100 bytes")])
                self.assertNotIn("no data", outcome.stdout)

    def test_responses_are_never_silently_cut(self):
        body = b"<p>kept whole</p>\n"
        trailers = [("HTTP/1.1 200 OK", "x"), ("HTTP/1.1", "y"), ("X-Check", "z")]
        self.server.reset({"/p": Response(body=body, fault=Fault.TRAILER,
                                          headers=[("Trailer", "X-Check")],
                                          trailers=trailers)})
        url = self.server.url("/p")
        self.assert_saved(self.save_short(url), url, self.result_name("/p"), body)

    def test_messages_say_what_happened(self):
        h = self.host
        ftp = Listener()
        self.addCleanup(ftp.close)
        long_reference = b"a" * MB + b".png"
        self.server.reset({
            "/p": Response(body=b'<img src="' + long_reference + b'">\n'
                                b'<img src="flood.gif">'),
            "/flood.gif": Response(body=GIF, headers=[("X-Flood", "a" * MB)]),
            "/to-ftp": Response(status=300, headers=[
                ("Location", f"ftp://127.0.0.1:{ftp.port}/a")], body=b"choices\n"),
            "/endless-redirect": Response(status=302, headers=[("Location", "/small")],
                                          fault=Fault.ENDLESS),
            "/small": Response(body=b"<p>small</p>\n"),
        })
        url = self.server.url("/p")
        outcome = self.save_short(url)
        self.assert_saved(
            outcome, url, self.result_name("/p"),
            missing(f"http://{h}/{long_reference.decode()}") + b"\n"
            + missing(f"http://{h}/flood.gif"),
            images=[PlatformText(f"Skipping 'http://{h}/{long_reference.decode()}': ",
                                 r"^The address is longer than the limit of 512 KiB$"),
                    PlatformText(f"Skipping 'http://{h}/flood.gif': ",
                                 r"header is larger than the HTTP library accepts")])

        page = self.server.url("/to-ftp")
        self.assert_failed(self.save_short(page), [
            PlatformText(f"Error trying to download '{page}': ", NOT_HTTP)])
        self.assertEqual(ftp.connections(), 0)

        # A redirect whose body never ends is followed without reading it.
        redirected = self.server.url("/endless-redirect")
        target = self.new_target()
        self.assert_saved(self.save_short(redirected, target=target), redirected,
                          self.result_name("/endless-redirect", target=target),
                          b"<p>small</p>\n")

        # A redirect to what is no address is a failure, not the page.
        self.server.reset({"/bad": Response(status=302, headers=[("Location", "http://[x")],
                                             body=b"moved\n")})
        page = self.server.url("/bad")
        self.assert_failed(self.save_short(page), [
            PlatformText(f"Error trying to download '{page}': ",
                         r"^Redirected to an address that does not parse: ")])


class TlsTest(EndToEndTest):
    """A server whose certificate is self-signed is not trusted."""

    @classmethod
    def setUpClass(cls):
        cls.cert_dir = tempfile.mkdtemp(prefix="pagepack-tls-")
        cls.cert = os.path.join(cls.cert_dir, "cert.pem")
        cls.key = os.path.join(cls.cert_dir, "key.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
             "-keyout", cls.key, "-out", cls.cert],
            check=True, capture_output=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.cert_dir, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.tls = FixtureServer({"/p": Response(body=b"<p>secure</p>\n"),
                                  "/a.png": Response(body=PNG),
                                  "/s.css": Response(body=b"a{}"),
                                  "/j.js": Response(body=b"j();")},
                                 tls=(self.cert, self.key)).start()
        self.addCleanup(self.tls.stop)

    def test_the_server_works_for_a_client_that_trusts_it(self):
        context = ssl.create_default_context(cafile=self.cert)
        with urllib.request.urlopen(self.tls.url("/p"), context=context, timeout=10) as r:
            self.assertEqual(r.read(), b"<p>secure</p>\n")

    def test_page_on_an_untrusted_server(self):
        e2e.skip_under_wine(self, UNTRUSTED_UNDER_WINE)
        old = b"saved earlier\n"
        cases = [
            ("https address", self.tls.url("/p"), "/p"),
            ("redirect to it", self.server.url("/to-tls"), "/to-tls"),
        ]
        for name, url, path in cases:
            with self.subTest(name):
                self.server.reset({"/to-tls": Response.redirect(self.tls.url("/p"))})
                target = self.new_target()
                host = self.tls.host if url.startswith("https") else self.host
                result = self.result_name(path, host=host, target=target)
                with open(result, "wb") as f:
                    f.write(old)
                outcome = self.save(url, target=target)
                self.assert_failed(outcome, [
                    PlatformText(f"Error trying to download '{url}': ", UNTRUSTED)])
                self.assert_folder(target, {os.path.basename(result): old})
        self.assertEqual(self.tls.paths(), [], "a request went over an untrusted connection")

    def test_resources_on_an_untrusted_server(self):
        e2e.skip_under_wine(self, UNTRUSTED_UNDER_WINE)
        t = self.tls.url("")
        self.server.reset({
            "/p": Response(body=f'<img src="{t}/a.png">\n<link rel="stylesheet" href="{t}/s.css">'
                                f'\n<script src="{t}/j.js"></script>\n<img src="ok.gif">'
                                .encode()),
            "/ok.gif": Response(body=GIF)})
        url = self.server.url("/p")
        self.assert_saved(
            self.save(url), url, self.result_name("/p"),
            missing(f"{t}/a.png") + b"\n" + missing(f"{t}/s.css") + b"\n"
            + missing(f"{t}/j.js") + b"</script>\n" + data_img("", "image/gif", GIF, ""),
            images=[PlatformText(f"Skipping '{t}/a.png': ", UNTRUSTED)],
            css=[PlatformText(f"Skipping '{t}/s.css': ", UNTRUSTED)],
            js=[PlatformText(f"Skipping '{t}/j.js': ", UNTRUSTED)])
        self.assertEqual(self.tls.paths(), [], "a request went over an untrusted connection")


class SecurityTest(EndToEndTest):

    def test_local_files_never_reach_the_result(self):
        h = self.host
        secret = os.path.join(self.tmp, "secret.png")
        secret_bytes = b"root:x:0:0:root:/root:/bin/sh\n" + PNG
        with open(secret, "wb") as f:
            f.write(secret_bytes)
        with open("/etc/passwd", "rb") as f:
            passwd = f.read()
        refs = [
            # reference as in the page, its resolved address
            ("img", "file:///etc/passwd", "file:///etc/passwd"),
            ("img", f"file://{secret}", f"file://{secret}"),
            ("img", f"FILE://localhost{secret}", f"FILE://localhost{secret}"),
            ("img", "to-secret.png", f"http://{h}/to-secret.png"),
            ("css", "file:///etc/passwd", "file:///etc/passwd"),
            ("css", "file:/etc/passwd", "file:/etc/passwd"),
            ("css", "to-passwd.css", f"http://{h}/to-passwd.css"),
            ("js", "file:///etc/passwd", "file:///etc/passwd"),
            ("js", "to-passwd.js", f"http://{h}/to-passwd.js"),
            ("js", "to-local.js", f"http://{h}/to-local.js"),
        ]
        tags = {"img": '<img src="{}">', "css": '<link rel="stylesheet" href="{}">',
                "js": '<script src="{}"></script>'}
        page = "\n".join(tags[kind].format(ref) for kind, ref, _ in refs).encode()
        self.server.reset({
            "/p": Response(body=page),
            "/to-secret.png": Response.redirect(f"file://{secret}"),
            "/to-passwd.css": Response.redirect("file:///etc/passwd"),
            "/to-passwd.js": Response.redirect("file:///etc/passwd"),
            "/to-local.js": Response.redirect("file://localhost/etc/passwd"),
        })
        url = self.server.url("/p")
        outcome = self.save(url)
        want = b"\n".join(missing(address) + (b"</script>" if kind == "js" else b"")
                          for kind, _, address in refs)
        lines = {"img": [], "css": [], "js": []}
        for kind, ref, address in refs:
            if kind == "img" and ref.endswith("passwd"):
                lines[kind].append(f"Skipping '{address}': unknown file type")
            else:
                lines[kind].append(PlatformText(f"Skipping '{address}': ", NOT_HTTP))
        result = self.result_name("/p")
        self.assert_saved(outcome, url, result, want,
                          images=lines["img"], css=lines["css"], js=lines["js"])
        with open(result, "rb") as f:
            saved = f.read()
        for content in (passwd, secret_bytes):
            for leak in (b"root:", content[:24], base64.b64encode(content[:24])[:24]):
                self.assertNotIn(leak, saved)
                self.assertNotIn(leak.decode("latin-1"), outcome.stdout)

    def test_credentials_are_never_printed_nor_sent_to_another_origin(self):
        other = FixtureServer({"/o.css": Response(body=b"o{}"),
                               "/q": Response(body=b'<img src="b.gif">'),
                               "/b.gif": Response(body=GIF)}).start()
        self.addCleanup(other.stop)
        h = self.host
        page = (b'<img src="a.png">\n<img src="to-a.png">\n<img src="x.svg">\n'
                b'<link rel="stylesheet" href="' + other.url("/o.css").encode() + b'">\n'
                b'<script src="to-other.js"></script>\n<script src="rst.js"></script>')
        routes = {
            "/p": Response(body=page), "/a.png": Response(body=PNG),
            "/to-a.png": Response.redirect("/a.png"),
            "/to-other.js": Response.redirect(other.url("/o.css")),
            "/rst.js": Response(fault=Fault.RESET_BEFORE_RESPONSE),
            "/same": Response.redirect("/p"),
            "/away": Response.redirect(other.url("/q")),
            "/cut": Response(body=b"x" * 1000, fault=Fault.SHORT_BODY),
            "/many": Response.redirect("/many"),
        }
        secret = "s3cr3t"
        basic = base64.b64encode(f"user:{secret}".encode()).decode()
        port = closed_port()
        # name, page path on the fixture, status
        cases = [
            ("resources of the page", "/p", 0),
            ("page redirected on its host", "/same", 0),
            ("page redirected to another host", "/away", 0),
            ("page body cut short", "/cut", 1),
            ("too many redirects", "/many", 1),
        ]
        for name, path, status in cases:
            with self.subTest(name):
                self.server.reset(routes)
                other.reset(other.routes)
                url = f"http://user:{secret}@{h}{path}"
                outcome = self.save(url, target=self.new_target())
                self.assertEqual(outcome.status, status, outcome.stdout)
                for text in (outcome.stdout, outcome.stderr):
                    self.assertNotIn(secret, text)
                    self.assertNotIn(basic, text)
                if status == 0:
                    self.assertIn(f"Downloading 'http://user:xxxxx@{h}{path}' to ", outcome.stdout)
                    (name,) = os.listdir(self.target)
                    with open(os.path.join(self.target, name), "rb") as f:
                        saved = f.read()
                    self.assertNotIn(secret.encode(), saved)
                    self.assertNotIn(b"user@", saved)
                    self.assertNotIn(b"user:", saved)
                # Whatever goes to the page's origin carries its credentials, the
                # redirects of the page and of its resources there too; nothing
                # that goes to another origin (another port) does.
                for request in self.server.requests:
                    self.assertEqual(request.header("Authorization"), f"Basic {basic}",
                                     f"no credentials with {request.path}")
                for request in other.requests:
                    self.assertIsNone(request.header("Authorization"),
                                      f"credentials sent to another host for {request.path}")
                if name == "resources of the page":
                    # A reset on a kept-alive connection may be retried once.
                    self.assertEqual(sorted(set(self.server.paths())),
                                     ["/a.png", "/p", "/rst.js", "/to-a.png", "/to-other.js"])
                    self.assertEqual(other.paths(), ["/o.css", "/o.css"])

        cases = [
            ("password holding an at sign", f"http://user:se@{secret}@{h}/p", secret),
            ("escaped password", f"http://user:%73{secret}@{h}/p", secret),
            ("refused connection", f"http://user:{secret}@127.0.0.1:{port}/p", secret),
        ]
        for name, url, token in cases:
            with self.subTest(name):
                self.server.reset(routes)
                outcome = self.save(url, target=self.new_target())
                self.assertNotIn(token, outcome.stdout + outcome.stderr)
                self.assertIn("user:xxxxx@", outcome.stdout)

    def test_a_site_behind_basic_authentication_is_saved_whole(self):
        # Everything on the page's origin answers 401 without the page's
        # credentials; another origin (another port) must never be sent them,
        # and a reference with credentials of its own is sent those.
        h = self.host
        other = FixtureServer({"/o.gif": Response(body=GIF),
                               "/q": Response(body=b'<img src="b.gif">\n'),
                               "/b.gif": Response(body=GIF)}).start()
        self.addCleanup(other.stop)
        page = (b'<img src="a.png">\n<img src="' + other.url("/o.gif").encode() + b'">\n'
                b'<img src="http://bob:b0b@' + h.encode() + b'/bob.gif">\n'
                b'<link rel="stylesheet" href="/css/s.css">\n'
                b'<script src="to-j.js"></script>\n')
        saved = (data_img("", "image/png", PNG, "") + b"\n" + data_img("", "image/gif", GIF, "")
                 + b"\n" + data_img("", "image/gif", GIF, "") + b"\n" + style(b"s{}") + b"\n"
                 + script(b"j();") + b"</script>\n")
        routes = {path: Gate.basic("user", "pw", response) for path, response in {
            "/p": Response(body=page), "/a.png": Response(body=PNG),
            "/css/s.css": Response(body=b"s{}"), "/to-j.js": Response.redirect("/j.js"),
            "/j.js": Response(body=b"j();"), "/start": Response.redirect("/p"),
            "/away": Response.redirect(other.url("/q"))}.items()}
        routes["/bob.gif"] = Gate.basic("bob", "b0b", Response(body=GIF))
        user, bob = "Basic " + b64(b"user:pw"), "Basic " + b64(b"bob:b0b")
        resources = {"/a.png": user, "/bob.gif": bob, "/css/s.css": user, "/to-j.js": user,
                     "/j.js": user}
        cases = [
            # name, path typed, content, what the origin was asked (path: Authorization),
            # what the other was asked
            ("page and resources", "/p", saved, {"/p": user, **resources}, ["/o.gif"]),
            ("page redirected on its origin", "/start", saved,
             {"/start": user, "/p": user, **resources}, ["/o.gif"]),
            ("page redirected to another origin", "/away",
             data_img("", "image/gif", GIF, "") + b"\n", {"/away": user}, ["/q", "/b.gif"]),
        ]
        for name, path, content, here, there in cases:
            with self.subTest(name):
                self.server.reset(routes)
                other.reset(other.routes)
                target = self.new_target()
                outcome = self.save(f"http://user:pw@{h}{path}", target=target)
                self.assert_saved(outcome, f"http://user:xxxxx@{h}{path}",
                                  self.result_name(path, target=target), content)
                self.assertEqual(
                    sorted((r.path, r.header("Authorization")) for r in self.server.requests),
                    sorted(here.items()))
                self.assertEqual(sorted(other.paths()), sorted(there))
                for request in other.requests:
                    self.assertIsNone(request.header("Authorization"),
                                      f"credentials sent to another origin for {request.path}")

    def test_passwords_never_show_in_messages(self):
        # The HTTP library's own error texts echo addresses whole: a proxy's from
        # the environment, a reference's with its credentials.
        h = self.host
        port = closed_port()
        cases = [
            # name, http_proxy, the line's error text, what must not show
            ("proxy whose password holds an at sign", f"http://alice:p@ss@127.0.0.1:{port}",
             "^" + re.escape(f"Unsupported proxy syntax in 'http://alice:xxxxx@127.0.0.1:{port}'")
             + "$", "p@ss"),
            ("proxy that refuses", f"http://alice:pass@127.0.0.1:{port}", e2e.REFUSED, "pass"),
        ]
        url = "http://pages.invalid/p"
        for name, proxy, text, secret in cases:
            with self.subTest(name):
                outcome = self.save(url, env=self.env(http_proxy=proxy))
                self.assert_failed(outcome, [
                    PlatformText(f"Error trying to download '{url}': ", text)])
                self.assertNotIn(secret, outcome.stdout)
                self.assertEqual(os.listdir(self.target), [])

        refused = f"http://u:xxxxx@127.0.0.1:{port}/a.png"
        gone = f"http://u:xxxxx@{h}/gone.css"
        self.server.reset({
            "/p": Response(body=f'<img src="http://u:topsecret@127.0.0.1:{port}/a.png">\n'
                                f'<link rel="stylesheet" href="http://u:topsecret@{h}/gone.css">'
                                .encode())})
        url = self.server.url("/p")
        outcome = self.save(url)
        result = self.result_name("/p")
        self.assert_saved(outcome, url, result, missing(refused) + b"\n" + missing(gone),
                          images=[PlatformText(f"Skipping '{refused}': ", e2e.REFUSED)],
                          css=[f"Skipping '{gone}': the server answered with status 404"])
        with open(result, "rb") as f:
            self.assertNotIn(b"topsecret", f.read())
        self.assertNotIn("topsecret", outcome.stdout + result)
        self.assertEqual(self.server.paths(), ["/p", "/gone.css"])

    def test_careless_password_forms_are_never_shown_named_nor_sent(self):
        h = self.host
        secret = "s3cr3t"
        page = b"<p>page</p>\n"
        no_host = "the address names no host"
        bad_password = ("the password holds a character to percent-encode, such as "
                        "'@' (%40), '/' (%2F), '?' (%3F) or '#' (%23)")
        # What a careless form that is fetched is saved from, and whose Basic
        # credentials it carries (None: none, there being no password).
        saved = collections.namedtuple("saved", "path user")
        cases = [
            # name, address as typed, as shown, the line or where it is saved from
            ("one slash", f"http:/alice:{secret}@{h}/ok", f"http:/alice:xxxxx@{h}/ok",
             f"Error trying to download 'http:/alice:xxxxx@{h}/ok': {no_host}"),
            ("three slashes", f"http:///alice:{secret}@{h}/ok",
             f"http:///alice:xxxxx@{h}/ok",
             f"Error trying to download 'http:///alice:xxxxx@{h}/ok': {no_host}"),
            ("backslashes", f"http:\\\\alice:{secret}@{h}/ok", f"http:\\\\alice:xxxxx@{h}/ok",
             f"Error trying to download 'http:\\\\alice:xxxxx@{h}/ok': {no_host}"),
            ("no scheme", f"alice:{secret}@{h}/ok", f"alice:xxxxx@{h}/ok",
             f"Error trying to download 'alice:xxxxx@{h}/ok': {NO_SCHEME}"),
            ("leading space", f" http://alice:{secret}@{h}/ok", f"http://alice:xxxxx@{h}/ok",
             saved("/ok", "alice")),
            ("slash in the password", f"http://alice:a/{secret}@{h}/ok",
             f"http://alice:xxxxx@{h}/ok",
             f"Error parsing 'http://alice:xxxxx@{h}/ok': {bad_password}"),
            ("number sign in the password", f"http://alice:a#{secret}@{h}/ok",
             f"http://alice:xxxxx@{h}/ok",
             f"Error parsing 'http://alice:xxxxx@{h}/ok': {bad_password}"),
            # The authority ends at the first "/": what follows the host's port is
            # the path, an "@" in it too, and nothing in it is a password.
            ("host, port and a path holding an at sign", f"http://{h}/{secret}@h/ok",
             f"http://{h}/{secret}@h/ok", saved(f"/{secret}@h/ok", None)),
            ("upper-case scheme", f"HTTP://alice:{secret}@{h}/ok",
             f"HTTP://alice:xxxxx@{h}/ok", saved("/ok", "alice")),
        ]
        for name, url, shown, line in cases:
            with self.subTest(name):
                self.server.reset({"/ok": Response(body=page),
                                   f"/{secret}@h/ok": Response(body=page)})
                target = self.new_target()
                outcome = self.save(url, target=target)
                if isinstance(line, saved):
                    self.assert_saved(outcome, shown,
                                      self.result_name(line.path, target=target), page)
                    (request,) = self.server.requests
                    self.assertEqual(request.path, line.path)
                    basic = base64.b64encode(f"{line.user}:{secret}".encode()).decode()
                    self.assertEqual(request.header("Authorization"),
                                     None if line.user is None else f"Basic {basic}")
                    if line.user is None:
                        continue
                else:
                    self.assert_failed(outcome, [line])
                    self.assertEqual(self.server.paths(), [], "a request was sent")
                    self.assertEqual(os.listdir(target), [])
                self.assertNotIn(secret, outcome.stdout + outcome.stderr)
                for entry in os.listdir(target):
                    self.assertNotIn(secret, entry)

    def test_page_path_never_leaves_the_target_folder(self):
        parent = os.path.join(self.tmp, "parent")
        os.mkdir(parent)
        target = os.path.join(parent, "target")
        os.mkdir(target)
        around = sorted(os.listdir(self.tmp))
        prefix = f"[{e2e.name_part(self.host)}] "
        longest = "/" + "a" * (e2e.LONGEST_NAME - len(prefix) - len(".htm") - 1)
        cases = [
            # name, path as typed, decoded path of the file name (cut when too long)
            ("escaped slash", "/a%2Fb", "/a/b"),
            # Requested as "/", as browsers read an escaped dot; named as typed.
            ("escaped dots", "/%2E%2E", "/..", "/"),
            ("escaped dots and slashes", "/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd",
             "/../../etc/passwd"),
            ("dots with escaped slashes", "/..%2F..%2F..%2Ftmp%2Fx", "/../../../tmp/x"),
            ("many escaped parent steps", "/" + "%2E%2E%2F" * 40 + "x",
             "/" + "../" * 40 + "x"),
            ("escaped backslashes", "/..%5C..%5Cx", "/..\\..\\x"),
            ("NUL byte", "/a%00b", "/a_b"),
            ("escaped control bytes", "/..%0A..%1B%7F%2Fx", "/.._..___x"),
            ("longest name the file system takes", longest, longest),
            ("name one byte too long", longest + "a", longest + "a"),
            ("very long name", "/" + "%2E%2E%2F" * 2000, "/" + "../" * 2000),
        ]
        page = b"<p>page</p>\n"
        for name, path, decoded, *requested in cases:
            with self.subTest(name):
                requested = requested[0] if requested else path
                url = self.server.url(path)
                self.server.reset({requested: Response(body=page)})
                outcome = self.save(url, target=target)
                result = self.result_name(decoded, target=target)
                self.assert_saved(outcome, url, result, page)
                self.assertEqual(self.server.paths(), [requested])
                os.remove(result)
                self.assertEqual(os.listdir(target), [])
                self.assertEqual(os.listdir(parent), ["target"])
                self.assertEqual(sorted(os.listdir(self.tmp)), around)
                self.assertEqual(os.listdir(self.home), [])


if __name__ == "__main__":
    sys.exit(e2e.main())
