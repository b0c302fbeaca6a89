#!/usr/bin/env python3
"""End-to-end tests of the result file's replacement: the built pagepack binary
against the fixture server, with the harness of e2e_test.py (POSIX only).

    python3 tests/result_file_test.py --binary build/pagepack [unittest options]

Covered here: a re-saved result keeps the permissions (and, for root, the owner
and group) of the file it replaces, a new one gets 0666 under the umask; a folder
at the result's name is refused when the file is opened, before any reference is
downloaded.
"""

import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test as e2e  # noqa: E402
from e2e_test import EndToEndTest, script  # noqa: E402
from fixture_server import Response  # noqa: E402

PAGE = b'<p>page</p>\n<script src="s.js"></script>\n'
SCRIPT = b"var s;"
SAVED = b"<p>page</p>\n" + script(SCRIPT) + b"</script>\n"


def with_umask(mask):
    def set_mask():
        os.umask(mask)
    return set_mask


class ResultFileTest(EndToEndTest):
    def setUp(self):
        super().setUp()
        self.server.reset({"/p": Response(body=PAGE), "/s.js": Response(body=SCRIPT)})
        self.url = self.server.url("/p")
        self.result = self.result_name("/p")

    def assert_done(self, outcome):
        self.assert_outcome(outcome, 0, [
            f"Downloading '{self.url}' to '{self.result}'...", "Converting images.",
            "Converting CSS.", "Converting JavaScript.", f"Done. Wrote {len(SAVED)} bytes."])

    def test_new_result_gets_the_umask_permissions(self):
        for mask, mode in [(0o022, 0o644), (0o077, 0o600), (0o002, 0o664)]:
            with self.subTest(umask=oct(mask)):
                if os.path.exists(self.result):
                    os.remove(self.result)
                self.assert_done(self.save(self.url, preexec_fn=with_umask(mask)))
                self.assertEqual(stat.S_IMODE(os.stat(self.result).st_mode), mode)

    def test_resaved_result_keeps_its_permissions(self):
        # Under a umask that would give 0644 to a new file.
        for mode in [0o600, 0o640, 0o604, 0o666]:
            with self.subTest(mode=oct(mode)):
                with open(self.result, "wb") as f:
                    f.write(b"saved earlier\n")
                os.chmod(self.result, mode)
                self.assert_done(self.save(self.url, preexec_fn=with_umask(0o022)))
                self.assert_folder(self.target, {os.path.basename(self.result): SAVED})
                self.assertEqual(stat.S_IMODE(os.stat(self.result).st_mode), mode)

    def test_resaved_result_keeps_its_owner_and_group_for_root(self):
        if os.geteuid() != 0:
            self.skipTest("only root may give a file to another user")
        with open(self.result, "wb") as f:
            f.write(b"saved earlier\n")
        os.chown(self.result, 1234, 5678)
        os.chmod(self.result, 0o640)
        self.assert_done(self.save(self.url))
        about = os.stat(self.result)
        self.assertEqual((about.st_uid, about.st_gid, stat.S_IMODE(about.st_mode)),
                         (1234, 5678, 0o640))

    def test_folder_at_the_result_name_is_refused_before_any_reference(self):
        # The page is asked for, as with any target that cannot be made; its
        # script never is, and the folder stays as it was.
        os.mkdir(self.result)
        with open(os.path.join(self.result, "keep"), "wb") as f:
            f.write(b"kept")
        outcome = self.save(self.url)
        self.assert_failed(outcome, [
            f"Downloading '{self.url}' to '{self.result}'...",
            "Converting images.", "Converting CSS.", "Converting JavaScript.",
            f"Could not create the target file '{self.result}': Is a directory",
        ])
        self.assertEqual(self.server.paths(), ["/p"])
        self.assert_folder(self.target, {os.path.basename(self.result): None})
        with open(os.path.join(self.result, "keep"), "rb") as f:
            self.assertEqual(f.read(), b"kept")


if __name__ == "__main__":
    sys.exit(e2e.main())
