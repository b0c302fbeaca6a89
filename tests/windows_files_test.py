#!/usr/bin/env python3
"""End-to-end tests of the result file on Windows, run under wine beside small
Windows programs of the build: one holds the earlier result open as an editor
or a virus scanner does (pagepack_hold_open.exe), one ends the run from
outside with TerminateProcess, as the Task Manager's End task and taskkill /f
do (pagepack_end_task.exe).

    python3 tests/windows_files_test.py --binary build-windows/pagepack.exe \\
        --wrapper build-windows/wine.sh [unittest options]

The helpers are found beside --binary.
"""

import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test as e2e  # noqa: E402
from e2e_test import EndToEndTest, shown, stop_process  # noqa: E402
from fixture_server import Fault, Response  # noqa: E402

IN_USE = "The file is in use by another program: close it and run again"


def let_go(holder):
    """Tells the holder to let go, if it has not, and waits for it to end."""
    if not holder.stdin.closed:
        holder.stdin.close()
    holder.wait(timeout=e2e.RUN_TIMEOUT_SECONDS)
    holder.stdout.close()


def helper(name):
    return os.path.join(os.path.dirname(e2e.BINARY), name)


class FileInUseTest(EndToEndTest):
    """The earlier result open in another program: the replace is tried again
    for a while, then refused in words a Windows user reads; the earlier file
    stays as it was and no temporary file is left."""

    PAGE = b"<p>new</p>\n"
    EARLIER = b"saved earlier\n"

    def setUp(self):
        super().setUp()
        self.server.reset({"/p": Response(body=self.PAGE)})
        self.url = self.server.url("/p")
        self.result = self.result_name("/p")
        with open(self.result, "wb") as f:
            f.write(self.EARLIER)

    def hold(self, let_go_ms=0):
        """Starts the helper that holds the earlier result open until told."""
        proc = subprocess.Popen(
            e2e.command(helper("pagepack_hold_open.exe"),
                        [e2e.windows_path(self.result), str(let_go_ms)]),
            env=self.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.addCleanup(let_go, proc)
        held = e2e.read_until(proc.stdout, b"held\n", e2e.RUN_TIMEOUT_SECONDS)
        self.assertEqual(held, b"held\n")
        return proc

    def start(self):
        proc = subprocess.Popen(
            e2e.command(e2e.BINARY, ["-url", self.url, "-target", self.target]),
            env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.addCleanup(stop_process, proc)
        return proc

    def test_held_open_throughout_the_replace_is_refused(self):
        holder = self.hold()
        outcome = self.save(self.url)
        self.assert_failed(outcome, [
            f"Downloading '{self.url}' to '{shown(self.result)}'...",
            "Converting images.", "Converting CSS.", "Converting JavaScript.",
            f"Could not write to the target file '{shown(self.result)}': {IN_USE}",
        ])
        self.assert_folder(self.target, {os.path.basename(self.result): self.EARLIER})
        holder.stdin.close()
        self.assertEqual(holder.wait(timeout=e2e.RUN_TIMEOUT_SECONDS), 0)

    def test_let_go_while_the_replace_is_tried_again(self):
        # The holder lets go 300 ms after the last pass has begun, which for a
        # page with nothing to inline is after the first try of the replace.
        holder = self.hold(let_go_ms=300)
        proc = self.start()
        last_pass = b"Converting JavaScript.\n"
        early = e2e.read_until(proc.stdout, last_pass, e2e.RUN_TIMEOUT_SECONDS)
        self.assertTrue(early.endswith(last_pass), early)
        holder.stdin.write(b"\n")
        holder.stdin.flush()
        out, err = proc.communicate(timeout=e2e.RUN_TIMEOUT_SECONDS)
        self.assertEqual((early + out).decode().splitlines()[-1],
                         f"Done. Wrote {len(self.PAGE)} bytes.")
        self.assertEqual(err, b"")
        self.assertEqual(proc.returncode, 0)
        self.assert_folder(self.target, {os.path.basename(self.result): self.PAGE})
        self.assertEqual(holder.wait(timeout=e2e.RUN_TIMEOUT_SECONDS), 0)


class EndTaskTest(EndToEndTest):
    """A run ended from outside, which no handler sees, leaves nothing in the
    target folder: the temporary file is marked for deletion on its handle."""

    def test_end_task_leaves_nothing_in_the_target_folder(self):
        held = threading.Event()
        self.addCleanup(held.set)
        js = b"var x = 1;\n" * 1000
        page = b'<p>page</p>\n<script src="s.js"></script>\n'
        # The script stops half-way until the run has been ended.
        self.server.reset({
            "/p": Response(body=page),
            "/s.js": Response(body=js, fault=Fault.STALL_MID_BODY, stall_seconds=60,
                              release=held),
        })
        url = self.server.url("/p")
        result = self.result_name("/p")
        name = os.path.basename(result)
        cases = [
            # name, the line after which the run is ended, the earlier result
            ("once the page is in", f"Downloading '{url}' to '{shown(result)}'...", None),
            ("while the last pass waits", "Converting JavaScript.", None),
            ("while the last pass waits, over an earlier result",
             "Converting JavaScript.", b"saved earlier\n"),
        ]
        for label, line, earlier in cases:
            with self.subTest(label):
                for entry in os.listdir(self.target):
                    os.remove(os.path.join(self.target, entry))
                if earlier is not None:
                    with open(os.path.join(self.target, name), "wb") as f:
                        f.write(earlier)
                proc = subprocess.run(
                    e2e.command(helper("pagepack_end_task.exe"),
                                [line, e2e.BINARY, "-url", url, "-target", self.target]),
                    env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                    timeout=e2e.RUN_TIMEOUT_SECONDS)
                # Ended by the helper, before the run could end.
                self.assertEqual(proc.returncode, 0, proc.stdout)
                self.assertNotIn(b"Done.", proc.stdout)
                self.assert_folder(self.target, {} if earlier is None else {name: earlier})


if __name__ == "__main__":
    sys.exit(e2e.main())
