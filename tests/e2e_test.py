#!/usr/bin/env python3
"""End-to-end tests: the built pagepack binary against the fixture server.

    python3 tests/e2e_test.py --binary build/pagepack [--wrapper COMMAND] [unittest options]

Every test runs the real binary in a subprocess with a time limit, a fresh
HOME and target folder, and compares standard output, standard error, the
exit status and the result file's name and bytes exactly. Only where a line
ends in the HTTP client's or the operating system's own error text is that
text matched loosely (see PlatformText).

With --wrapper, the program is the Windows build, and every start of it goes
through that command (pagepack.exe under wine: --wrapper build-windows/wine.sh).
The expected file names then follow the Windows name rule, and the cases that
test a POSIX mechanism, or one that wine does not have, are skipped, each
naming why.
"""

import argparse
import base64
import collections
import dataclasses
import functools
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import select
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixture_server import Fault, FixtureServer, Response  # noqa: E402

BINARY = None
# The command every program start goes through, when there is one (wine);
# the program is then the Windows build.
WRAPPER = []
# What a Windows file name cannot hold, written "_" in the result's name as "/" is.
WINDOWS_NAME_BYTES = re.compile(r'[\x00-\x1f\x7f<>:"/\\|?*]')
POSIX_NAME_BYTES = re.compile(r'[\x00-\x1f\x7f/]')
# The program built with network limits of 2 s; the stall tests need it.
SHORT_LIMITS_BINARY = None
SHORT_LIMIT_SECONDS = 2
RUN_TIMEOUT_SECONDS = 30
TESTS = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(TESTS, "fixtures")
EXAMPLES = os.path.join(os.path.dirname(TESTS), "examples")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


PNG = fixture("dot.png")
GIF = fixture("dot.gif")
JPG = fixture("dot.jpg")


def b64(data):
    return base64.b64encode(data).decode("ascii")


def data_img(g2, mime, data, g5):
    """The image element the image pass writes for one inlined image."""
    return f'<img {g2} src="data:{mime};base64,{b64(data)}" {g5} />'.encode()


def style(body):
    return b"\n<style type='text/css'>" + body + b"</style>\n"


def script(body):
    return b"\n<script type='text/javascript'>" + body + b"</script>\n"


def missing(address):
    return f"<em>[MISSING: {address}]</em>".encode()


def read_until(stream, marker, timeout):
    """Reads `stream` until its bytes end with `marker`, the stream ends or time runs out."""
    data = b""
    deadline = time.monotonic() + timeout
    fd = stream.fileno()
    while not data.endswith(marker):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        data += chunk
    return data


CONTROL_BYTE = re.compile(r"[\x00-\x1f\x7f]")


def control_bytes(text):
    """The control bytes of `text` other than line feeds ending its lines."""
    return CONTROL_BYTE.findall(text.replace("\n", ""))


def escaped(text):
    """`text` as a console line shows it: control bytes as \\x and two hex digits."""
    return CONTROL_BYTE.sub(lambda m: f"\\x{ord(m[0]):02x}", text)


def command(binary, args=()):
    """The command line that starts `binary` with `args`, through the wrapper if any."""
    return WRAPPER + [binary] + list(args)


def posix_only(reason):
    """Marks a test of a mechanism only POSIX has: skipped when the program runs wrapped."""
    def decorate(test):
        @functools.wraps(test)
        def run(self, *args, **kwargs):
            if WRAPPER:
                self.skipTest(f"POSIX only: {reason}")
            return test(self, *args, **kwargs)
        return run
    return decorate


def skip_posix_case(test, reason):
    """Inside a subTest: skips that case when the program runs wrapped."""
    if WRAPPER:
        test.skipTest(f"POSIX only: {reason}")


def skip_under_wine(test, reason):
    """Skips a test or a case that wine cannot show, when the program runs wrapped."""
    if WRAPPER:
        test.skipTest(f"not under wine: {reason}")


def name_part(text):
    """`text` (a host or a decoded path; a byte that is not UTF-8 as its surrogate
    escape) as it stands in the result file's name. On Windows such a byte is its
    %XX escape, and a "%" is "%25"."""
    if WRAPPER:
        text = text.replace("%", "%25")
        text = re.sub("[\udc80-\udcff]", lambda m: f"%{ord(m[0]) - 0xdc00:02X}", text)
        return WINDOWS_NAME_BYTES.sub("_", text)
    return POSIX_NAME_BYTES.sub("_", text)


LONGEST_NAME = 255


def utf8(text):
    return text.encode("utf-8", "surrogateescape")


def name_length(name):
    """The length of a file name as the file system counts it: UTF-16 units on
    Windows, bytes on Linux."""
    if WRAPPER:
        return len(name.encode("utf-16-le")) // 2
    return len(utf8(name))


def name_hash(name):
    """FNV-1a of 64 bits over the name's UTF-8 bytes."""
    value = 0xcbf29ce484222325
    for byte in utf8(name):
        value = ((value ^ byte) * 0x100000001b3) % (1 << 64)
    return value


def fitting_name(name):
    """`name` as the program shortens one longer than the file system takes: cut
    on a character boundary before "~", the top 48 bits of its hash in hex and
    ".htm"; a name that fits is kept."""
    if name_length(name) <= LONGEST_NAME:
        return name
    tail = f"~{name_hash(name) >> 16:012x}.htm"
    kept, length = "", name_length(tail)
    for character in name[:-len(".htm")]:
        length += name_length(character)
        if length > LONGEST_NAME:
            break
        kept += character
    return kept + tail


def shown(path):
    """A result file's path, made with "/" after the folder as the tests make it, as
    the program prints it: on Windows the folder and the name are joined with "\\"."""
    folder, separator, name = path.rpartition("/")
    if WRAPPER and separator and folder:
        return f"{folder}\\{name}"
    return path


def program_name():
    """The program's name as it sees it: under wine, the Windows form of its path."""
    if WRAPPER:
        return "Z:" + BINARY.replace("/", "\\")
    return BINARY


def windows_path(path):
    """A path of this system as a Windows program under wine names it (drive Z: is /)."""
    return "Z:" + path.replace("/", "\\")


def wine_output(*args):
    """What a Windows command prints under the wrapper, without its line ends."""
    proc = subprocess.run(WRAPPER + list(args), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=RUN_TIMEOUT_SECONDS)
    return proc.stdout.decode().strip()


def not_started_by_wine(proc):
    """Wine now and then fails to start a program: its loader says so in its own
    words, or nothing at all is printed (the program always prints a line). A
    run that asked the test's server for nothing may then be made once more."""
    if not WRAPPER:
        return False
    return ((not proc.stdout and not proc.stderr)
            or proc.stdout.startswith(b"Application could not be started"))


def stop_process(proc):
    if proc.poll() is None:
        proc.kill()
    proc.communicate(timeout=10)


def closed_port():
    """A loopback port on which nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@dataclasses.dataclass
class PlatformText:
    """A line made of a fixed prefix and an error text of the HTTP client or OS.

    The text must be present and, when `pattern` is given, contain a match of it.
    """

    prefix: str
    pattern: str = "."

    def matches(self, line):
        rest = line[len(self.prefix):]
        return line.startswith(self.prefix) and re.search(self.pattern, rest) is not None


# Loose patterns for the error texts, enough to tell one failure from another.
REFUSED = r"(?i)connect"
RESET = r"(?i)reset|recv"
# The program's own words for an address of a scheme other than http and https.
ONLY_HTTP = "only http and https addresses are fetched"
NOT_HTTP = "^" + re.escape(ONLY_HTTP) + "$"
NO_SCHEME = "no scheme: an address begins with http:// or https://"
NO_SCHEME_BEFORE_PORT = "no scheme: type http:// or https:// before the host and port"
NO_SUCH_FOLDER = r"No such file or directory"
# A folder of a name Windows cannot hold (a control byte in it) is refused as such.
WINDOWS_BAD_NAME = r"Invalid argument|No such file or directory"


@dataclasses.dataclass
class Outcome:
    status: int
    stdout: str
    stderr: str


class EndToEndTest(unittest.TestCase):
    """Per test: a running fixture server, a HOME folder and a target folder."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pagepack-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        self.new_target()
        self.server = FixtureServer().start()
        self.addCleanup(self.server.stop)
        self.host = self.server.host

    def new_target(self):
        self.target = tempfile.mkdtemp(prefix="target-", dir=self.tmp)
        return self.target

    def env(self, **overrides):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "LC_ALL": "C"}
        if WRAPPER:
            # Wine writes a Windows name in the bytes of the locale's character set:
            # a name beyond ASCII needs UTF-8 there.
            env["LC_ALL"] = "C.UTF-8"
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        env.update(overrides)
        return {k: v for k, v in env.items() if v is not None}

    def run_program(self, args, env=None, preexec_fn=None, binary=None, cwd=None):
        def run():
            return subprocess.run(command(binary or BINARY, args),
                                  env=self.env() if env is None else env,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=RUN_TIMEOUT_SECONDS, preexec_fn=preexec_fn, cwd=cwd)
        asked = len(self.server.requests)
        proc = run()
        if not_started_by_wine(proc) and len(self.server.requests) == asked:
            print(f"\nwine did not start the program (status {proc.returncode}, output "
                  f"{proc.stdout[:200]!r}): started once more", file=sys.stderr, flush=True)
            proc = run()
        return Outcome(proc.returncode,
                       proc.stdout.decode("utf-8", "surrogateescape"),
                       proc.stderr.decode("utf-8", "surrogateescape"))

    def save(self, url, target=None, **kwargs):
        return self.run_program(["-url", url, "-target", target or self.target], **kwargs)

    def result_name(self, decoded_path, host=None, target=None):
        """The result file's path, for this system to open; shown() gives it as the
        program prints it."""
        name = fitting_name(f"[{name_part(host or self.host)}] {name_part(decoded_path)}.htm")
        return f"{target or self.target}/{name}"

    # Assertions.

    def assert_lines(self, text, expected, msg=None):
        """`text` is exactly the lines `expected`, each ending in a line feed."""
        self.assertTrue(text == "" or text.endswith("\n"),
                        f"output does not end with a line feed: {text!r}")
        lines = text.split("\n")[:-1]
        want = []
        for i, line in enumerate(expected):
            if isinstance(line, PlatformText):
                if i < len(lines) and line.matches(lines[i]):
                    want.append(lines[i])
                else:
                    want.append(f"{line.prefix}<error text matching {line.pattern!r}>")
            else:
                want.append(line)
        self.assertEqual(lines, want, msg)

    def assert_requested(self, page, resources):
        """The server was asked for `page` first, then for each of `resources`
        once per occurrence. Downloads of one pass overlap, and a later pass's
        may start while an earlier one runs, so their order is not fixed."""
        paths = self.server.paths()
        self.assertEqual(paths[:1], [page])
        got, want = collections.Counter(paths[1:]), collections.Counter(resources)
        self.assertTrue(got == want, f"requested {got - want}, not requested {want - got}")

    def assert_outcome(self, outcome, status, stdout, stderr=""):
        # The status and the error output tell why a run printed other lines
        # (under wine, a program that did not start prints none).
        self.assert_lines(outcome.stdout, stdout,
                          f"status {outcome.status}, error output {outcome.stderr!r}")
        self.assertEqual(outcome.stderr, stderr)
        self.assertEqual(outcome.status, status)

    def assert_saved(self, outcome, url, name, content, images=(), css=(), js=()):
        """A complete run: the report lines and one result file holding `content`."""
        self.assert_outcome(outcome, 0, [
            f"Downloading '{url}' to '{shown(name)}'...",
            "Converting images.", *images,
            "Converting CSS.", *css,
            "Converting JavaScript.", *js,
            f"Done. Wrote {len(content)} bytes.",
        ])
        folder = os.path.dirname(name)
        self.assertEqual(sorted(os.listdir(folder)), [os.path.basename(name)])
        with open(name, "rb") as f:
            self.assertEqual(f.read(), content)

    def assert_failed(self, outcome, lines):
        """A failed run: status 1, nothing on standard error."""
        self.assert_outcome(outcome, 1, lines)

    def assert_folder(self, folder, files):
        """`folder` holds exactly `files` (name -> bytes, or None for a folder)."""
        self.assertEqual(sorted(os.listdir(folder)), sorted(files))
        for name, content in files.items():
            path = os.path.join(folder, name)
            if content is None:
                self.assertTrue(os.path.isdir(path), path)
            else:
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), content, name)


def listing(home):
    quoted = home.replace("\\", "\\\\").replace('"', '\\"')
    return (f"  -target string\n    \tYour target folder. (default \"{quoted}\")\n"
            "  -url string\n    \tURL to download.\n")


class CommandLineTest(EndToEndTest):

    def test_usage_and_option_errors(self):
        home = 'C:\\Users\\o "q"'
        options = listing(home)
        if WRAPPER:
            # Wine drops HOME and gives every program the USERPROFILE of its prefix.
            options = listing(wine_output("cmd", "/c", "echo %USERPROFILE%"))
        short = f"Usage: {program_name()} -url [URL] [-target [TARGET]]\n" + options
        generic = f"Usage of {program_name()}:\n" + options
        url = self.server.url("/p")
        cases = [
            ("no arguments", [], 1, short),
            ("empty url", ["-url="], 1, short),
            ("word before the url stops parsing", ["page", "-url", url], 1, short),
            ("double dash before the url stops parsing", ["--", "-url", url], 1, short),
            ("undefined option", ["-nope", "x"], 2,
             "flag provided but not defined: -nope\n" + generic),
            ("option without its value", ["-url"], 2,
             "flag needs an argument: -url\n" + generic),
            ("bad syntax", ["-=x"], 2, "bad flag syntax: -=x\n" + generic),
            ("undefined option forging a line", ["-x\nDone. Wrote 42 bytes."], 2,
             "flag provided but not defined: -x\\x0aDone. Wrote 42 bytes.\n" + generic),
            ("bad syntax setting the terminal title", ["---\x1b]0;owned\x07"], 2,
             "bad flag syntax: ---\\x1b]0;owned\\x07\n" + generic),
            ("help", ["-h"], 2, generic),
            ("help, two dashes", ["--help"], 2, generic),
        ]
        for name, args, status, stderr in cases:
            with self.subTest(name):
                outcome = self.run_program(args, env=self.env(HOME=home))
                self.assert_outcome(outcome, status, [], stderr)
                self.assertEqual(self.server.paths(), [])
                self.assertEqual(os.listdir(self.target), [])

    def test_program_name_is_shown_escaped(self):
        skip_under_wine(self, "wine gives the program the name of its file, not the one it "
                              "was started by")
        name = "pagepack\r\x1b[2K"
        proc = subprocess.run([name, "-nope"], executable=BINARY, env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT_SECONDS)
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stdout, b"")
        self.assertEqual(proc.stderr.decode(),
                         "flag provided but not defined: -nope\n"
                         "Usage of pagepack\\x0d\\x1b[2K:\n" + listing(self.home))

    def test_no_home_folder_ends_the_run_even_with_a_target(self):
        skip_under_wine(self, "wine gives every program a USERPROFILE")
        env = self.env(HOME=None)
        outcome = self.run_program(["-url", self.server.url("/p"), "-target", self.target],
                                   env=env)
        self.assert_failed(outcome, [
            "Error trying to determine your home directory: "
            "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank"])
        self.assertEqual(self.server.paths(), [])
        self.assertEqual(os.listdir(self.target), [])

    def test_default_target_is_the_home_folder(self):
        page = b"<p>home</p>\n"
        drive_path = os.path.join(self.tmp, "drive")
        os.makedirs(os.path.join(drive_path, "hp"))
        profile = os.path.join(self.tmp, "profile")
        os.mkdir(profile)
        cases = [
            ("HOME", {"HOME": self.home}, self.home),
            ("USERPROFILE when HOME is empty", {"HOME": "", "USERPROFILE": profile}, profile),
            ("HOMEDRIVE and HOMEPATH",
             {"HOME": None, "HOMEDRIVE": drive_path, "HOMEPATH": "/hp"},
             drive_path + "/hp"),
        ]
        if WRAPPER:
            # Wine drops HOME and sets USERPROFILE itself: the order is left to the
            # unit tests, and the default is the profile folder of wine's prefix.
            profile = wine_output("cmd", "/c", "echo %USERPROFILE%")
            self.server.reset({"/p": Response(body=page)})
            url = self.server.url("/p")
            outcome = self.run_program(["-url", url])
            folder = wine_output("winepath", "-u", profile).rstrip("/")
            result = self.result_name("/p", target=profile)
            try:
                self.assert_outcome(outcome, 0, [
                    f"Downloading '{url}' to '{shown(result)}'...", "Converting images.",
                    "Converting CSS.", "Converting JavaScript.",
                    f"Done. Wrote {len(page)} bytes."])
                with open(self.result_name("/p", target=folder), "rb") as f:
                    self.assertEqual(f.read(), page)
            finally:
                if os.path.exists(self.result_name("/p", target=folder)):
                    os.remove(self.result_name("/p", target=folder))
            return
        for name, variables, folder in cases:
            with self.subTest(name):
                self.server.reset({"/p": Response(body=page)})
                url = self.server.url("/p")
                outcome = self.run_program(["-url", url], env=self.env(**variables))
                result = self.result_name("/p", target=folder)
                self.assert_saved(outcome, url, result, page)
                os.remove(result)


class WindowsCommandLineTest(EndToEndTest):
    """The program as a Windows user starts it: from a batch file under wine's cmd,
    so that the command line reaches it as cmd passes it on, quotes and all, and the
    C runtime's rule for quotes and backslashes splits it into words."""

    def setUp(self):
        if not WRAPPER:
            self.skipTest("Windows only: the Windows command line and paths")
        super().setUp()
        self.page = b"<p>page</p>\n"
        self.server.reset({"/p": Response(body=self.page)})
        self.url = self.server.url("/p")
        self.leaf = fitting_name(f"[{name_part(self.host)}] _p.htm")

    def run_batch(self, line, folder=None, before=()):
        """Runs `line` (with PROGRAM for the program) from a batch file, in `folder` (a
        Windows path; by default the target folder), after the lines `before`."""
        script = os.path.join(self.tmp, "run.bat")
        lines = ["@echo off", f"cd /d {folder or windows_path(self.target)}", *before,
                 line.replace("PROGRAM", program_name()), "exit /b %errorlevel%"]
        with open(script, "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        proc = subprocess.run(WRAPPER + ["cmd", "/c", windows_path(script)], env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT_SECONDS)
        return Outcome(proc.returncode, proc.stdout.decode("utf-8", "surrogateescape"),
                       proc.stderr.decode("utf-8", "surrogateescape"))

    def assert_saved_as(self, outcome, printed, folder):
        """A complete run that printed `printed` as the result and wrote it in `folder`."""
        self.assert_outcome(outcome, 0, [
            f"Downloading '{self.url}' to '{printed}'...", "Converting images.",
            "Converting CSS.", "Converting JavaScript.", f"Done. Wrote {len(self.page)} bytes."])
        self.assert_folder(folder, {self.leaf: self.page})

    def map_drive(self, letter, folder):
        """Makes `letter`: name `folder`, as wine maps drives: a link in its prefix."""
        prefix = wine_output("cmd", "/c", "echo %WINEPREFIX%")
        link = os.path.join(prefix, "dosdevices", letter.lower() + ":")
        os.symlink(folder, link)
        self.addCleanup(os.remove, link)

    def test_folder_and_name_joined_as_windows_joins(self):
        target = self.target
        folder = windows_path(target)
        drive = self.new_target()
        os.mkdir(os.path.join(drive, "sub"))
        self.map_drive("P", drive)
        cases = [
            # name, target as typed, the result as printed, the folder it lands in
            ("a backslash between", folder, f"{folder}\\{self.leaf}", target),
            ("none added after a backslash", folder + "\\", f"{folder}\\{self.leaf}",
             target),
            ("none added after a slash", folder + "/", f"{folder}/{self.leaf}", target),
            ("the extended form, which takes no slash", "\\\\?\\" + folder,
             f"\\\\?\\{folder}\\{self.leaf}", target),
            ("the root of the current drive", "\\", f"\\{self.leaf}", drive),
        ]
        for name, typed, printed, landing in cases:
            with self.subTest(name):
                for entry in os.listdir(landing):
                    if entry != "sub":
                        os.remove(os.path.join(landing, entry))
                # Unquoted: these folders hold no space.
                outcome = self.run_batch(f"PROGRAM -url {self.url} -target {typed}",
                                         folder="P:\\sub")
                self.assert_outcome(outcome, 0, [
                    f"Downloading '{self.url}' to '{printed}'...", "Converting images.",
                    "Converting CSS.", "Converting JavaScript.",
                    f"Done. Wrote {len(self.page)} bytes."])
                with open(os.path.join(landing, self.leaf), "rb") as f:
                    self.assertEqual(f.read(), self.page)

    def test_folders_typed_in_a_batch_file(self):
        saved = os.path.join(self.target, "saved")
        os.mkdir(saved)
        cases = [
            # name, lines before, the program's line, the result as printed, its folder
            ("a variable that is not set: the current folder", [],
             'PROGRAM -url URL -target "%OUTDIR%"', self.leaf, self.target),
            ("a folder set with a trailing space",
             [f"set OUTDIR={windows_path(saved)} "],
             'PROGRAM -url URL -target "%OUTDIR%"',
             f"{windows_path(saved)}\\{self.leaf}", saved),
            ("a folder typed with trailing dots and spaces", [],
             f'PROGRAM -url URL -target "{windows_path(saved)}. ."',
             f"{windows_path(saved)}\\{self.leaf}", saved),
        ]
        for name, before, line, printed, folder in cases:
            with self.subTest(name):
                for entry in os.listdir(folder):
                    if entry != "saved":
                        os.remove(os.path.join(folder, entry))
                outcome = self.run_batch(line.replace("URL", self.url), before=before)
                self.assert_outcome(outcome, 0, [
                    f"Downloading '{self.url}' to '{printed}'...", "Converting images.",
                    "Converting CSS.", "Converting JavaScript.",
                    f"Done. Wrote {len(self.page)} bytes."])
                with open(os.path.join(folder, self.leaf), "rb") as f:
                    self.assertEqual(f.read(), self.page)

    def test_folder_ending_in_a_backslash_before_its_quote(self):
        pages = os.path.join(self.target, "My Pages")
        os.mkdir(pages)
        folder = windows_path(pages)
        usage = f"Usage of {program_name()}:\n" + listing(
            wine_output("cmd", "/c", "echo %USERPROFILE%"))

        def refused(typed):
            return (f"The target folder '{typed}' holds a double quote, which no Windows "
                    "path can hold: a backslash before a closing quote escapes it. Write "
                    f'"{folder}" or "{folder}\\\\".\n' + usage)

        cases = [
            # name, the program's line, status, standard error
            ("the words after it swallowed",
             f'PROGRAM -target "{folder}\\" -url {self.url}', 2,
             refused(f'{folder}" -url {self.url}')),
            ("last on the line", f'PROGRAM -url {self.url} -target "{folder}\\"', 2,
             refused(f'{folder}"')),
            ("written without the backslash", f'PROGRAM -url {self.url} -target "{folder}"',
             0, ""),
            ("written with two backslashes",
             f'PROGRAM -url {self.url} -target "{folder}\\\\"', 0, ""),
        ]
        for name, line, status, stderr in cases:
            with self.subTest(name):
                for entry in os.listdir(pages):
                    os.remove(os.path.join(pages, entry))
                self.server.reset({"/p": Response(body=self.page)})
                outcome = self.run_batch(line)
                if status == 0:
                    self.assert_saved_as(outcome, f"{folder}\\{self.leaf}", pages)
                    continue
                self.assert_outcome(outcome, status, [], stderr)
                self.assertEqual(self.server.paths(), [])
                self.assert_folder(self.target, {"My Pages": None})
                self.assertEqual(os.listdir(pages), [])

    def test_help_the_windows_way(self):
        usage = f"Usage of {program_name()}:\n" + listing(
            wine_output("cmd", "/c", "echo %USERPROFILE%"))
        for name, args in [("alone", "/?"), ("after the url", f"-url {self.url} /?")]:
            with self.subTest(name):
                outcome = self.run_batch(f"PROGRAM {args}")
                self.assert_outcome(outcome, 2, [], usage)
                self.assertEqual(self.server.paths(), [])
                self.assertEqual(os.listdir(self.target), [])


class PageDownloadTest(EndToEndTest):

    def test_page_is_saved_under_its_host_and_path(self):
        plain = (b"<html>\r\n<p>caf\xe9 \x00 bytes</p>\r\n"
                 b"<IMG SRC=\"a.png\"> <img src='a.png'> <img\nsrc=\"a.png\">\n"
                 b"<link rel='stylesheet' href='s.css'> <link rel=\"icon\" href=\"i.ico\">\n"
                 b"<link\nrel=\"stylesheet\" href=\"s.css\">\n"
                 b"<script>var x = 1;</script> <script\nsrc=\"x.js\"></script>\n"
                 b"</html>")
        h = self.host
        cases = [
            # name, address as typed, route, response, decoded path of the name, saved bytes
            ("no references, byte for byte", f"http://{h}/plain.html", "/plain.html",
             Response(body=plain), "/plain.html", plain),
            ("a success status other than 200", f"http://{h}/cached", "/cached",
             Response(status=203, body=b"<p>from a cache</p>\n"), "/cached",
             b"<p>from a cache</p>\n"),
            ("empty body", f"http://{h}/empty", "/empty", Response(), "/empty", b""),
            ("gzip-encoded", f"http://{h}/z", "/z",
             Response(body=plain, gzip=True), "/z", plain),
            ("stall mid-body", f"http://{h}/slow", "/slow",
             Response(body=b"first half, second half\n", fault=Fault.STALL_MID_BODY,
                      stall_seconds=1.0), "/slow", b"first half, second half\n"),
            ("redirected, named after the address typed", f"http://{h}/old", "/old",
             Response.redirect("/new/"), "/old", b"the new page\n"),
            ("root path", f"http://{h}/", "/", Response(body=b"root\n"), "/", b"root\n"),
            ("empty path", f"http://{h}", "/", Response(body=b"root\n"), "", b"root\n"),
            ("nested path", f"http://{h}/a/b.html", "/a/b.html", Response(body=b"ab\n"),
             "/a/b.html", b"ab\n"),
            ("escaped slash decoded", f"http://{h}/a%2Fb", "/a%2Fb", Response(body=b"x\n"),
             "/a/b", b"x\n"),
            ("escaped UTF-8 decoded", f"http://{h}/caf%C3%A9", "/caf%C3%A9",
             Response(body=b"x\n"), "/caf\u00e9", b"x\n"),
            ("query and fragment not in the name", f"http://{h}/q?x=1#top", "/q?x=1",
             Response(body=b"q\n"), "/q", b"q\n"),
        ]
        for name, url, route, response, path, content in cases:
            with self.subTest(name):
                self.server.reset({route: response, "/new/": Response(body=b"the new page\n")})
                outcome = self.save(url, target=self.new_target())
                self.assert_saved(outcome, url, self.result_name(path), content)
                first = self.server.requests[0]
                self.assertEqual((first.method, first.path), ("GET", route))
                self.assertRegex(first.header("User-Agent") or "", r"^pagepack/\d+\.\d+\.\d+$")
                if name == "redirected, named after the address typed":
                    self.assertEqual(self.server.paths(), ["/old", "/new/"])
                else:
                    self.assertEqual(self.server.paths(), [route])

    def test_proxy_from_the_environment(self):
        """The page and its resources go through the proxy that http_proxy names, on
        every system; the host never needs to resolve."""
        page = b'<p>proxied</p>\n<img src="a.png">\n'
        self.server.reset({"http://pages.invalid/p": Response(body=page),
                           "http://pages.invalid/a.png": Response(body=PNG)})
        url = "http://pages.invalid/p"
        outcome = self.save(url, env=self.env(http_proxy=f"http://{self.host}"))
        self.assert_saved(outcome, url, self.result_name("/p", host="pages.invalid"),
                          b"<p>proxied</p>\n" + data_img("", "image/png", PNG, "") + b"\n")
        self.assertEqual(self.server.paths(),
                         ["http://pages.invalid/p", "http://pages.invalid/a.png"])

    def test_typed_address_with_what_an_address_cannot_carry(self):
        """Fetched percent-encoded; the name keeps the path as typed, the lines the url."""
        h = self.host
        page = b'<p>typed</p>\n<img src="logo.png">\n'
        cases = [
            # name, path as typed, route requested, decoded path of the name
            ("spaces, as a file manager shows the name",
             "/doc/Visual Studio 9 2008.html", "/doc/Visual%20Studio%209%202008.html",
             "/doc/Visual Studio 9 2008.html"),
            ("space in the query", "/q?a=b c", "/q?a=b%20c", "/q"),
            ("UTF-8 bytes", "/caf\u00e9 cr\u00e8me", "/caf%C3%A9%20cr%C3%A8me",
             "/caf\u00e9 cr\u00e8me"),
            ("quotes, braces and a bar", '/a"{b}|c', "/a%22%7Bb%7D%7Cc", '/a"{b}|c'),
            ("escapes kept as typed", "/a%20b c", "/a%20b%20c", "/a b c"),
        ]
        for name, path, route, decoded in cases:
            with self.subTest(name):
                directory = route[:route.rfind("/") + 1]
                self.server.reset({route: Response(body=page),
                                   directory + "logo.png": Response(body=PNG)})
                url = f"http://{h}{path}"
                target = self.new_target()
                outcome = self.save(url, target=target)
                self.assert_saved(outcome, url, self.result_name(decoded, target=target),
                                  b"<p>typed</p>\n" + data_img("", "image/png", PNG, "") + b"\n")
                self.assertEqual(self.server.paths(), [route, directory + "logo.png"])

    def test_address_that_does_not_parse(self):
        """The reason names the character and its position, counted from 1."""
        h = self.host
        cases = [
            ("invalid percent escape", f"http://{h}/a%zz",
             f"'%' not followed by two hex digits at position {len(h) + 10}"),
            ("second number sign", f"http://{h}/a#b#c",
             f"unexpected '#' at position {len(h) + 12}"),
            ("port that is not a number", "http://localhost:80x/",
             "unexpected 'x' at position 20"),
        ]
        for name, url, reason in cases:
            with self.subTest(name):
                outcome = self.save(url)
                self.assert_failed(outcome, [f"Error parsing '{escaped(url)}': {reason}"])
                self.assertEqual(self.server.paths(), [])
                self.assertEqual(os.listdir(self.target), [])

    def test_address_without_http_or_https_says_what_to_type(self):
        """The parser's and the HTTP library's own words ("Bad scheme") are replaced by
        what to type; the lines keep their fixed parts, and nothing is sent."""
        h = self.host
        parse = "Error parsing '{}': "
        download = "Error trying to download '{}': "
        unknown = "unknown scheme '{}': an address begins with http:// or https://"
        cases = [
            # name, address as typed, the line's fixed part, the error text
            ("IPv4 host and port", "127.0.0.1:8080", parse, NO_SCHEME_BEFORE_PORT),
            ("IPv6 host and port", "[::1]:8080", parse, NO_SCHEME_BEFORE_PORT),
            ("host name and port, a path after", "localhost:8080/a.html", download,
             NO_SCHEME_BEFORE_PORT),
            ("host name alone", "example.org", download, NO_SCHEME),
            ("host name and path", "example.org/docs/guide.html", download, NO_SCHEME),
            ("two slashes, no scheme", f"//{h}/p", download, NO_SCHEME),
            ("colon left out", f"http//{h}/p", download, NO_SCHEME),
            ("scheme mistyped", f"htp://{h}/p", download, unknown.format("htp")),
            ("scheme mistyped, in capitals", f"HTPS://{h}/p", download,
             unknown.format("htps")),
            ("ftp", f"ftp://{h}/p", download, ONLY_HTTP),
            ("data", "data:text/html,<p>hi</p>", download, ONLY_HTTP),
            ("a Windows path", "C:\\saved\\page.html", download, ONLY_HTTP),
        ]
        for name, url, line, reason in cases:
            with self.subTest(name):
                outcome = self.save(url)
                self.assert_failed(outcome, [line.format(escaped(url)) + reason])
                self.assertEqual(self.server.paths(), [])
                self.assertEqual(os.listdir(self.target), [])

    def test_resource_of_another_scheme_is_skipped_in_the_programs_words(self):
        self.server.reset({"/p": Response(body=b'<img src="ftp://h/a.png">\n'
                                               b'<link rel="stylesheet" href="htp://h/s.css">\n'
                                               b'<script src="ws://h/s.js"></script>\n')})
        url = self.server.url("/p")
        self.assert_saved(
            self.save(url), url, self.result_name("/p"),
            missing("ftp://h/a.png") + b"\n" + missing("htp://h/s.css") + b"\n"
            + missing("ws://h/s.js") + b"</script>\n",
            images=[f"Skipping 'ftp://h/a.png': {ONLY_HTTP}"],
            css=["Skipping 'htp://h/s.css': unknown scheme 'htp': an address begins with "
                 "http:// or https://"],
            js=[f"Skipping 'ws://h/s.js': {ONLY_HTTP}"])
        self.assertEqual(self.server.paths(), ["/p"])

    def test_page_download_fails(self):
        h = self.host
        refused = f"http://127.0.0.1:{closed_port()}/p"
        cases = [
            ("connection refused", refused, REFUSED),
            ("reset before the response", f"http://{h}/reset", RESET),
            ("closed without a response", f"http://{h}/silent", "."),
            ("file address", "file:///etc/hostname", NOT_HTTP),
            ("redirect to a file address", f"http://{h}/to-file", NOT_HTTP),
        ]
        routes = {
            "/reset": Response(body=b"x", fault=Fault.RESET_BEFORE_RESPONSE),
            "/silent": Response(fault=Fault.STALL_BEFORE_RESPONSE, stall_seconds=0.5),
            "/to-file": Response.redirect("file:///etc/hostname"),
        }
        for name, url, pattern in cases:
            with self.subTest(name):
                self.server.reset(routes)
                outcome = self.save(url)
                self.assert_failed(outcome, [
                    PlatformText(f"Error trying to download '{url}': ", pattern)])
                self.assertEqual(os.listdir(self.target), [])

    def test_page_read_fails_and_keeps_the_earlier_result(self):
        body = b"<p>" + b"0123456789" * 2000 + b"</p>\n"
        faults = [
            ("body shorter than its Content-Length", Fault.SHORT_BODY),
            ("reset mid-body", Fault.RESET_MID_BODY),
            ("chunked body cut short", Fault.CHUNKED_CUT),
            ("gzip body that does not decode", Fault.BAD_GZIP),
        ]
        name = os.path.basename(self.result_name("/p"))
        for label, fault in faults:
            with self.subTest(label):
                self.server.reset({"/p": Response(body=body, fault=fault)})
                with open(os.path.join(self.target, name), "wb") as f:
                    f.write(b"saved earlier\n")
                outcome = self.save(self.server.url("/p"))
                self.assert_failed(outcome, [
                    PlatformText("Error trying to read the response data: ")])
                self.assert_folder(self.target, {name: b"saved earlier\n"})

    def test_missing_target_folder(self):
        # The file is opened before the script pass downloads anything: its
        # script is never asked for, and the error follows the pass's line.
        self.server.reset({
            "/p": Response(body=b'<p>page</p>\n<script src="s.js"></script>\n'),
            "/s.js": Response(body=b"var s;"),
        })
        url = self.server.url("/p")
        folder = os.path.join(self.target, "missing")
        result = self.result_name("/p", target=folder)
        outcome = self.save(url, target=folder)
        self.assert_failed(outcome, [
            f"Downloading '{url}' to '{shown(result)}'...",
            "Converting images.", "Converting CSS.", "Converting JavaScript.",
            PlatformText(f"Could not create the target file '{shown(result)}': ", NO_SUCH_FOLDER),
        ])
        self.assertEqual(os.listdir(self.target), [])
        self.assertEqual(self.server.paths(), ["/p"])

    def test_failed_write_keeps_the_earlier_result(self):
        page = b"<p>" + b"new page " * 200 + b"</p>\n"
        url = self.server.url("/p")
        result = self.result_name("/p")
        name = os.path.basename(result)
        old = b"saved earlier\n"

        def small_file_limit(on_signal):
            # Writes past 100 bytes fail with EFBIG, whether SIGXFSZ, which
            # they also raise, is ignored or left to end the process.
            def limit():
                signal.signal(signal.SIGXFSZ, on_signal)
                resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
            return limit

        def prepare_folder_in_the_way():
            os.remove(result)
            os.mkdir(result)
            with open(os.path.join(result, "keep"), "wb") as f:
                f.write(b"k")

        cases = [
            # name, set-up, run options, message, folder afterwards
            ("file size limit", None, {"preexec_fn": small_file_limit(signal.SIG_IGN)},
             "Could not write to the target file", {name: old}),
            ("file size limit, its signal left as it comes", None,
             {"preexec_fn": small_file_limit(signal.SIG_DFL)},
             "Could not write to the target file", {name: old}),
            # Found when the file is opened on POSIX; on Windows by the rename.
            ("result name taken by a folder", prepare_folder_in_the_way, {},
             "Could not write to the target file" if WRAPPER
             else "Could not create the target file", {name: None}),
        ]
        for label, prepare, options, message, after in cases:
            with self.subTest(label):
                if "preexec_fn" in options:
                    skip_posix_case(self, "file size limits (RLIMIT_FSIZE, SIGXFSZ)")
                self.server.reset({"/p": Response(body=page)})
                shutil.rmtree(self.target)
                os.mkdir(self.target)
                with open(result, "wb") as f:
                    f.write(old)
                if prepare:
                    prepare()
                outcome = self.save(url, **options)
                self.assert_failed(outcome, [
                    f"Downloading '{url}' to '{shown(result)}'...",
                    "Converting images.", "Converting CSS.", "Converting JavaScript.",
                    PlatformText(f"{message} '{shown(result)}': "),
                ])
                self.assert_folder(self.target, after)

    @unittest.skipIf(os.geteuid() == 0, "root may create files in a read-only folder")
    def test_read_only_target_folder_keeps_the_earlier_result(self):
        self.server.reset({"/p": Response(body=b"<p>page</p>\n")})
        url = self.server.url("/p")
        result = self.result_name("/p")
        with open(result, "wb") as f:
            f.write(b"saved earlier\n")
        os.chmod(self.target, 0o555)
        self.addCleanup(os.chmod, self.target, 0o755)
        outcome = self.save(url)
        self.assert_failed(outcome, [
            f"Downloading '{url}' to '{shown(result)}'...",
            "Converting images.", "Converting CSS.", "Converting JavaScript.",
            PlatformText(f"Could not create the target file '{shown(result)}': "),
        ])
        self.assert_folder(self.target, {os.path.basename(result): b"saved earlier\n"})

    def test_control_bytes_never_reach_a_console_line_or_a_name(self):
        h = self.host
        page = b"<p>page</p>\n"
        cases = [
            # name, path as typed, route requested, the name's decoded path
            ("escaped line feeds forging a line", "/x%0ADone.%20Wrote%2042%20bytes.%0A",
             None, "/x_Done. Wrote 42 bytes._"),
            ("escaped sequence setting the terminal title", "/%1B%5D0%3Bowned%07", None,
             "/_]0;owned_"),
            ("escaped sequence erasing a line", "/%0D%1B%5B2K", None, "/__[2K"),
            ("escaped NUL byte", "/a%00b", None, "/a_b"),
            ("typed control bytes", "/x\nDone. Wrote 1 bytes.\r\x1b\x07\x7f",
             "/x%0ADone.%20Wrote%201%20bytes.%0D%1B%07%7F", "/x_Done. Wrote 1 bytes.____"),
        ]
        for name, path, route, decoded in cases:
            with self.subTest(name):
                route = route or path
                self.server.reset({route: Response(body=page)})
                url = f"http://{h}{path}"
                target = self.new_target()
                result = self.result_name(decoded, target=target)
                outcome = self.save(url, target=target)
                self.assert_saved(outcome, escaped(url), result, page)
                self.assertEqual(self.server.paths(), [route])
                self.assertEqual(control_bytes(outcome.stdout), [])

                # A run that fails shows the same name: one line, nothing forged.
                missing_folder = os.path.join(target, "missing")
                outcome = self.save(url, target=missing_folder)
                result = self.result_name(decoded, target=missing_folder)
                self.assert_failed(outcome, [
                    f"Downloading '{escaped(url)}' to '{shown(result)}'...",
                    "Converting images.", "Converting CSS.", "Converting JavaScript.",
                    PlatformText(f"Could not create the target file '{shown(result)}': ",
                                 NO_SUCH_FOLDER),
                ])
                self.assertEqual(control_bytes(outcome.stdout), [])

    def test_target_folder_with_control_bytes_is_shown_escaped(self):
        self.server.reset({"/p": Response(body=b"<p>page</p>\n")})
        url = self.server.url("/p")
        folder = os.path.join(self.tmp, "gone\nDone. Wrote 42 bytes.\x1b]0;t\x07")
        printed = escaped(shown(self.result_name("/p", target=folder)))
        outcome = self.save(url, target=folder)
        self.assert_failed(outcome, [
            f"Downloading '{url}' to '{printed}'...",
            "Converting images.", "Converting CSS.", "Converting JavaScript.",
            PlatformText(f"Could not create the target file '{printed}': ",
                         WINDOWS_BAD_NAME if WRAPPER else NO_SUCH_FOLDER),
        ])
        self.assertEqual(control_bytes(outcome.stdout), [])

    def test_password_is_never_printed(self):
        h = self.host
        page = b'<img src="a.png">\n<img src="x.svg">\n'
        self.server.reset({"/p": Response(body=page), "/a.png": Response(body=PNG)})
        url = f"http://user:secret@{h}/p"
        shown = f"http://user:xxxxx@{h}/p"
        outcome = self.save(url)
        self.assert_saved(
            outcome, shown, self.result_name("/p"),
            data_img("", "image/png", PNG, "") + b"\n" + missing(f"http://{h}/x.svg") + b"\n",
            images=[f"Skipping 'http://{h}/x.svg': unknown file type"])
        basic = "Basic " + b64(b"user:secret")
        # The image is on the page's origin: its credentials go with it.
        self.assertEqual([r.header("Authorization") for r in self.server.requests],
                         [basic, basic])

        port = closed_port()
        cases = [
            ("download error", f"http://user:secret@127.0.0.1:{port}/",
             PlatformText(f"Error trying to download 'http://user:xxxxx@127.0.0.1:{port}/': ",
                          REFUSED)),
            ("parse error", f"http://user:secret@{h}/%zz",
             f"Error parsing 'http://user:xxxxx@{h}/%zz': '%' not followed by two hex "
             f"digits at position {len(f'http://user:xxxxx@{h}/') + 1}"),
        ]
        for name, url, line in cases:
            with self.subTest(name):
                outcome = self.save(url)
                self.assert_failed(outcome, [line])
                self.assertNotIn("secret", outcome.stdout)


class ResultNameTest(EndToEndTest):
    """Names that could not be saved, or that two pages shared, each get a file."""

    def test_long_paths_are_cut_to_fit(self):
        h = self.host
        title = "Очень_длинное_название_статьи_о_чём-то_очень_важном_"
        cyrillic = "/wiki/" + title * 5
        slug = "/news/2024/05/" + "-".join(["the-council-votes-on-the-new-budget"] * 7)[:250]
        cases = [
            # name, path as typed (percent-encoded as a browser copies it), decoded path
            ("a Cyrillic article name", urllib.parse.quote(cyrillic), cyrillic),
            ("a 250-character slug", slug, slug),
            ("a slug and its second page", slug + "/2", slug + "/2"),
        ]
        target = self.new_target()
        names = []
        for name, path, decoded in cases:
            with self.subTest(name):
                if name.startswith("a Cyrillic"):
                    skip_under_wine(self, "wine keeps its files on a Linux file system, "
                                          "which counts a name's bytes, and a Cyrillic "
                                          "name of 255 UTF-16 units has twice as many")
                page = f"<p>{name}</p>\n".encode()
                self.server.reset({path: Response(body=page)})
                url = f"http://{h}{path}"
                result = self.result_name(decoded, target=target)
                outcome = self.run_program(["-url", url, "-target", target])
                self.assert_outcome(outcome, 0, [
                    f"Downloading '{url}' to '{shown(result)}'...", "Converting images.",
                    "Converting CSS.", "Converting JavaScript.",
                    f"Done. Wrote {len(page)} bytes."])
                leaf = os.path.basename(result)
                names.append(leaf)
                # A character of up to four bytes that would not fit is left out whole.
                self.assertIn(name_length(leaf), range(LONGEST_NAME - 3, LONGEST_NAME + 1))
                self.assertRegex(leaf, r"~[0-9a-f]{12}\.htm$")
                self.assertEqual(self.server.paths(), [path])
                with open(result, "rb") as f:
                    self.assertEqual(f.read(), page)
        self.assertEqual(sorted(os.listdir(target)), sorted(names),
                         "the slug and its second page share a name")

    def test_paths_that_are_not_utf8_keep_their_own_names(self):
        h = self.host
        target = self.new_target()
        results = []
        for path, decoded in [("/caf%E9.html", "/caf\udce9.html"),
                              ("/caf%E8.html", "/caf\udce8.html"),
                              ("/caf%25E9.html", "/caf%E9.html")]:
            with self.subTest(path):
                page = f"<p>{path}</p>\n".encode()
                self.server.reset({path: Response(body=page)})
                url = f"http://{h}{path}"
                result = self.result_name(decoded, target=target)
                self.assert_outcome(self.save(url, target=target), 0, [
                    f"Downloading '{url}' to '{shown(result)}'...", "Converting images.",
                    "Converting CSS.", "Converting JavaScript.",
                    f"Done. Wrote {len(page)} bytes."])
                with open(result, "rb") as f:
                    self.assertEqual(f.read(), page)
                results.append(os.path.basename(result))
        if WRAPPER:
            self.assertEqual(results, [f"[{name_part(h)}] _caf%E9.html.htm",
                                       f"[{name_part(h)}] _caf%E8.html.htm",
                                       f"[{name_part(h)}] _caf%25E9.html.htm"])
        self.assertEqual(sorted(os.listdir(target)), sorted(results))

    def test_empty_target_is_the_current_folder(self):
        page = b"<p>here</p>\n"
        self.server.reset({"/p": Response(body=page)})
        url = self.server.url("/p")
        leaf = os.path.basename(self.result_name("/p"))
        outcome = self.run_program(["-url", url, "-target", ""], cwd=self.target)
        self.assert_outcome(outcome, 0, [
            f"Downloading '{url}' to '{leaf}'...", "Converting images.", "Converting CSS.",
            "Converting JavaScript.", f"Done. Wrote {len(page)} bytes."])
        self.assert_folder(self.target, {leaf: page})


@dataclasses.dataclass
class PageCase:
    """A page fragment, what the server holds, and the fragment that must be saved."""

    name: str
    page: bytes
    want: bytes | None = None  # None: saved as it is in the page
    routes: dict = dataclasses.field(default_factory=dict)
    images: list = dataclasses.field(default_factory=list)
    css: list = dataclasses.field(default_factory=list)
    js: list = dataclasses.field(default_factory=list)
    # Paths requested after the page; None where a retry may repeat one. The
    # downloads of one pass overlap, so they may reach the server in any order.
    requests: list = dataclasses.field(default_factory=list)


PAGE_HEAD = b"<!doctype html>\n<html><body>\n"
PAGE_TAIL = b"\n</body></html>\n"


class InliningTest(EndToEndTest):
    """Runs tables of pages served at /p/index.html through the whole program."""

    PAGE_PATH = "/p/index.html"

    def run_cases(self, cases):
        url = self.server.url(self.PAGE_PATH)
        for case in cases:
            with self.subTest(case.name):
                routes = dict(case.routes)
                routes[self.PAGE_PATH] = Response(body=PAGE_HEAD + case.page + PAGE_TAIL)
                self.server.reset(routes)
                target = self.new_target()
                outcome = self.save(url, target=target)
                want = case.page if case.want is None else case.want
                self.assert_saved(outcome, url, self.result_name(self.PAGE_PATH, target=target),
                                  PAGE_HEAD + want + PAGE_TAIL,
                                  images=case.images, css=case.css, js=case.js)
                paths = self.server.paths()
                self.assertEqual(paths[0], self.PAGE_PATH)
                if case.requests is not None:
                    self.assertEqual(sorted(paths[1:]), sorted(case.requests))


class ImageTest(InliningTest):

    def test_inlined_images(self):
        h = self.host
        png = Response(body=PNG, headers=[("Content-Type", "image/png")])
        cases = [
            PageCase(
                "each type, attributes kept around the new source",
                b'<img src="a.png">\n<img alt="x" src="b.jpg" width="1">\n'
                b'<img class="c" src="c.jpeg">\n<img src="d.gif" title="t">',
                data_img("", "image/png", PNG, "") + b"\n"
                + data_img('alt="x" ', "image/jpeg", JPG, ' width="1"') + b"\n"
                + data_img('class="c" ', "image/jpeg", JPG, "") + b"\n"
                + data_img("", "image/gif", GIF, ' title="t"'),
                routes={"/p/a.png": png, "/p/b.jpg": Response(body=JPG),
                        "/p/c.jpeg": Response(body=JPG), "/p/d.gif": Response(body=GIF)},
                requests=["/p/a.png", "/p/b.jpg", "/p/c.jpeg", "/p/d.gif"]),
            PageCase(
                "only a source: two spaces on each side",
                b'<img src="d.gif">',
                f'<img  src="data:image/gif;base64,{b64(GIF)}"  />'.encode(),
                routes={"/p/d.gif": Response(body=GIF)}, requests=["/p/d.gif"]),
            PageCase(
                "self-closing tags",
                b'<img src="a.png"/> <img src="a.png" />',
                data_img("", "image/png", PNG, "/") + b" "
                + data_img("", "image/png", PNG, " /"),
                routes={"/p/a.png": png}, requests=["/p/a.png", "/p/a.png"]),
            PageCase(
                "same image twice is fetched twice",
                b'<img src="a.png"><img src="a.png">',
                data_img("", "image/png", PNG, "") * 2,
                routes={"/p/a.png": png}, requests=["/p/a.png", "/p/a.png"]),
            PageCase(
                "byte 0xE9 in an attribute before the source",
                b'<img alt="caf\xe9" src="a.png">',
                b'<img alt="caf\xe9"  src="data:image/png;base64,' + b64(PNG).encode()
                + b'"  />',
                routes={"/p/a.png": png}, requests=["/p/a.png"]),
            PageCase(
                "data-src before the real source",
                b'<img data-src="lazy.png" src="real.png">',
                data_img("data-", "image/png", GIF, ' src="real.png"'),
                routes={"/p/lazy.png": Response(body=GIF)}, requests=["/p/lazy.png"]),
            PageCase(
                "a success status other than 200 is content",
                b'<img src="cached.png">',
                data_img("", "image/png", PNG, ""),
                routes={"/p/cached.png": Response(status=203, body=PNG)},
                requests=["/p/cached.png"]),
            PageCase(
                "gzip-encoded image decoded",
                b'<img src="a.png">', data_img("", "image/png", PNG, ""),
                routes={"/p/a.png": Response(body=PNG, gzip=True)}, requests=["/p/a.png"]),
            PageCase(
                "references resolved against the page address",
                b'<img src="/img/root.png">\n<img src="../up.png">\n'
                b'<img src="//' + h.encode() + b'/cdn/x.png">\n'
                b'<img src="HTTP://' + h.encode() + b'/abs.png">\n'
                b'<img src="sp ace.png">\n<img src="caf\xe9.png">',
                b"\n".join([data_img("", "image/png", PNG, "")] * 6),
                routes={p: png for p in ["/img/root.png", "/up.png", "/cdn/x.png", "/abs.png",
                                         "/p/sp%20ace.png", "/p/caf%E9.png"]},
                requests=["/img/root.png", "/up.png", "/cdn/x.png", "/abs.png",
                          "/p/sp%20ace.png", "/p/caf%E9.png"]),
        ]
        self.run_cases(cases)

    def test_images_left_out_or_untouched(self):
        h = self.host
        base = f"http://{h}/p/"
        unknown = "unknown file type"
        png_data = "data:image/png;base64," + b64(PNG)
        refused = f"http://127.0.0.1:{closed_port()}/a.png"
        cases = [
            PageCase(
                "no media type: no request, the resolved address in skip line and marker",
                b'<img src="x.svg">\n<img src="a.png?v=2">\n<img src="A.PNG">\n'
                b'<img src="a.png#top">\n<img src="../x.webp" alt="up">',
                b"\n".join(missing(a) for a in [
                    base + "x.svg", base + "a.png?v=2", base + "A.PNG", base + "a.png#top",
                    f"http://{h}/x.webp"]),
                images=[f"Skipping '{base}x.svg': {unknown}",
                        f"Skipping '{base}a.png?v=2': {unknown}",
                        f"Skipping '{base}A.PNG': {unknown}",
                        f"Skipping '{base}a.png#top': {unknown}",
                        f"Skipping 'http://{h}/x.webp': {unknown}"],
                requests=[]),
            PageCase(
                "data addresses stay as written",
                f'<img src="{png_data}">\n<img alt="d" src="DATA:image/gif;base64,R0lG">'
                .encode(),
                requests=[]),
            PageCase(
                "no match: quotes, case, line breaks, '>' before the source",
                b"<img src='a.png'> <img src=a.png> <IMG SRC=\"a.png\">\n"
                b"<img\nsrc=\"a.png\"> <img alt=\"x\"\nsrc=\"a.png\"> <img src=\"a.png\"\nalt=\"x\">\n"
                b"<img alt=\"a>b\" src=\"a.png\">",
                routes={"/p/a.png": Response(body=PNG)}, requests=[]),
            PageCase(
                "minified line: an element without a quoted source keeps its text",
                b'<img src=a.png> <b>text</b> <img src="b.svg">',
                b"<img src=a.png> <b>text</b> " + missing(base + "b.svg"),
                images=[f"Skipping '{base}b.svg': {unknown}"], requests=[]),
            PageCase(
                "failed downloads: skip line with the client's text, marker, run goes on",
                f'<img src="{refused}">\n<img src="cut.png">\n<img src="rst.gif">\n'
                '<img src="bad.jpg">\n<img src="chunk.png">\n<img src="ok.gif">'.encode(),
                b"\n".join([missing(refused), missing(base + "cut.png"),
                            missing(base + "rst.gif"), missing(base + "bad.jpg"),
                            missing(base + "chunk.png"), data_img("", "image/gif", GIF, "")]),
                routes={"/p/cut.png": Response(body=PNG, fault=Fault.SHORT_BODY),
                        "/p/rst.gif": Response(body=GIF * 200, fault=Fault.RESET_MID_BODY),
                        "/p/bad.jpg": Response(fault=Fault.BAD_GZIP),
                        "/p/chunk.png": Response(body=PNG, fault=Fault.CHUNKED_CUT),
                        "/p/ok.gif": Response(body=GIF)},
                images=[PlatformText(f"Skipping '{refused}': ", REFUSED),
                        PlatformText(f"Skipping '{base}cut.png': "),
                        PlatformText(f"Skipping '{base}rst.gif': ", RESET),
                        PlatformText(f"Skipping '{base}bad.jpg': "),
                        PlatformText(f"Skipping '{base}chunk.png': ")],
                requests=["/p/cut.png", "/p/rst.gif", "/p/bad.jpg", "/p/chunk.png",
                          "/p/ok.gif"]),
            PageCase(
                "reset before the response",
                b'<img src="rst.png">',
                missing(base + "rst.png"),
                routes={"/p/rst.png": Response(fault=Fault.RESET_BEFORE_RESPONSE)},
                images=[PlatformText(f"Skipping '{base}rst.png': ")],
                requests=None),
        ]
        self.run_cases(cases)

    def test_page_reached_through_redirects(self):
        """Relative references resolve against the address the page came from last."""
        other = FixtureServer({
            "/site/page.html": Response(body=b'<img src="b.gif"><img src="x.svg">'),
            "/site/b.gif": Response(body=GIF),
        }).start()
        self.addCleanup(other.stop)
        h = self.host
        cases = [
            ("/dir to /dir/", "/dir",
             {"/dir": Response.redirect("/dir/", status=301),
              "/dir/": Response(body=b'<img src="a.png"><img src="x.svg">'),
              "/dir/a.png": Response(body=PNG)},
             data_img("", "image/png", PNG, "") + missing(f"http://{h}/dir/x.svg"),
             f"http://{h}/dir/x.svg", ["/dir", "/dir/", "/dir/a.png"], []),
            ("to another server", "/away",
             {"/away": Response.redirect(other.url("/site/page.html"))},
             data_img("", "image/gif", GIF, "") + missing(other.url("/site/x.svg")),
             other.url("/site/x.svg"), ["/away"], ["/site/page.html", "/site/b.gif"]),
        ]
        for name, path, routes, content, skipped, here, there in cases:
            with self.subTest(name):
                self.server.reset(routes)
                other.reset(other.routes)
                url = self.server.url(path)
                target = self.new_target()
                outcome = self.save(url, target=target)
                self.assert_saved(outcome, url, self.result_name(path, target=target), content,
                                  images=[f"Skipping '{skipped}': unknown file type"])
                self.assertEqual(self.server.paths(), here)
                self.assertEqual(other.paths(), there)


class StylesheetAndScriptTest(InliningTest):

    def test_page_with_stylesheet_and_script(self):
        css = b"body { color: red }\n/* </style><b>x</b> </STYLE */\n"
        js = b"var s = '</SCRIPT>';\ndocument.write('</script>');\n"
        page = (b'<link rel="stylesheet" media="screen" href="site.css">\n'
                b'<img src="a.png">\n'
                b'<script type="text/javascript" defer src="app.js">/* old */</script>')
        self.server.reset({
            self.PAGE_PATH: Response(body=PAGE_HEAD + page + PAGE_TAIL),
            "/p/site.css": Response(body=css, headers=[("Content-Type", "text/css")]),
            "/p/app.js": Response(body=js),
            "/p/a.png": Response(body=PNG),
        })
        url = self.server.url(self.PAGE_PATH)
        want = (PAGE_HEAD
                + b"\n<style type='text/css'>body { color: red }\n"
                  b"/* <\\/style><b>x</b> <\\/STYLE */\n</style>\n\n"
                + data_img("", "image/png", PNG, "") + b"\n"
                + b"\n<script type='text/javascript'>var s = '<\\/SCRIPT>';\n"
                  b"document.write('<\\/script>');\n</script>\n/* old */</script>"
                + PAGE_TAIL)
        outcome = self.save(url)
        self.assert_saved(outcome, url, self.result_name(self.PAGE_PATH), want)
        self.assert_requested(self.PAGE_PATH, ["/p/a.png", "/p/site.css", "/p/app.js"])
        self.assertLessEqual(len(self.server.connections()), 4,
                             "the requests of one run should share connections")

    def test_stylesheets(self):
        a, b = b"a { }", b"b { }"
        routes = {"/p/a.css": Response(body=a), "/p/b.css": Response(body=b),
                  "/css/up.css": Response(body=b"up { }")}
        cases = [
            PageCase("rel before href, other attributes dropped",
                     b'<link rel="stylesheet" title="t" href="a.css" media="all">',
                     style(a), routes=routes, requests=["/p/a.css"]),
            PageCase("href before rel",
                     b'<link href="a.css" type="text/css" rel="stylesheet">',
                     style(a), routes=routes, requests=["/p/a.css"]),
            PageCase("two on one line, either order, one by one",
                     b'<link href="a.css" rel="stylesheet"><link rel="stylesheet" href="b.css">',
                     style(a) + style(b), routes=routes, requests=["/p/a.css", "/p/b.css"]),
            PageCase("icon link before a stylesheet link on one line",
                     b'<link rel="icon" href="i.ico"><link rel="stylesheet" href="a.css">',
                     b'<link rel="icon" href="i.ico">' + style(a),
                     routes=routes, requests=["/p/a.css"]),
            PageCase("href-first link followed by an anchor on one line",
                     b'<link href="a.css" rel="stylesheet"> <a href="other.html">x</a>',
                     style(a) + b' <a href="other.html">x</a>',
                     routes=routes, requests=["/p/a.css"]),
            PageCase("resolved against the page address",
                     b'<link rel="stylesheet" href="../css/up.css">',
                     style(b"up { }"), routes=routes, requests=["/css/up.css"]),
            PageCase("escaping at the start, middle and end, any case",
                     b'<link rel="stylesheet" href="esc.css">',
                     style(b"<\\/style>a<\\/STYLE b</scrip</script><\\/sTyLe"),
                     routes={"/p/esc.css": Response(body=b"</style>a</STYLE b</scrip"
                                                         b"</script></sTyLe")},
                     requests=["/p/esc.css"]),
            PageCase("not matched: other rel, quotes, case, tag over lines",
                     b"<link rel=\"alternate stylesheet\" href=\"a.css\">\n"
                     b"<link rel='stylesheet' href=\"a.css\">\n"
                     b"<link rel=\"stylesheet\" href='a.css'>\n"
                     b"<LINK rel=\"stylesheet\" href=\"a.css\">\n"
                     b"<link rel=\"stylesheet\"\nhref=\"a.css\">\n"
                     b"<link rel=\"preload\" href=\"a.css\">",
                     routes=routes, requests=[]),
            PageCase("data address left as written",
                     b'<link rel="stylesheet" href="data:text/css,a{}">', requests=[]),
            PageCase("a success status other than 200 is content",
                     b'<link rel="stylesheet" href="cached.css">',
                     style(b"/* 203 */"),
                     routes={"/p/cached.css": Response(status=203, body=b"/* 203 */")},
                     requests=["/p/cached.css"]),
        ]
        self.run_cases(cases)

    def test_scripts(self):
        routes = {"/p/a.js": Response(body=b"run();"), "/p/m.js": Response(body=b"mod();")}
        cases = [
            PageCase("opening tag replaced, other attributes dropped, remainder kept",
                     b'<script async type="text/javascript" src="a.js" defer>// x\n</script>',
                     script(b"run();") + b"// x\n</script>",
                     routes=routes, requests=["/p/a.js"]),
            PageCase("attributes over several lines",
                     b'<script type="module"\n  src="m.js"\n></script>',
                     script(b"mod();") + b"</script>", routes=routes, requests=["/p/m.js"]),
            PageCase("escaping at the start, middle and end, any case",
                     b'<script src="esc.js"></script>',
                     script(b"<\\/script>x<\\/SCRIPT </style><\\/ScRiPt") + b"</script>",
                     routes={"/p/esc.js": Response(body=b"</script>x</SCRIPT </style>"
                                                        b"</ScRiPt")},
                     requests=["/p/esc.js"]),
            PageCase("not matched: inline, single quotes, case, line break after the name",
                     b"<script>var a = 1;</script>\n<script src='a.js'></script>\n"
                     b"<SCRIPT src=\"a.js\"></SCRIPT>\n<script\nsrc=\"a.js\"></script>",
                     routes=routes, requests=[]),
            PageCase("data address left as written",
                     b'<script src="data:text/javascript,1"></script>', requests=[]),
            PageCase("a success status other than 200 is content",
                     b'<script src="cached.js"></script>',
                     script(b"// 203") + b"</script>",
                     routes={"/p/cached.js": Response(status=203, body=b"// 203")},
                     requests=["/p/cached.js"]),
            PageCase("script tag inside an inlined stylesheet is replaced too",
                     b'<link rel="stylesheet" href="s.css">',
                     style(b'/* \n<script type=\'text/javascript\'>run();</script>\n'
                           b'</script> */'),
                     routes={"/p/s.css": Response(body=b'/* <script src="a.js"></script> */'),
                             **routes},
                     requests=["/p/s.css", "/p/a.js"]),
        ]
        self.run_cases(cases)

    def test_failed_downloads_leave_markers_and_the_run_goes_on(self):
        h = self.host
        base = f"http://{h}/p/"
        refused = f"http://127.0.0.1:{closed_port()}/lib.js"
        page = (b'<img src="cut.gif">\n'
                b'<link rel="stylesheet" href="cut.css">\n'
                b'<link rel="stylesheet" href="ok.css">\n'
                b'<script src="' + refused.encode() + b'"></script>\n'
                b'<script src="rst.js"></script>\n'
                b'<script src="ok.js"></script>')
        want = (missing(base + "cut.gif") + b"\n"
                + missing(base + "cut.css") + b"\n" + style(b"ok") + b"\n"
                + missing(refused) + b"</script>\n"
                + missing(base + "rst.js") + b"</script>\n"
                + script(b"ok") + b"</script>")
        cases = [PageCase(
            "image, stylesheet and scripts",
            page, want,
            routes={"/p/cut.gif": Response(body=GIF, fault=Fault.SHORT_BODY),
                    "/p/cut.css": Response(body=b"a { }" * 100, fault=Fault.RESET_MID_BODY),
                    "/p/ok.css": Response(body=b"ok"),
                    "/p/rst.js": Response(fault=Fault.RESET_BEFORE_RESPONSE),
                    "/p/ok.js": Response(body=b"ok")},
            images=[PlatformText(f"Skipping '{base}cut.gif': ")],
            css=[PlatformText(f"Skipping '{base}cut.css': ", RESET)],
            js=[PlatformText(f"Skipping '{refused}': ", REFUSED),
                PlatformText(f"Skipping '{base}rst.js': ", RESET)],
            requests=None)]
        self.run_cases(cases)
        paths = self.server.paths()
        for path in ["/p/cut.gif", "/p/cut.css", "/p/ok.css", "/p/rst.js", "/p/ok.js"]:
            self.assertIn(path, paths)


class StalledServerTest(EndToEndTest):
    """A server that stops sending is given up after the client's stall limit."""

    def setUp(self):
        if not SHORT_LIMITS_BINARY:
            self.skipTest("no program built with short network limits")
        super().setUp()
        self.held = threading.Event()  # never set by a test: each stall runs into the limit
        self.addCleanup(self.held.set)

    def stalled(self, fault, body=b""):
        return Response(body=body, fault=fault, stall_seconds=15, release=self.held)

    def save_bounded(self, url):
        started = time.monotonic()
        outcome = self.save(url, binary=SHORT_LIMITS_BINARY)
        self.assertLess(time.monotonic() - started, SHORT_LIMIT_SECONDS + 8)
        return outcome

    def test_stalled_page(self):
        url = self.server.url("/p")
        cases = [
            ("nothing sent", Fault.STALL_BEFORE_RESPONSE,
             PlatformText(f"Error trying to download '{url}': ", r"(?i)timed out|too slow")),
            ("stops mid-body", Fault.STALL_MID_BODY,
             PlatformText("Error trying to read the response data: ", r"(?i)timed out|too slow")),
        ]
        for name, fault, line in cases:
            with self.subTest(name):
                self.server.reset({"/p": self.stalled(fault, b"<p>" + b"x" * 5000 + b"</p>")})
                outcome = self.save_bounded(url)
                self.assert_failed(outcome, [line])
                self.assertEqual(os.listdir(self.target), [])

    def test_stalled_resources_are_skipped_and_the_run_goes_on(self):
        h = self.host
        self.server.reset({
            "/p": Response(body=b'<img src="a.gif">\n<script src="s.js"></script>\n'
                                b'<img src="b.gif">'),
            "/a.gif": self.stalled(Fault.STALL_MID_BODY, GIF),
            "/s.js": self.stalled(Fault.STALL_BEFORE_RESPONSE),
            "/b.gif": Response(body=GIF),
        })
        url = self.server.url("/p")
        outcome = self.save_bounded(url)
        name = self.result_name("/p")
        self.assert_saved(
            outcome, url, name,
            missing(f"http://{h}/a.gif") + b"\n" + missing(f"http://{h}/s.js")
            + b"</script>\n" + data_img("", "image/gif", GIF, ""),
            images=[PlatformText(f"Skipping 'http://{h}/a.gif': ", r"(?i)timed out|too slow")],
            js=[PlatformText(f"Skipping 'http://{h}/s.js': ", r"(?i)timed out|too slow")])


    def test_a_stalled_resource_delays_only_its_own_turn(self):
        # The second image runs into the stall limit while the others end at
        # once: each skip line still comes at its match's turn.
        h = self.host
        page = (b'<img src="a.gif">\n<img src="stall.gif">\n<img src="rst.gif">\n'
                b'<img src="x.svg">\n<img src="b.gif">\n<script src="s.js"></script>')
        self.server.reset({
            "/p": Response(body=page),
            "/a.gif": Response(body=GIF),
            "/stall.gif": self.stalled(Fault.STALL_BEFORE_RESPONSE),
            "/rst.gif": Response(fault=Fault.RESET_BEFORE_RESPONSE),
            "/b.gif": Response(body=GIF),
            "/s.js": Response(body=b"s();"),
        })
        url = self.server.url("/p")
        outcome = self.save_bounded(url)
        gif = data_img("", "image/gif", GIF, "")
        self.assert_saved(
            outcome, url, self.result_name("/p"),
            gif + b"\n" + missing(f"http://{h}/stall.gif") + b"\n"
            + missing(f"http://{h}/rst.gif") + b"\n" + missing(f"http://{h}/x.svg") + b"\n"
            + gif + b"\n" + script(b"s();") + b"</script>",
            images=[PlatformText(f"Skipping 'http://{h}/stall.gif': ", r"(?i)timed out|too slow"),
                    PlatformText(f"Skipping 'http://{h}/rst.gif': ", r"."),
                    f"Skipping 'http://{h}/x.svg': unknown file type"])


class ConcurrencyTest(EndToEndTest):

    def test_downloads_of_a_pass_overlap(self):
        # Each image waits (a bounded while) for company: a client that asks
        # for one at a time never gives it any.
        count = 20
        page = b"".join(b'<img src="i%d.png">\n' % i for i in range(count))
        routes = {"/p": Response(body=page)}
        for i in range(count):
            routes[f"/i{i}.png"] = Response(body=PNG + bytes([i]), wait_for_open=2,
                                            stall_seconds=3)
        self.server.reset(routes)
        url = self.server.url("/p")
        want = b"".join(data_img("", "image/png", PNG + bytes([i]), "") + b"\n"
                        for i in range(count))
        self.assert_saved(self.save(url), url, self.result_name("/p"), want)
        self.assertGreater(self.server.most_open_requests, 1)
        self.assertEqual(sorted(self.server.paths()[1:]),
                         sorted(f"/i{i}.png" for i in range(count)))
        self.assertLessEqual(len(self.server.connections()), 6)

    def test_later_passes_download_while_the_first_waits(self):
        # Each waits (a bounded while) until all three are asked for, which
        # happens only if the later passes' downloads start before the image
        # pass ends.
        self.server.reset({
            "/p": Response(body=b'<img src="a.png">\n<link rel="stylesheet" href="s.css">\n'
                                b'<script src="j.js"></script>\n'),
            "/a.png": Response(body=PNG, wait_for_open=3, stall_seconds=5),
            "/s.css": Response(body=b"s{}", wait_for_open=3, stall_seconds=5),
            "/j.js": Response(body=b"j();", wait_for_open=3, stall_seconds=5),
        })
        url = self.server.url("/p")
        want = (data_img("", "image/png", PNG, "") + b"\n" + style(b"s{}") + b"\n"
                + script(b"j();") + b"</script>\n")
        self.assert_saved(self.save(url), url, self.result_name("/p"), want)
        self.assertEqual(self.server.most_open_requests, 3)
        self.assert_requested("/p", ["/a.png", "/s.css", "/j.js"])


def read_terminal_until(master, raw, wanted, seconds=10):
    """Adds to `raw` what the terminal at `master` shows until `wanted` is in it,
    or `seconds` have passed."""
    deadline = time.monotonic() + seconds
    while wanted not in raw and time.monotonic() < deadline:
        if select.select([master], [], [], 0.2)[0]:
            raw += os.read(master, 4096)


def read_terminal_rest(master, raw, proc, seconds):
    """Adds to `raw` what the terminal at `master` shows until its other end is
    gone, or `proc` has ended and nothing more comes, or `seconds` have passed."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not select.select([master], [], [], 0.2)[0]:
            if proc.poll() is not None:
                break
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other end is gone
            break
        if not chunk:
            break
        raw += chunk


def terminal_screen(raw):
    """The lines a terminal shows after `raw`: carriage returns, line feeds and
    erase-to-end-of-line applied; any other escape fails the test's comparison."""
    lines, line, column, i = [], bytearray(), 0, 0
    while i < len(raw):
        if raw.startswith(b"\x1b[K", i):
            del line[column:]
            i += 3
            continue
        byte = raw[i]
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            lines.append(bytes(line))
            line, column = bytearray(), 0
        elif column < len(line):
            line[column] = byte
            column += 1
        else:
            line.append(byte)
            column += 1
        i += 1
    if line:
        lines.append(bytes(line))
    return lines


class ProgressTest(EndToEndTest):

    def serve_held_image(self, stall_seconds):
        """Serves /p with one image whose body stops part-way for `stall_seconds`,
        or until the returned event is set."""
        held = threading.Event()
        self.server.reset({
            "/p": Response(body=b'<img src="slow.gif">\n'),
            "/slow.gif": Response(body=GIF, fault=Fault.STALL_MID_BODY,
                                  stall_seconds=stall_seconds, release=held),
        })
        return held

    def test_lines_go_out_while_a_download_is_still_running(self):
        held = self.serve_held_image(15)
        url = self.server.url("/p")
        name = self.result_name("/p")
        proc = subprocess.Popen(command(BINARY, ["-url", url, "-target", self.target]),
                                env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(stop_process, proc)
        self.addCleanup(held.set)  # runs first: lets the server finish before the stop
        early = read_until(proc.stdout, b"Converting images.\n", timeout=10)
        self.assertEqual(early.decode(), f"Downloading '{url}' to '{shown(name)}'...\n"
                                         "Converting images.\n",
                         "the lines printed so far did not arrive while the image was held")
        # Nothing but the temporary file is there yet.
        self.assertEqual([n for n in os.listdir(self.target) if not n.startswith(".pagepack-")],
                         [])
        held.set()
        rest, err = proc.communicate(timeout=RUN_TIMEOUT_SECONDS)
        content = data_img("", "image/gif", GIF, "") + b"\n"
        self.assert_saved(Outcome(proc.returncode, (early + rest).decode(), err.decode()),
                          url, name, content)

    def test_progress_line_on_a_terminal_only_while_a_pass_waits(self):
        skip_under_wine(self, "wine's console redraws each character with escape sequences "
                              "of its own, so the screen cannot be read back")
        import pty
        held = threading.Event()
        self.addCleanup(held.set)
        self.server.reset({
            "/p": Response(body=b'<img src="a.gif">\n<img src="slow.gif">\n'),
            "/a.gif": Response(body=GIF),
            "/slow.gif": Response(body=GIF * 50, fault=Fault.STALL_MID_BODY, stall_seconds=15,
                                  release=held),
        })
        url = self.server.url("/p")
        name = self.result_name("/p")
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        proc = subprocess.Popen(command(BINARY, ["-url", url, "-target", self.target]),
                                env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
        os.close(slave)
        self.addCleanup(stop_process, proc)
        raw = bytearray()
        read_terminal_until(master, raw, b"1 of 2 references")
        self.assertIn(b"Converting images: 1 of 2 references, ", bytes(raw),
                      "no progress line while the slow image was held")
        held.set()
        read_terminal_rest(master, raw, proc, RUN_TIMEOUT_SECONDS)
        self.assertEqual(proc.wait(timeout=RUN_TIMEOUT_SECONDS), 0)
        size = os.path.getsize(name)
        self.assertEqual(terminal_screen(bytes(raw)), [
            f"Downloading '{url}' to '{shown(name)}'...".encode(), b"Converting images.",
            b"Converting CSS.", b"Converting JavaScript.", f"Done. Wrote {size} bytes.".encode()])

    def test_progress_line_cut_to_a_narrow_terminal(self):
        skip_under_wine(self, "wine's console redraws each character with escape sequences "
                              "of its own, so the screen cannot be read back")
        import fcntl
        import pty
        import struct
        import termios
        columns = 30
        held = self.serve_held_image(15)
        self.addCleanup(held.set)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        proc = subprocess.Popen(
            command(BINARY, ["-url", self.server.url("/p"), "-target", self.target]),
            env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        self.addCleanup(stop_process, proc)
        drawn = b"\rConverting images: 0 of 1 ref\x1b[K"  # 29 columns: the last one left free
        raw = bytearray()
        read_terminal_until(master, raw, drawn)
        self.assertIn(drawn, bytes(raw), "no progress line cut to the terminal's width")
        held.set()
        self.assertEqual(proc.wait(timeout=RUN_TIMEOUT_SECONDS), 0)
        proc.stdout.close()

    def test_nothing_on_standard_error_when_it_is_not_a_terminal(self):
        held = self.serve_held_image(0.5)
        self.addCleanup(held.set)
        url = self.server.url("/p")
        outcome = self.save(url)
        self.assert_saved(outcome, url, self.result_name("/p"),
                          data_img("", "image/gif", GIF, "") + b"\n")
        self.assertEqual(outcome.stderr, "")


class SampleSiteTest(EndToEndTest):
    """The bundled sample site, served as ./save.sh serves it, saves whole."""

    def test_sample_site_is_saved_with_everything_inlined(self):
        if not os.path.isfile(os.path.join(EXAMPLES, "index.html")):
            self.skipTest("no sample site")
        server = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(TESTS), "scripts", "serve.py"),
             EXAMPLES],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(stop_process, server)
        first = read_until(server.stdout, b"\n", timeout=10)
        self.assertRegex(first, rb"^[0-9]+\n$")
        port = int(first)

        url = f"http://127.0.0.1:{port}/"
        name = self.result_name("/", host=f"127.0.0.1:{port}")
        outcome = self.save(url)
        with open(name, "rb") as f:
            content = f.read()
        self.assert_saved(outcome, url, name, content)
        self.assertNotRegex(content, rb'<img [^>\n]*src="(?![Dd][Aa][Tt][Aa]:)')
        self.assertNotRegex(content, rb'<link [^>\n]*rel="stylesheet"')
        self.assertNotRegex(content, rb'<script [^>]*src="')
        for folder, wrap in [("img", lambda b: b64(b).encode()),
                             ("css", lambda b: style(re.sub(rb"(?i)</(?=style)", rb"<\\/", b))),
                             ("js", lambda b: script(re.sub(rb"(?i)</(?=script)", rb"<\\/", b)))]:
            for entry in sorted(os.listdir(os.path.join(EXAMPLES, folder))):
                with self.subTest(f"{folder}/{entry}"):
                    with open(os.path.join(EXAMPLES, folder, entry), "rb") as f:
                        self.assertIn(wrap(f.read()), content)

        server.send_signal(signal.SIGTERM)
        out, err = server.communicate(timeout=10)
        self.assertEqual((server.returncode, out, err), (0, b"", b""))


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", required=True, help="the pagepack program to test")
    parser.add_argument("--wrapper",
                        help="the program is the Windows build, and every start of it "
                             "goes through this command (a script that runs it under wine)")
    parser.add_argument("--short-limits-binary",
                        help="the program built with network limits of seconds "
                             "(default: pagepack_short_limits beside --binary, if there)")
    args, rest = parser.parse_known_args()
    global BINARY, SHORT_LIMITS_BINARY, WRAPPER
    BINARY = os.path.abspath(args.binary)
    if args.wrapper:
        global RESET, RUN_TIMEOUT_SECONDS
        WRAPPER = [os.path.abspath(args.wrapper)]
        # A program under wine starts and runs several times slower.
        RUN_TIMEOUT_SECONDS = 90
        # Wine's sockets report a connection reset by the server as an orderly close.
        RESET = r"(?i)reset|recv|empty reply|transfer closed"
    _, extension = os.path.splitext(BINARY)
    short = args.short_limits_binary or os.path.join(os.path.dirname(BINARY),
                                                     "pagepack_short_limits" + extension)
    if os.access(short, os.X_OK):
        SHORT_LIMITS_BINARY = os.path.abspath(short)
    if not os.access(BINARY, os.X_OK):
        print(f"not an executable program: {BINARY}", file=sys.stderr)
        return 2
    if WRAPPER:
        # One start ahead of the tests brings up wine's service processes (and makes its
        # prefix on a first run), which the tests' time limits would otherwise pay for.
        subprocess.run(command(BINARY, ["-h"]), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=300)
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
