#!/usr/bin/env python3
"""The Windows release zip: what it holds, and that its program works.

    python3 tests/windows_zip_test.py --zip build-windows/pagepack-VERSION-windows-x86_64.zip
        --version VERSION --wrapper build-windows/wine.sh --windres WINDRES
        --linux-binary build/pagepack

The zip must hold exactly the program and its four text files. The program
unpacked from it must carry the version resource of VERSION, and save the
sample site (examples/, served on 127.0.0.1) under wine into the same bytes
as the Linux build saves it. Without the Linux build the test is skipped
(status 77): it is built by ./test.sh's earlier stage, or by scripts/build.sh.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARGS = None
RUN_TIMEOUT_SECONDS = 120
FILES = {"pagepack.exe", "README.txt", "CHANGELOG.txt", "LICENSE.txt",
         "THIRD-PARTY-NOTICES.txt"}


class SampleSite:
    """scripts/serve.py serving examples/ on a free port of 127.0.0.1."""

    def __enter__(self):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "scripts", "serve.py"),
             os.path.join(ROOT, "examples")],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().strip()
        if not line.isdigit():
            self.proc.kill()
            raise RuntimeError(f"the sample site's server did not start: {line!r}")
        self.url = f"http://127.0.0.1:{line}/"
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.communicate(timeout=10)


def saved_page(command, target):
    """Runs one save into the empty folder `target`; the bytes of the one file it wrote."""
    proc = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=RUN_TIMEOUT_SECONDS)
    if proc.returncode != 0:
        raise AssertionError(f"{command} ended with status {proc.returncode}: "
                             f"{proc.stdout!r} {proc.stderr!r}")
    names = os.listdir(target)
    if len(names) != 1 or not names[0].endswith(".htm"):
        raise AssertionError(f"{command} left {names} in the target folder")
    with open(os.path.join(target, names[0]), "rb") as f:
        return f.read()


class WindowsZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="pagepack-zip-")
        cls.unpacked = os.path.join(cls.work.name, "unpacked")
        with zipfile.ZipFile(ARGS.zip) as archive:
            cls.names = archive.namelist()
            archive.extractall(cls.unpacked)
        cls.program = os.path.join(cls.unpacked, "pagepack.exe")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_holds_the_program_and_its_text_files(self):
        self.assertEqual(sorted(self.names), sorted(FILES))
        for name in FILES - {"pagepack.exe"}:
            with open(os.path.join(self.unpacked, name), "rb") as f:
                text = f.read()
            self.assertTrue(text.strip(), f"{name} is empty")
            # Notepad of older Windows shows a file of bare line feeds as one line.
            self.assertNotRegex(text, rb"(?<!\r)\n", f"{name} has a line without CRLF")

    def test_program_carries_the_version_resource(self):
        resource = subprocess.run(
            [ARGS.windres, "-i", self.program, "-O", "rc"], stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=60, check=True).stdout
        strings = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', resource))
        self.assertEqual(strings.get("ProductName"), "pagepack")
        self.assertEqual(strings.get("FileVersion"), ARGS.version)
        self.assertEqual(strings.get("ProductVersion"), ARGS.version)
        self.assertTrue(strings.get("FileDescription"))
        numbers = ", ".join((ARGS.version.split(".") + ["0"] * 4)[:4])
        self.assertIn(f"FILEVERSION {numbers}\n", resource)

    def test_saves_the_sample_site_as_the_linux_build_does(self):
        linux_target = os.path.join(self.work.name, "linux")
        windows_target = os.path.join(self.work.name, "windows")
        os.mkdir(linux_target)
        os.mkdir(windows_target)
        with SampleSite() as site:
            expected = saved_page([ARGS.linux_binary, "-url", site.url,
                                   "-target", linux_target], linux_target)
            got = saved_page([ARGS.wrapper, self.program, "-url", site.url,
                              "-target", "Z:" + windows_target.replace("/", "\\")],
                             windows_target)
        self.assertIn(b'src="data:image/png;base64,', expected)
        self.assertTrue(got == expected,
                        f"pagepack.exe saved {len(got)} bytes, the Linux build "
                        f"{len(expected)} bytes, and they differ")


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--wrapper", required=True,
                        help="the script that runs a Windows program under wine")
    parser.add_argument("--windres", required=True,
                        help="the cross toolchain's windres, which reads resources back")
    parser.add_argument("--linux-binary", required=True)
    global ARGS
    ARGS, rest = parser.parse_known_args()
    ARGS.linux_binary = os.path.abspath(ARGS.linux_binary)
    if not os.access(ARGS.linux_binary, os.X_OK):
        print(f"skipped: no Linux build at {ARGS.linux_binary} to compare with "
              "(scripts/build.sh makes it)", file=sys.stderr)
        return 77
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
