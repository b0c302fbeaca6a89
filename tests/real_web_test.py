#!/usr/bin/env python3
"""End-to-end tests of what real sites do: the built pagepack binary against the
fixture server, with the harness of e2e_test.py.

    python3 tests/real_web_test.py --binary build/pagepack [--wrapper COMMAND] \\
        [unittest options]

Covered here: error statuses, cookies, the Referer, certificate authorities named
by the environment, content codings the client does not know or cannot decode,
byte order marks, international host names and an "@" after the host.
"""

import base64
import ctypes
import gzip
import os
import signal
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test as e2e  # noqa: E402
from e2e_test import (EndToEndTest, InliningTest, PageCase, GIF, PNG,  # noqa: E402
                      PlatformText, data_img, missing, script, style)
from faults_test import UNTRUSTED  # noqa: E402
from fixture_server import Fault, FixtureServer, Gate, Response  # noqa: E402

# The Windows build checks certificates against the system's store (Schannel):
# these variables name no authority there.
WINDOWS_CA = ("CURL_CA_BUNDLE, SSL_CERT_DIR and SSL_CERT_FILE name certificate "
              "authorities on Linux; Windows checks against its system store")
UNDECODABLE = "the content could not be decoded"
BOM = b"\xef\xbb\xbf"


def refused(status):
    return f"the server answered with status {status}"


def three_kinds(stem):
    """An image, a stylesheet and a script, all named `stem`, in a page fragment."""
    return (f'<img src="{stem}.png">\n<link rel="stylesheet" href="{stem}.css">\n'
            f'<script src="{stem}.js"></script>').encode()



class CertificateAuthority:
    """A private certificate authority, the certificate it signed for 127.0.0.1
    (`server`: certificate and key files, for FixtureServer(tls=...)), and one
    more authority that signed nothing of it; each as a file and as a folder
    hashed as OpenSSL looks certificates up."""

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="pagepack-ca-")
        self.cert, self.cert_dir = self._authority("ca")
        self.other, self.other_dir = self._authority("other")
        key, request, cert = (self._path(n) for n in ("server.key", "server.csr",
                                                       "server.pem"))
        extensions = self._path("server.ext")
        with open(extensions, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n")
        self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                      "-keyout", key, "-out", request)
        self._openssl("x509", "-req", "-in", request, "-CA", self.cert,
                      "-CAkey", self._path("ca.key"), "-CAcreateserial", "-days", "2",
                      "-extfile", extensions, "-out", cert)
        self.server = (cert, key)
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.folder, ignore_errors=True)

    def _path(self, name):
        return os.path.join(self.folder, name)

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)

    def _authority(self, name):
        cert = self._path(f"{name}.pem")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                      "-subj", f"/CN=pagepack test {name}",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                      "-keyout", self._path(f"{name}.key"), "-out", cert)
        folder = self._path(f"{name}.d")
        os.mkdir(folder)
        shutil.copy(cert, folder)
        self._openssl("rehash", folder)
        return cert, folder


class ErrorStatusTest(InliningTest):
    """An answer outside 200-299 is an error page, not the content asked for."""

    def test_resources_answered_with_an_error_status_are_skipped(self):
        base = f"http://{self.host}/p/"
        skipped = (missing(base + "e.png") + b"\n" + missing(base + "e.css") + b"\n"
                   + missing(base + "e.js") + b"</script>")
        kinds = ["/p/e.png", "/p/e.css", "/p/e.js"]

        def case(name, status, response, extra=(), after=()):
            """The three kinds answered `response`, ending in `status`."""
            routes = {path: response for path in kinds}
            routes.update(extra)
            line = refused(status)
            return PageCase(name, three_kinds("e"), skipped, routes=routes,
                            images=[f"Skipping '{base}e.png': {line}"],
                            css=[f"Skipping '{base}e.css': {line}"],
                            js=[f"Skipping '{base}e.js': {line}"],
                            requests=kinds + list(after))

        error_page = b"<h1>Something went wrong</h1>\n"
        cases = [case(f"status {status}", status, Response(status=status, body=error_page,
                                                           headers=[("Retry-After", "1")]))
                 for status in (404, 429, 500, 503)]
        cases += [
            case("redirects that end in a 404", 404, Response.redirect("/moved"),
                 extra={"/moved": Response.redirect("/p/gone"),
                        "/p/gone": Response(status=404, body=error_page)},
                 after=["/moved", "/p/gone"] * 3),
            case("a redirect status without a place to go", 302,
                 Response(status=302, body=error_page)),
            *[case(f"an empty Location {value!r}", 302,
                   Response(status=302, body=error_page, headers=[("Location", value)]))
              for value in ("", "   ", " \t ")],
        ]
        self.run_cases(cases)

    def test_page_answered_with_an_error_status_is_not_saved(self):
        old = b"saved earlier\n"
        page = b'<p>sorry</p>\n<img src="a.png">\n'
        cases = [
            # name, routes, status in the line
            *[(f"status {status}", {"/p": Response(status=status, body=page)}, status)
              for status in (404, 429, 500, 503)],
            ("redirects that end in a 404",
             {"/p": Response.redirect("/moved"), "/moved": Response.redirect("/gone"),
              "/gone": Response(status=404, body=page)}, 404),
            ("a redirect status without a place to go",
             {"/p": Response(status=301, body=page)}, 301),
            ("an empty Location",
             {"/p": Response(status=307, body=page, headers=[("Location", "  ")])}, 307),
        ]
        url = self.server.url("/p")
        for name, routes, status in cases:
            with self.subTest(name):
                self.server.reset({**routes, "/a.png": Response(body=PNG)})
                target = self.new_target()
                result = self.result_name("/p", target=target)
                with open(result, "wb") as f:
                    f.write(old)
                outcome = self.save(url, target=target)
                self.assert_failed(outcome, [
                    f"Error trying to download '{url}': {refused(status)}"])
                self.assert_folder(target, {os.path.basename(result): old})
                self.assertNotIn("/a.png", self.server.paths())


class CookieTest(EndToEndTest):
    """Cookies are kept for the run, in memory, and sent where a browser sends them."""

    def test_a_consent_gate_lets_the_run_through(self):
        # Without the cookie the page sends the client back to itself with it;
        # its resources refuse a request without it.
        consent = "consent=yes"
        page = b'<p>welcome</p>\n' + three_kinds("assets/a")
        routes = {
            "/p": Gate(cookies=[consent], passed=Response(body=page),
                       refused=Response(status=302, body=b"accept our cookies\n",
                                        headers=[("Location", "/p"),
                                                 ("Set-Cookie", f"{consent}; Path=/")])),
            "/assets/a.png": Gate.cookie(consent, Response(body=PNG)),
            "/assets/a.css": Gate.cookie(consent, Response(body=b"a{}")),
            "/assets/a.js": Gate.cookie(consent, Response(body=b"a();")),
        }
        want = (b"<p>welcome</p>\n" + data_img("", "image/png", PNG, "") + b"\n" + style(b"a{}")
                + b"\n" + script(b"a();") + b"</script>")
        url = self.server.url("/p")
        here = os.path.join(self.tmp, "cwd")
        os.mkdir(here)
        # The second run must find none of the first one's cookies: they are
        # neither kept in a file nor anywhere else.
        for name in ("first run", "second run"):
            with self.subTest(name):
                self.server.reset(routes)
                target = self.new_target()
                outcome = self.save(url, target=target, cwd=here)
                self.assert_saved(outcome, url, self.result_name("/p", target=target), want)
                requests = [(r.path, r.cookies()) for r in self.server.requests]
                self.assertEqual(requests[:2], [("/p", []), ("/p", [consent])])
                self.assertEqual(sorted(requests[2:]),
                                 [(path, [consent]) for path in
                                  ["/assets/a.css", "/assets/a.js", "/assets/a.png"]])
                self.assertEqual(os.listdir(here), [])
                self.assertEqual(os.listdir(self.home), [])

    def test_cookies_go_where_their_scope_says(self):
        # Through the fixture server as a proxy, so that hosts of any name are
        # at hand; its routes are the whole addresses asked for.
        set_cookies = [
            "host=1; Path=/",                   # this host only, every path
            "domain=1; Domain=a.example; Path=/",  # its subdomains too
            "dir=1; Path=/dir",                 # under /dir only
            "default=1",                        # the page's folder, /dir, by default
            "secure=1; Secure; Path=/",         # never over plain HTTP
            "alien=1; Domain=b.example; Path=/",  # not the setter's to set: dropped
        ]
        sent = {
            # stylesheet address: the cookies it is sent with
            "http://a.example/dir/x.css": ["default=1", "dir=1", "domain=1", "host=1"],
            "http://a.example/y.css": ["domain=1", "host=1"],
            "http://a.example/dirt.css": ["domain=1", "host=1"],
            "http://sub.a.example/z.css": ["domain=1"],
            "http://b.example/w.css": [],
        }
        page = b"".join(b'<link rel="stylesheet" href="%s">\n' % a.encode() for a in sent)
        routes = {"http://a.example/dir/p": Response(
            body=page, headers=[("Set-Cookie", c) for c in set_cookies])}
        for i, address in enumerate(sent):
            routes[address] = Response(body=b"s%d{}" % i)
        self.server.reset(routes)
        url = "http://a.example/dir/p"
        outcome = self.save(url, env=self.env(http_proxy=f"http://{self.host}"))
        self.assert_saved(outcome, url, self.result_name("/dir/p", host="a.example"),
                          b"".join(style(b"s%d{}" % i) + b"\n" for i in range(len(sent))))
        first, *rest = self.server.requests
        self.assertEqual((first.path, first.cookies()), (url, []))
        self.assertEqual({r.path: sorted(r.cookies()) for r in rest}, sent)


class RefererTest(EndToEndTest):
    """The Referer a browser sends by default: the whole page address to its own
    origin, only the origin to another, nothing from https to http."""

    def test_referer_by_origin(self):
        other = FixtureServer({"/o.js": Response(body=b"o();"),
                               "/r.gif": Response(body=GIF)}).start()
        self.addCleanup(other.stop)
        h = self.host
        page = (b'<img src="a.png">\n<img src="to-other.gif">\n'
                b'<link rel="stylesheet" href="/s.css">\n'
                b'<script src="' + other.url("/o.js").encode() + b'"></script>\n')
        want = (data_img("", "image/png", PNG, "") + b"\n" + data_img("", "image/gif", GIF, "")
                + b"\n" + style(b"s{}") + b"\n" + script(b"o();") + b"</script>\n")
        routes = {"/dir/page.html?q=1": Response(body=page),
                  "/start": Response.redirect("/dir/page.html?q=1"),
                  "/dir/a.png": Response(body=PNG), "/s.css": Response(body=b"s{}"),
                  "/dir/to-other.gif": Response.redirect(other.url("/r.gif"))}
        full = f"http://{h}/dir/page.html?q=1"
        origin = f"http://{h}/"
        resources = {"/dir/a.png": full, "/s.css": full, "/dir/to-other.gif": full}
        cases = [
            # name, address typed, as shown, the name's path, the page's requests
            ("user information and fragment left out",
             f"http://user:pw@{h}/dir/page.html?q=1#top",
             f"http://user:xxxxx@{h}/dir/page.html?q=1#top", "/dir/page.html",
             ["/dir/page.html?q=1"]),
            ("the page's address after its redirects", f"http://{h}/start",
             f"http://{h}/start", "/start", ["/start", "/dir/page.html?q=1"]),
        ]
        for name, url, shown, path, page_requests in cases:
            with self.subTest(name):
                self.server.reset(routes)
                other.reset(other.routes)
                target = self.new_target()
                outcome = self.save(url, target=target)
                self.assert_saved(outcome, shown, self.result_name(path, target=target), want)
                # The page itself is asked for with none.
                got = [(r.path, r.header("Referer")) for r in self.server.requests]
                n = len(page_requests)
                self.assertEqual(got[:n], [(p, None) for p in page_requests])
                self.assertEqual(sorted(got[n:]), sorted(resources.items()))
                # The redirect to another origin is asked for with the origin only.
                self.assertEqual(sorted((r.path, r.header("Referer")) for r in other.requests),
                                 [("/o.js", origin), ("/r.gif", origin)])

    @e2e.posix_only(WINDOWS_CA)
    def test_referer_from_an_https_page(self):
        with CertificateAuthority() as ca:
            tls = FixtureServer(tls=ca.server).start()
            self.addCleanup(tls.stop)
            second = FixtureServer(tls=ca.server).start()
            self.addCleanup(second.stop)
            plain = self.server
            page = (b'<img src="a.png">\n<img src="' + second.url("/b.gif").encode() + b'">\n'
                    b'<img src="' + plain.url("/c.gif").encode() + b'">\n')
            tls.reset({"/p?x=1": Response(body=page), "/a.png": Response(body=PNG)})
            second.reset({"/b.gif": Response(body=GIF)})
            plain.reset({"/c.gif": Response(body=GIF)})
            url = tls.url("/p?x=1")
            outcome = self.save(url, env=self.env(SSL_CERT_FILE=ca.cert))
            gif = data_img("", "image/gif", GIF, "")
            self.assert_saved(outcome, url, self.result_name("/p", host=tls.host),
                              data_img("", "image/png", PNG, "") + b"\n" + gif + b"\n" + gif
                              + b"\n")
            self.assertEqual([(r.path, r.header("Referer")) for r in tls.requests],
                             [("/p?x=1", None), ("/a.png", url)])
            self.assertEqual([(r.path, r.header("Referer")) for r in second.requests],
                             [("/b.gif", tls.url("/"))])
            self.assertEqual([(r.path, r.header("Referer")) for r in plain.requests],
                             [("/c.gif", None)])


class CertificateAuthorityTest(EndToEndTest):
    """A private authority named by the environment is trusted, as curl takes it:
    CURL_CA_BUNDLE, else SSL_CERT_DIR, else SSL_CERT_FILE."""

    @classmethod
    def setUpClass(cls):
        cls.ca = CertificateAuthority().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.ca.__exit__()

    @e2e.posix_only(WINDOWS_CA)
    def test_certificate_authority_from_the_environment(self):
        ca = self.ca
        tls = FixtureServer(tls=ca.server).start()
        self.addCleanup(tls.stop)
        routes = {"/p": Response(body=b"<p>private</p>\n" + three_kinds("r")),
                  "/r.png": Response(body=PNG), "/r.css": Response(body=b"r{}"),
                  "/r.js": Response(body=b"r();")}
        saved = (b"<p>private</p>\n" + data_img("", "image/png", PNG, "") + b"\n" + style(b"r{}")
                 + b"\n" + script(b"r();") + b"</script>")
        cases = [
            # name, variables, saved
            ("SSL_CERT_FILE", {"SSL_CERT_FILE": ca.cert}, True),
            ("CURL_CA_BUNDLE", {"CURL_CA_BUNDLE": ca.cert}, True),
            ("SSL_CERT_DIR", {"SSL_CERT_DIR": ca.cert_dir}, True),
            ("an authority that did not sign it", {"SSL_CERT_FILE": ca.other}, False),
            ("CURL_CA_BUNDLE before SSL_CERT_FILE",
             {"CURL_CA_BUNDLE": ca.cert, "SSL_CERT_FILE": ca.other}, True),
            ("CURL_CA_BUNDLE before SSL_CERT_FILE, the other way",
             {"CURL_CA_BUNDLE": ca.other, "SSL_CERT_FILE": ca.cert}, False),
            ("CURL_CA_BUNDLE before SSL_CERT_DIR",
             {"CURL_CA_BUNDLE": ca.other, "SSL_CERT_DIR": ca.cert_dir}, False),
            ("SSL_CERT_DIR before SSL_CERT_FILE",
             {"SSL_CERT_DIR": ca.cert_dir, "SSL_CERT_FILE": ca.other}, True),
            ("SSL_CERT_DIR before SSL_CERT_FILE, the other way",
             {"SSL_CERT_DIR": ca.other_dir, "SSL_CERT_FILE": ca.cert}, False),
        ]
        url = tls.url("/p")
        for name, variables, trusted in cases:
            with self.subTest(name):
                tls.reset(routes)
                target = self.new_target()
                outcome = self.save(url, target=target, env=self.env(**variables))
                if trusted:
                    self.assert_saved(outcome, url,
                                      self.result_name("/p", host=tls.host, target=target),
                                      saved)
                    self.assertEqual(sorted(tls.paths()), ["/p", "/r.css", "/r.js", "/r.png"])
                else:
                    self.assert_failed(outcome, [
                        PlatformText(f"Error trying to download '{url}': ", UNTRUSTED)])
                    self.assertEqual(tls.paths(), [], "a request went over an untrusted "
                                                      "connection")
                    self.assertEqual(os.listdir(target), [])


def assert_page_undecodable(test, response):
    """The page served as `response` fails as undecodable; the earlier result stays."""
    old = b"saved earlier\n"
    test.server.reset({"/q": response})
    target = test.new_target()
    result = test.result_name("/q", target=target)
    with open(result, "wb") as f:
        f.write(old)
    outcome = test.save(test.server.url("/q"), target=target)
    test.assert_failed(outcome, [f"Error trying to read the response data: {UNDECODABLE}"])
    test.assert_folder(target, {os.path.basename(result): old})


class ContentCodingTest(InliningTest):
    """A coding the client does not know is taken as none, as browsers take it; one
    it knows but cannot undo is an error, said as such."""

    def test_unknown_codings_are_taken_as_none(self):
        packed = gzip.compress(b"p{}", mtime=0)
        cases = [
            PageCase(
                "resources: bytes kept exactly as sent",
                three_kinds("u"),
                data_img("", "image/png", PNG, "") + b"\n" + style(packed) + b"\n"
                + script(b"u();") + b"</script>",
                routes={
                    "/p/u.png": Response(body=PNG, headers=[("Content-Encoding", "x-unknown")]),
                    "/p/u.css": Response(body=packed,
                                         headers=[("Content-Encoding", "gzip, x-unknown")]),
                    "/p/u.js": Response(body=b"u();",
                                        headers=[("Content-Encoding", "gzip"),
                                                 ("Content-Encoding", "x-unknown")]),
                },
                requests=["/p/u.png", "/p/u.css", "/p/u.js"]),
        ]
        self.run_cases(cases)

        page = b"<p>\x1f\x8b as sent</p>\n"
        pages = [
            # name, body, Content-Encoding header lines
            ("an unknown coding", page, ["x-unknown"]),
            ("a known one, then an unknown one", gzip.compress(page, mtime=0),
             ["gzip, x-unknown"]),
            ("the two on lines of their own", gzip.compress(page, mtime=0),
             ["gzip", "x-unknown"]),
        ]
        url = self.server.url("/q")
        for name, body, codings in pages:
            with self.subTest(name):
                self.server.reset({"/q": Response(
                    body=body, headers=[("Content-Encoding", c) for c in codings])})
                target = self.new_target()
                self.assert_saved(self.save(url, target=target), url,
                                  self.result_name("/q", target=target), body)

    def test_content_that_does_not_decode(self):
        def bad(kind):
            return {
                "gzip": Response(fault=Fault.BAD_GZIP),
                "deflate": Response(body=b"this is not deflate data",
                                    headers=[("Content-Encoding", "deflate")]),
                "gzip twice": Response(body=gzip.compress(b"once only " * 50, mtime=0),
                                       headers=[("Content-Encoding", "gzip, gzip")]),
            }[kind]

        base = f"http://{self.host}/p/"
        for kind in ("gzip", "deflate", "gzip twice"):
            with self.subTest(f"resources, {kind}"):
                self.run_cases([PageCase(
                    kind, three_kinds("z"),
                    missing(base + "z.png") + b"\n" + missing(base + "z.css") + b"\n"
                    + missing(base + "z.js") + b"</script>",
                    routes={"/p/z.png": bad(kind), "/p/z.css": bad(kind),
                            "/p/z.js": bad(kind)},
                    images=[f"Skipping '{base}z.png': {UNDECODABLE}"],
                    css=[f"Skipping '{base}z.css': {UNDECODABLE}"],
                    js=[f"Skipping '{base}z.js': {UNDECODABLE}"],
                    requests=["/p/z.png", "/p/z.css", "/p/z.js"])])

            with self.subTest(f"page, {kind}"):
                assert_page_undecodable(self, bad(kind))


def brotli_compress(data):
    """`data` in the br coding, through the system's brotli encoder; None without one."""
    try:
        lib = ctypes.CDLL("libbrotlienc.so.1")
    except OSError:
        return None
    size = ctypes.c_size_t(len(data) + 1024)
    out = ctypes.create_string_buffer(size.value)
    lib.BrotliEncoderCompress.argtypes = [
        ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_size_t, ctypes.c_char_p,
        ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p]
    if not lib.BrotliEncoderCompress(11, 22, 0, len(data), data, ctypes.byref(size), out):
        return None
    return out.raw[:size.value]


class CutCodedBodyTest(InliningTest):
    """A coded body is whole only when its stream ended: one cut short, whatever its
    length said or however its connection closed, is refused as undecodable."""

    def codings(self, text):
        """Each coding the client asks for, with `text` coded in it."""
        self.server.reset({"/probe": Response(body=b"probe\n")})
        self.save(self.server.url("/probe"), target=self.new_target())
        accepted = [c.strip() for c in
                    (self.server.requests[0].header("Accept-Encoding") or "").split(",")]
        raw = zlib.compressobj(9, zlib.DEFLATED, -15)
        coded = {"gzip": gzip.compress(text, mtime=0), "deflate": zlib.compress(text),
                 "deflate without its header": raw.compress(text) + raw.flush(),
                 "br": brotli_compress(text)}
        self.assertTrue({"gzip", "deflate"} <= set(accepted), accepted)
        return {name: body for name, body in coded.items()
                if name.split()[0] in accepted and body is not None}

    def test_cut_coded_bodies(self):
        text = b"p { color: red }\n" * 500
        base = f"http://{self.host}/p/"
        framings = {"with a length": None, "ended by the close": Fault.CLOSE_DELIMITED}
        cases = []
        coded = self.codings(text)
        for name, body in coded.items():
            coding = name.split()[0]
            for framing, fault in framings.items():
                def route(part):
                    return Response(body=part, fault=fault,
                                    headers=[("Content-Encoding", coding)])
                cases.append(PageCase(
                    f"{name}, {framing}, whole", b'<link rel="stylesheet" href="c.css">',
                    style(text), routes={"/p/c.css": route(body)}, requests=["/p/c.css"]))
                cases.append(PageCase(
                    f"{name}, {framing}, cut", b'<link rel="stylesheet" href="c.css">',
                    missing(base + "c.css"), routes={"/p/c.css": route(body[:len(body) // 2])},
                    css=[f"Skipping '{base}c.css': {UNDECODABLE}"], requests=["/p/c.css"]))
        self.run_cases(cases)

        page = b"<p>page</p>\n" * 300
        for name, body in self.codings(page).items():
            for framing, fault in framings.items():
                with self.subTest(f"page, {name}, {framing}"):
                    assert_page_undecodable(self, Response(
                        body=body[:len(body) // 2], fault=fault,
                        headers=[("Content-Encoding", name.split()[0])]))


class ByteOrderMarkTest(InliningTest):
    """A byte order mark that begins a stylesheet or script is no part of its text;
    inside the page it would be read as part of the first rule or statement."""

    def test_byte_order_marks(self):
        cases = [
            PageCase("stylesheet beginning with one: left out",
                     b'<link rel="stylesheet" href="b.css">', style(b"b{}"),
                     routes={"/p/b.css": Response(body=BOM + b"b{}")}, requests=["/p/b.css"]),
            PageCase("script beginning with one: left out",
                     b'<script src="b.js"></script>', script(b"b();") + b"</script>",
                     routes={"/p/b.js": Response(body=BOM + b"b();")}, requests=["/p/b.js"]),
            PageCase("elsewhere, and a second one after the first: kept",
                     b'<link rel="stylesheet" href="m.css">\n<script src="m.js"></script>',
                     style(BOM + b"m{}" + BOM) + b"\n" + script(b"m('" + BOM + b"');")
                     + b"</script>",
                     routes={"/p/m.css": Response(body=BOM + BOM + b"m{}" + BOM),
                             "/p/m.js": Response(body=b"m('" + BOM + b"');")},
                     requests=["/p/m.css", "/p/m.js"]),
            PageCase("end tag right after it still escaped",
                     b'<link rel="stylesheet" href="e.css">', style(b"<\\/style>"),
                     routes={"/p/e.css": Response(body=BOM + b"</style>")},
                     requests=["/p/e.css"]),
            PageCase("an image that begins with its bytes: kept whole",
                     b'<img src="b.png">', data_img("", "image/png", BOM + PNG, ""),
                     routes={"/p/b.png": Response(body=BOM + PNG)}, requests=["/p/b.png"]),
        ]
        self.run_cases(cases)

    def test_the_page_keeps_its_own(self):
        page = BOM + b'<p>page</p>\n<link rel="stylesheet" href="s.css">\n'
        self.server.reset({"/q": Response(body=page), "/s.css": Response(body=BOM + b"s{}")})
        url = self.server.url("/q")
        self.assert_saved(self.save(url), url, self.result_name("/q"),
                          BOM + b"<p>page</p>\n" + style(b"s{}") + b"\n")


class InternationalHostTest(EndToEndTest):
    """A host beyond ASCII is asked for in its IDNA form, whatever the locale, and
    shown as typed. Through the fixture server as a proxy, whose routes are the
    whole addresses asked for."""

    PAGE = "http://xn--bcher-kva.example/dir/"

    def routes(self):
        page = ('<img src="a.png">\n<img src="http://münchen.example/m.gif">\n'
                '<link rel="stylesheet" href="http://münchen.example/gone.css">\n').encode()
        return {self.PAGE: Response(body=page),
                "http://xn--bcher-kva.example/dir/a.png": Response(body=PNG),
                "http://xn--mnchen-3ya.example/m.gif": Response(body=GIF)}

    def test_international_hosts_are_asked_for_in_their_ascii_form(self):
        saved = (data_img("", "image/png", PNG, "") + b"\n" + data_img("", "image/gif", GIF, "")
                 + b"\n" + missing("http://münchen.example/gone.css") + b"\n")
        cases = [
            # name, address typed, locale
            ("typed in UTF-8", "http://bücher.example/dir/", "C.UTF-8"),
            ("typed in UTF-8, in the C locale", "http://bücher.example/dir/", "C"),
            ("percent-encoded", "http://b%C3%BCcher.example/dir/", "C.UTF-8"),
            ("percent-encoded, in the C locale", "http://b%C3%BCcher.example/dir/", "C"),
        ]
        for name, url, locale in cases:
            with self.subTest(name):
                if locale == "C":
                    e2e.skip_under_wine(self, "wine reads the command line and writes file "
                                              "names in the locale's character set, which "
                                              "in C holds nothing beyond ASCII")
                self.server.reset(self.routes())
                target = self.new_target()
                outcome = self.save(url, target=target, env=self.env(
                    http_proxy=f"http://{self.host}", LC_ALL=locale))
                self.assert_saved(
                    outcome, url,
                    self.result_name("/dir/", host="bücher.example", target=target), saved,
                    css=["Skipping 'http://münchen.example/gone.css': " + refused(404)])
                self.assertEqual(self.server.paths()[0], self.PAGE)
                self.assertEqual(sorted(self.server.paths()[1:]), [
                    "http://xn--bcher-kva.example/dir/a.png",
                    "http://xn--mnchen-3ya.example/gone.css",
                    "http://xn--mnchen-3ya.example/m.gif"])

    def test_the_referer_names_the_host_in_its_ascii_form(self):
        # A header carries ASCII: the page's host goes in the form it was asked
        # for, as a browser writes the address.
        self.server.reset(self.routes())
        url = "http://bücher.example/dir/"
        self.save(url, env=self.env(http_proxy=f"http://{self.host}", LC_ALL="C.UTF-8"))
        self.assertEqual(
            sorted((r.path, r.header("Referer")) for r in self.server.requests[1:]), [
                ("http://xn--bcher-kva.example/dir/a.png", self.PAGE),
                ("http://xn--mnchen-3ya.example/gone.css", "http://xn--bcher-kva.example/"),
                ("http://xn--mnchen-3ya.example/m.gif", "http://xn--bcher-kva.example/"),
            ])


class AuthorityTest(EndToEndTest):
    """The authority ends at the first "/", "?" or "#": an "@" after it belongs to
    the path or the query, and the address is fetched, named and shown as typed."""

    def test_at_sign_after_the_host(self):
        h = self.host
        proxy = f"http://{h}"
        cases = [
            # name, address typed, the route asked for (and the page's image), the
            # result's host and decoded path, proxy
            ("a scoped package's folder", f"http://{h}/@scope/pkg/", "/@scope/pkg/",
             "/@scope/pkg/logo.png", h, "/@scope/pkg/", None),
            ("in the query", f"http://{h}/search?q=a@b", "/search?q=a@b", "/logo.png", h,
             "/search", None),
            ("what looked like a user, a password, a host", "http://alice:8080/s3cr3t@h/ok",
             "http://alice:8080/s3cr3t@h/ok", "http://alice:8080/s3cr3t@h/logo.png",
             "alice:8080", "/s3cr3t@h/ok", proxy),
        ]
        for name, url, route, image, host, path, via in cases:
            with self.subTest(name):
                self.server.reset({route: Response(body=b'<img src="logo.png">\n'),
                                   image: Response(body=PNG)})
                target = self.new_target()
                outcome = self.save(url, target=target, env=self.env(http_proxy=via))
                self.assert_saved(outcome, url,
                                  self.result_name(path, host=host, target=target),
                                  data_img("", "image/png", PNG, "") + b"\n")
                self.assertEqual(self.server.paths(), [route, image])
                for request in self.server.requests:
                    self.assertIsNone(request.header("Authorization"))


class PastedAddressTest(EndToEndTest):
    """An address pasted with a line end or spaces around it is the address
    without them, on the console and in the name."""

    def test_white_space_around_the_address(self):
        page = b'<img src="a.png">\n'
        url = self.server.url("/d/p.html")
        for name, typed in [("a line end", url + "\n"), ("a CR LF", url + "\r\n"),
                            ("spaces and a tab", f"  {url} \t"),
                            ("a control byte before", "\x01" + url)]:
            with self.subTest(name):
                self.server.reset({"/d/p.html": Response(body=page),
                                   "/d/a.png": Response(body=PNG)})
                target = self.new_target()
                outcome = self.save(typed, target=target)
                self.assert_saved(outcome, url, self.result_name("/d/p.html", target=target),
                                  data_img("", "image/png", PNG, "") + b"\n")
                self.assertEqual(self.server.paths(), ["/d/p.html", "/d/a.png"])


class SecretTest(EndToEndTest):
    """No password reaches the console or the saved page, from a proxy setting or a
    reference, whether or not it parses."""

    SECRET = "S3cret"

    def test_proxy_settings_that_do_not_parse(self):
        url = f"http://127.0.0.1:{e2e.closed_port()}/p"
        cases = [
            # name, setting, as shown
            ("a space", "http://u:Pw S3cret@127.0.0.1:1", "http://u:xxxxx@127.0.0.1:1"),
            ("a tab", "http://u:Pw\tS3cret@127.0.0.1:1", "http://u:xxxxx@127.0.0.1:1"),
            ("socks5", "socks5://u:Pw S3cret@127.0.0.1:1", "socks5://u:xxxxx@127.0.0.1:1"),
            ("https", "https://u:Pw S3cret@127.0.0.1:1", "https://u:xxxxx@127.0.0.1:1"),
            ("no scheme", "u:Pw S3cret@127.0.0.1:1", "u:xxxxx@127.0.0.1:1"),
        ]
        for name, setting, shown in cases:
            with self.subTest(name):
                outcome = self.save(url, env=self.env(http_proxy=setting))
                self.assertEqual(outcome.status, 1)
                self.assertNotIn(self.SECRET, outcome.stdout + outcome.stderr)
                self.assertIn(f"'{shown}'", outcome.stdout)

    def test_resources_through_a_proxy_setting_that_does_not_parse(self):
        page = b'<img src="https://127.0.0.1:1/a.png">\n'
        self.server.reset({"/p": Response(body=page)})
        url = self.server.url("/p")
        outcome = self.save(url, env=self.env(https_proxy="http://u:Pw S3cret@127.0.0.1:1"))
        self.assertEqual(outcome.status, 0, outcome.stdout)
        self.assertNotIn(self.SECRET, outcome.stdout + outcome.stderr)
        self.assertIn("Skipping 'https://127.0.0.1:1/a.png': ", outcome.stdout)
        self.assertIn("'http://u:xxxxx@127.0.0.1:1'", outcome.stdout)

    def test_references_that_do_not_parse_or_name_no_host(self):
        port = self.server.port
        cases = [
            # reference, as shown, reason
            # An IPv6 literal without its "]": nothing is fetched.
            ("http://ref:RefS3cret@[::1:8/x.png", "http://ref:xxxxx@[::1:8/x.png",
             "unexpected '/' at position 24"),
            (f"ref:RefS3cret@127.0.0.1:{port}/x.png", f"ref:xxxxx@127.0.0.1:{port}/x.png",
             None),
        ]
        for reference, shown, reason in cases:
            with self.subTest(reference):
                self.server.reset({"/p": Response(body=f'<img src="{reference}">\n'.encode())})
                target = self.new_target()
                outcome = self.save(self.server.url("/p"), target=target)
                self.assertEqual(outcome.status, 0, outcome.stdout)
                (line,) = [l for l in outcome.stdout.splitlines() if l.startswith("Skipping")]
                self.assertTrue(line.startswith(f"Skipping '{shown}': "), line)
                if reason is not None:
                    self.assertEqual(line, f"Skipping '{shown}': {reason}")
                self.assertNotIn(self.SECRET, outcome.stdout + outcome.stderr)
                with open(self.result_name("/p", target=target), "rb") as f:
                    self.assertEqual(f.read(), missing(shown) + b"\n")


class Ipv6LiteralTest(EndToEndTest):
    """An IPv6 literal in any of its spellings is the address it names: fetched, and
    on the page's origin; shown and named as typed."""

    def test_literals_that_are_not_in_their_shortest_form(self):
        try:
            server = FixtureServer(ip="::1").start()
        except OSError as error:
            self.skipTest(f"no IPv6 loopback: {error}")
        self.addCleanup(server.stop)
        port = server.port
        page = (f'<img src="http://[0:0:0:0:0:0:0:1]:{port}/x.png">\n'
                f'<img src="http://[::0001]:{port}/y.png">\n<img src="z.png">\n').encode()
        server.reset({"/page": Response(body=page), "/x.png": Response(body=PNG),
                      "/y.png": Response(body=PNG), "/z.png": Response(body=PNG)})
        url = f"http://u:pw@[0:0::1]:{port}/page"
        outcome = self.save(url)
        img = data_img("", "image/png", PNG, "")
        self.assert_saved(outcome, f"http://u:xxxxx@[0:0::1]:{port}/page",
                          self.result_name("/page", host=f"[0:0::1]:{port}"),
                          img + b"\n" + img + b"\n" + img + b"\n")
        # Each image is on the page's origin: its credentials go with it.
        basic = "Basic " + base64.b64encode(b"u:pw").decode()
        self.assertEqual(sorted((r.path, r.header("Authorization")) for r in server.requests),
                         [(path, basic) for path in ["/page", "/x.png", "/y.png", "/z.png"]])


class CredentialsTest(EndToEndTest):
    """A hop back on the page's origin carries its credentials, wherever the chain
    went before; the other origin is never sent them."""

    def test_a_chain_that_leaves_the_origin_and_returns(self):
        h = self.host
        other = FixtureServer().start()
        self.addCleanup(other.stop)
        page = b'<img src="/a.png">\n<img src="' + other.url("/to-back.png").encode() + b'">\n'
        routes = {path: Gate.basic("u", "pw", response) for path, response in {
            "/p": Response(body=page), "/a.png": Response.redirect(other.url("/to-back.png")),
            "/back.png": Response(body=PNG),
            "/start": Response.redirect(other.url("/to-page"))}.items()}
        user = "Basic " + base64.b64encode(b"u:pw").decode()
        saved = (data_img("", "image/png", PNG, "") + b"\n") * 2
        # One image goes A -> B -> A, the other B -> A.
        cases = [
            # name, path typed, what the origin was asked
            ("a resource", "/p", ["/p", "/a.png", "/back.png", "/back.png"]),
            ("the page", "/start", ["/start", "/p", "/a.png", "/back.png", "/back.png"]),
        ]
        for name, path, here in cases:
            with self.subTest(name):
                self.server.reset(routes)
                other.reset({"/to-back.png": Response.redirect(f"http://{h}/back.png"),
                             "/to-page": Response.redirect(f"http://{h}/p")})
                target = self.new_target()
                outcome = self.save(f"http://u:pw@{h}{path}", target=target)
                self.assert_saved(outcome, f"http://u:xxxxx@{h}{path}",
                                  self.result_name(path, target=target), saved)
                self.assertEqual(
                    sorted((r.path, r.header("Authorization")) for r in self.server.requests),
                    sorted((p, user) for p in here))
                for request in other.requests:
                    self.assertIsNone(request.header("Authorization"), request.path)


class SilentServer:
    """A TLS port that accepts connections and never answers: the handshake of each
    never ends. Counts the connections it accepted."""

    def __enter__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.accepted = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()
        return self

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(conn)

    def __exit__(self, *exc):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        self.sock.close()
        for conn in self.accepted:
            conn.close()
        self._thread.join(timeout=5)


class UnreachableHostTest(EndToEndTest):
    """A host no connection can be made to costs the run one connect timeout, not
    one per reference: the transfers that wait for it end with the first one's
    error."""

    def setUp(self):
        if not e2e.SHORT_LIMITS_BINARY:
            self.skipTest("no program built with short network limits")
        super().setUp()

    def test_a_host_that_accepts_and_never_answers(self):
        with SilentServer() as silent:
            base = f"https://127.0.0.1:{silent.port}/"
            page = b"".join(f'<img src="{base}i{n}.png">\n'.encode() for n in range(20))
            self.server.reset({"/p": Response(body=page)})
            url = self.server.url("/p")
            outcome = self.save(url, binary=e2e.SHORT_LIMITS_BINARY)
            skipped = [line for line in outcome.stdout.splitlines()
                       if line.startswith("Skipping")]
            self.assertEqual(outcome.status, 0, outcome.stdout)
            self.assertEqual(sorted(line.split("'")[1] for line in skipped),
                             sorted(f"{base}i{n}.png" for n in range(20)))
            # One reason for all: the first transfer's.
            self.assertEqual(len({line.split("': ", 1)[1] for line in skipped}), 1, skipped)
            # Those waiting to share the first connection never opened their own.
            self.assertLess(len(silent.accepted), 20)


class SignalOnTerminalTest(EndToEndTest):
    """A run ended by a signal on a terminal takes its progress line away first, as
    a run that ends by itself does."""

    def test_progress_line_erased_by_an_ending_signal(self):
        e2e.skip_under_wine(self, "wine's console redraws each character with escape "
                                  "sequences of its own, so the screen cannot be read back")
        import pty
        held = threading.Event()
        self.addCleanup(held.set)
        url = self.server.url("/p")
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(signal_number).name):
                self.server.reset({
                    "/p": Response(body=b'<img src="a.gif">\n<img src="slow.gif">\n'),
                    "/a.gif": Response(body=GIF),
                    "/slow.gif": Response(body=GIF * 50, fault=Fault.STALL_MID_BODY,
                                          stall_seconds=15, release=held),
                })
                target = self.new_target()
                master, slave = pty.openpty()
                self.addCleanup(os.close, master)
                proc = subprocess.Popen(
                    e2e.command(e2e.BINARY, ["-url", url, "-target", target]),
                    env=self.env(), stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
                os.close(slave)
                self.addCleanup(e2e.stop_process, proc)
                raw = bytearray()
                e2e.read_terminal_until(master, raw, b"1 of 2 references")
                self.assertIn(b"Converting images: 1 of 2 references, ", bytes(raw))
                proc.send_signal(signal_number)
                self.assertEqual(proc.wait(timeout=10), -signal_number)
                e2e.read_terminal_rest(master, raw, proc, 10)
                name = self.result_name("/p", target=target)
                self.assertEqual(e2e.terminal_screen(bytes(raw)), [
                    f"Downloading '{url}' to '{e2e.shown(name)}'...".encode(),
                    b"Converting images."])
                self.assertEqual(os.listdir(target), [])


if __name__ == "__main__":
    sys.exit(e2e.main())
