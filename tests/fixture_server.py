#!/usr/bin/env python3
"""A programmable HTTP/1.1 server on 127.0.0.1 for the end-to-end tests.

Module use:

    server = FixtureServer({
        "/": Response(body=b"<img src=\"a.png\">"),
        "/a.png": Response(body=PNG, headers=[("Content-Type", "image/png")]),
        "/gone.css": Response(fault=Fault.RESET_BEFORE_RESPONSE),
    })
    server.start()
    ... run the program against server.url("/") ...
    server.stop()
    server.requests_for("/a.png")  # what the client asked for

With tls=(certificate file, key file) the server speaks HTTPS instead, and its
url() begins with https.

Routes are keyed by the request target as sent, query included ("/a.png?v=2");
a request through the server as a proxy names the whole address
("http://pages.invalid/p"). A route may be a Gate, which answers by what the
request carries (a cookie, credentials). A request for a path without a route
gets a 404, unless the server was given a root folder, whose files are served
then. Every request is logged, faulty ones included, before the response is
sent.
"""

import base64
import dataclasses
import enum
import gzip
import http.server
import mimetypes
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse

# Longest time any fault may hold a connection, so a test can never hang on one.
MAX_STALL_SECONDS = 30.0

# How long an idle keep-alive connection is kept open.
IDLE_TIMEOUT_SECONDS = 10.0

CONTENT_TYPES = {
    ".htm": "text/html; charset=utf-8",
    ".html": "text/html; charset=utf-8",
    ".css": "text/css",
    ".js": "text/javascript",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".gif": "image/gif",
    ".svg": "image/svg+xml",
    ".ico": "image/x-icon",
    ".webp": "image/webp",
    ".txt": "text/plain; charset=utf-8",
    ".json": "application/json",
}


def content_type_for(path):
    """The Content-Type for a file name, by its extension."""
    ext = os.path.splitext(path)[1].lower()
    if ext in CONTENT_TYPES:
        return CONTENT_TYPES[ext]
    guessed, _ = mimetypes.guess_type(path)
    return guessed or "application/octet-stream"


class Fault(enum.Enum):
    """Ways a response can go wrong on purpose."""

    # Read the request, then reset the connection without answering.
    RESET_BEFORE_RESPONSE = "reset-before-response"
    # Send the headers and half the body, then reset the connection.
    RESET_MID_BODY = "reset-mid-body"
    # Announce a Content-Length larger than the body, send the body, close.
    SHORT_BODY = "short-body"
    # Send the body chunked, but close after the first half without the last chunk.
    CHUNKED_CUT = "chunked-cut"
    # Send nothing for `stall_seconds`, then close without answering.
    STALL_BEFORE_RESPONSE = "stall-before-response"
    # Send the headers and half the body, wait `stall_seconds`, send the rest.
    STALL_MID_BODY = "stall-mid-body"
    # Announce Content-Encoding: gzip and send bytes that do not decode.
    BAD_GZIP = "bad-gzip"
    # Send the headers, then the body in four pieces with `stall_seconds`
    # before each: slow, but never silent for longer than that.
    TRICKLE = "trickle"
    # Send the headers, then the body chunked, over and over, until the client
    # goes (or MAX_STALL_SECONDS pass).
    ENDLESS = "endless"
    # Send the status line and headers a byte at a time, `stall_seconds` apart.
    DRIP_HEADERS = "drip-headers"
    # Send the headers, then the body a byte at a time, `stall_seconds` apart.
    DRIP_BODY = "drip-body"
    # Send the body chunked, with a trailer field after the last chunk.
    TRAILER = "trailer"
    # Send the body without a length, ended by the connection's close, as an
    # HTTP/1.0 server does.
    CLOSE_DELIMITED = "close-delimited"


@dataclasses.dataclass
class Response:
    """What the server sends for one route.

    `headers` are sent as given, in order; Content-Length is added unless the
    headers already hold one or the body is sent chunked. With `gzip` set, the
    body is compressed and sent with Content-Encoding: gzip.
    """

    status: int = 200
    body: bytes = b""
    headers: list = dataclasses.field(default_factory=list)
    gzip: bool = False
    fault: Fault = None
    stall_seconds: float = 1.0
    # When set, a stall also ends as soon as this threading.Event is set.
    release: threading.Event = None
    # Trailer fields sent after the last chunk (with Fault.TRAILER).
    trailers: list = dataclasses.field(default_factory=list)
    # When above 0, the response waits (at most `stall_seconds`) until the
    # server has this many requests open at once, this one included.
    wait_for_open: int = 0

    @staticmethod
    def redirect(location, status=302):
        return Response(status=status, headers=[("Location", location)],
                        body=b"moved\n")

    @staticmethod
    def file(path, **kwargs):
        with open(path, "rb") as f:
            body = f.read()
        headers = [("Content-Type", content_type_for(path))]
        return Response(body=body, headers=headers, **kwargs)


@dataclasses.dataclass
class Gate:
    """A route that answers `passed` to a request carrying every cookie of
    `cookies` ("name=value") and, when set, the Authorization header
    `authorization`; any other request gets `refused`."""

    passed: Response
    refused: Response
    cookies: list = dataclasses.field(default_factory=list)
    authorization: str = None

    def admits(self, request):
        held = request.cookies()
        return (all(cookie in held for cookie in self.cookies)
                and (self.authorization is None
                     or request.header("Authorization") == self.authorization))

    @staticmethod
    def basic(user, password, passed):
        """`passed` to the Basic credentials `user` and `password`, a 401 to all else."""
        token = base64.b64encode(f"{user}:{password}".encode()).decode()
        return Gate(passed=passed, authorization=f"Basic {token}",
                    refused=Response(status=401, body=b"who are you?\n",
                                     headers=[("WWW-Authenticate",
                                               'Basic realm="fixture"')]))

    @staticmethod
    def cookie(cookie, passed):
        """`passed` to a request carrying `cookie`, a 403 to one without."""
        return Gate(passed=passed, cookies=[cookie],
                    refused=Response(status=403, body=b"no cookie, no entry\n"))


@dataclasses.dataclass
class Request:
    """One request as the server received it."""

    method: str
    path: str
    headers: list  # (name, value) pairs, in the order received
    connection: int  # the same number for requests over the same connection

    def header(self, name):
        """The value of the first header called `name` (any case), or None."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def cookies(self):
        """The "name=value" pairs of the Cookie headers, in the order sent."""
        return [pair.strip() for key, value in self.headers if key.lower() == "cookie"
                for pair in value.split(";") if pair.strip()]


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fixture"
    sys_version = ""
    timeout = IDLE_TIMEOUT_SECONDS
    # Headers and body go out in separate writes; without this every response
    # on a kept-alive connection waits for the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        pass

    def setup(self):
        if self.server.tls_context is not None:
            # The handshake runs here, off the accepting thread, so a client
            # that refuses the certificate stalls nothing else.
            self.request.settimeout(MAX_STALL_SECONDS)
            self.request = self.server.tls_context.wrap_socket(
                self.request, server_side=True, do_handshake_on_connect=False)
            try:
                self.request.do_handshake()
            except OSError:
                self.request.close()
                raise
        super().setup()
        self.fixture = self.server.fixture
        self.connection_number = self.fixture._open_connection(self.connection)

    def finish(self):
        try:
            super().finish()
        finally:
            self.fixture._close_connection(self.connection)
            if self.server.tls_context is not None:
                self.request.close()

    def do_GET(self):
        self._answer(send_body=True)

    def do_HEAD(self):
        self._answer(send_body=False)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self._answer(send_body=True)

    def _answer(self, send_body):
        request = Request(self.command, self.path, list(self.headers.items()),
                          self.connection_number)
        self.fixture._log(request)
        self.fixture._request_opened()
        try:
            self._respond(request, send_body)
        finally:
            self.fixture._request_closed()

    def _respond(self, request, send_body):
        response = self.fixture._response_for(request)
        fault = response.fault
        body = response.body
        headers = list(response.headers)
        stall = min(max(response.stall_seconds, 0.0), MAX_STALL_SECONDS)

        if response.wait_for_open > 0:
            self.fixture._wait_for_open(response.wait_for_open, stall)
        if fault is Fault.RESET_BEFORE_RESPONSE:
            self._reset()
            return
        if fault is Fault.STALL_BEFORE_RESPONSE:
            self.fixture._wait(stall, response.release)
            self.close_connection = True
            return

        if response.gzip:
            body = gzip.compress(body, mtime=0)
            headers.append(("Content-Encoding", "gzip"))
        if fault is Fault.BAD_GZIP:
            body = b"\x1f\x8b\x08\x00" + b"this is not deflate data" * 4
            headers.append(("Content-Encoding", "gzip"))

        chunked = fault in (Fault.CHUNKED_CUT, Fault.ENDLESS, Fault.TRAILER)
        has_length = any(k.lower() == "content-length" for k, _ in headers)
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        elif fault is Fault.CLOSE_DELIMITED:
            self.close_connection = True
        elif not has_length:
            length = len(body) * 2 + 10 if fault is Fault.SHORT_BODY else len(body)
            headers.append(("Content-Length", str(length)))

        head = [f"HTTP/1.1 {response.status} {self._reason(response.status)}\r\n"]
        for key, value in headers:
            head.append(f"{key}: {value}\r\n")
        head.append("\r\n")
        if fault is Fault.DRIP_HEADERS:
            self._drip("".join(head).encode("latin-1"), stall, response.release)
            head = []
        self.wfile.write("".join(head).encode("latin-1"))
        if not send_body:
            self.wfile.flush()
            return

        half = len(body) // 2
        if fault is Fault.RESET_MID_BODY:
            self.wfile.write(body[:half])
            self.wfile.flush()
            time.sleep(0.2)  # let the bytes leave before the reset discards them
            self._reset()
        elif fault is Fault.SHORT_BODY:
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
        elif fault is Fault.CHUNKED_CUT:
            self.wfile.write(b"%x\r\n%s\r\n" % (half, body[:half]))
            self.wfile.flush()
            self.close_connection = True
        elif fault is Fault.ENDLESS:
            piece = body or b"x" * 65536
            deadline = time.monotonic() + MAX_STALL_SECONDS
            while not self.fixture._stopping.is_set() and time.monotonic() < deadline:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.close_connection = True
        elif fault is Fault.DRIP_BODY:
            self._drip(body, stall, response.release)
            self.close_connection = True
        elif fault is Fault.TRAILER:
            self.wfile.write(b"%x\r\n%s\r\n0\r\n" % (len(body), body))
            for key, value in response.trailers:
                self.wfile.write(f"{key}: {value}\r\n".encode("latin-1"))
            self.wfile.write(b"\r\n")
            self.wfile.flush()
        elif fault is Fault.TRICKLE:
            step = -(-len(body) // 4) or 1
            for start in range(0, max(len(body), 1), step):
                self.fixture._wait(stall, response.release)
                self.wfile.write(body[start:start + step])
                self.wfile.flush()
        elif fault is Fault.STALL_MID_BODY:
            self.wfile.write(body[:half])
            self.wfile.flush()
            self.fixture._wait(stall, response.release)
            self.wfile.write(body[half:])
            self.wfile.flush()
        else:
            self.wfile.write(body)
            self.wfile.flush()
            if fault is Fault.BAD_GZIP:
                self.close_connection = True

    def _drip(self, data, gap, release):
        """Sends `data` a byte at a time, `gap` seconds apart, for at most
        MAX_STALL_SECONDS in all."""
        deadline = time.monotonic() + MAX_STALL_SECONDS
        for i in range(len(data)):
            if time.monotonic() >= deadline or self.fixture._stopping.is_set():
                break
            self.wfile.write(data[i:i + 1])
            self.wfile.flush()
            self.fixture._wait(gap, release)

    def _reset(self):
        # SO_LINGER with a zero timeout makes close() send RST instead of FIN.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                   struct.pack("ii", 1, 0))
        self.close_connection = True
        try:
            self.connection.close()
        except OSError:
            pass

    @staticmethod
    def _reason(status):
        try:
            return http.HTTPStatus(status).phrase
        except ValueError:
            return "Status"

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, socket.timeout, OSError):
            self.close_connection = True


class _TCPServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


class _TCPServer6(_TCPServer):
    address_family = socket.AF_INET6


class FixtureServer:
    """An HTTP/1.1 server on 127.0.0.1 with an ephemeral port."""

    def __init__(self, routes=None, root=None, tls=None, ip="127.0.0.1"):
        self.ip = ip  # "::1" for IPv6
        self.routes = dict(routes or {})
        self.root = root
        self.tls = tls
        self._lock = threading.Lock()
        self._requests = []
        self._connections = {}
        self._next_connection = 0
        self._open_requests = 0
        self._most_open_requests = 0
        self._open_changed = threading.Condition(self._lock)
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    # Lifecycle.

    def start(self):
        server_class = _TCPServer6 if ":" in self.ip else _TCPServer
        self._server = server_class((self.ip, 0), _Handler)
        self._server.fixture = self
        self._server.tls_context = None
        if self.tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self.tls)
            self._server.tls_context = context
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        """Stops accepting, ends every open connection and waits for the loop."""
        if self._server is None:
            return
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        with self._lock:
            open_sockets = list(self._connections)
        for sock in open_sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._thread.join(timeout=5)
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def host(self):
        """Host and port, as they appear in an address."""
        return f"[{self.ip}]:{self.port}" if ":" in self.ip else f"{self.ip}:{self.port}"

    def url(self, path="/"):
        scheme = "https" if self.tls is not None else "http"
        return f"{scheme}://{self.host}{path}"

    def reset(self, routes):
        """Replaces the route table and empties the request log."""
        with self._lock:
            self.routes = dict(routes)
            self._requests = []
            self._most_open_requests = self._open_requests

    # The request log.

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def most_open_requests(self):
        """The most requests the server was answering at once since the last reset."""
        with self._lock:
            return self._most_open_requests

    def requests_for(self, path):
        return [r for r in self.requests if r.path == path]

    def paths(self):
        return [r.path for r in self.requests]

    def connections(self):
        """The distinct connection numbers that carried requests, in first-use order."""
        seen = []
        for r in self.requests:
            if r.connection not in seen:
                seen.append(r.connection)
        return seen

    # Used by the handler.

    def _log(self, request):
        with self._lock:
            self._requests.append(request)

    def _request_opened(self):
        with self._lock:
            self._open_requests += 1
            self._most_open_requests = max(self._most_open_requests, self._open_requests)
            self._open_changed.notify_all()

    def _request_closed(self):
        with self._lock:
            self._open_requests -= 1
            self._open_changed.notify_all()

    def _wait_for_open(self, count, seconds):
        deadline = time.monotonic() + seconds
        with self._lock:
            while (self._open_requests < count and not self._stopping.is_set()
                   and time.monotonic() < deadline):
                self._open_changed.wait(0.05)

    def _open_connection(self, sock):
        with self._lock:
            self._next_connection += 1
            self._connections[sock] = self._next_connection
            return self._next_connection

    def _close_connection(self, sock):
        with self._lock:
            self._connections.pop(sock, None)

    def _wait(self, seconds, release=None):
        deadline = time.monotonic() + seconds
        while not self._stopping.is_set() and time.monotonic() < deadline:
            if release is not None and release.is_set():
                return
            self._stopping.wait(0.02)

    def _response_for(self, request):
        target = request.path
        with self._lock:
            response = self.routes.get(target)
        if isinstance(response, Gate):
            response = response.passed if response.admits(request) else response.refused
        if response is not None:
            return response
        if self.root is not None:
            return self._static(target)
        return Response(status=404, body=b"not found\n",
                        headers=[("Content-Type", "text/plain")])

    def _static(self, target):
        path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
        parts = [p for p in path.split("/") if p not in ("", ".", "..")]
        full = os.path.join(self.root, *parts)
        if os.path.isdir(full):
            if not path.endswith("/"):
                return Response.redirect(path + "/", status=301)
            full = os.path.join(full, "index.html")
        if os.path.isfile(full):
            return Response.file(full)
        return Response(status=404, body=b"not found\n",
                        headers=[("Content-Type", "text/plain")])

