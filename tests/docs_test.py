#!/usr/bin/env python3
"""The manual page and the README, read as a user reads them.

    python3 tests/docs_test.py [unittest options]

The manual page must render without a warning from man, and its EXIT STATUS
section must say what the README's exit-status table says, status for status
and word for word, so that the two cannot drift apart.
"""

import os
import re
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MANUAL = os.path.join(ROOT, "docs", "pagepack.1")
README = os.path.join(ROOT, "README.md")


def plain(text):
    """`text` with its whitespace runs made one space."""
    return " ".join(text.split())


def readme_exit_statuses():
    """Status -> text, from the table under the README's "Exit statuses" heading."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^#+ Exit statuses\n(.*?)(?=^#)", text, re.M | re.S)
    assert section, "the README has no Exit statuses section"
    statuses = {}
    for status, meaning in re.findall(r"^\| (\d+) \| (.*) \|$", section.group(1), re.M):
        meaning = re.sub(r"\[([^]]*)\]\([^)]*\)", r"\1", meaning)  # links: their text
        statuses[status] = plain(meaning.replace("`", ""))
    return statuses


def manual_exit_statuses():
    """Status -> text, from the tagged paragraphs of the manual's EXIT STATUS."""
    with open(MANUAL, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index(".SH EXIT STATUS")
    statuses, status, words = {}, None, []
    for line in lines[start + 1:] + [".SH"]:
        if line.startswith((".TP", ".PP", ".SH")):
            if status is not None:
                statuses[status] = plain(" ".join(words))
            status, words = None, []
            if line.startswith((".PP", ".SH")) and statuses:
                break
        elif status is None and re.fullmatch(r"\.B \d+", line):
            status = line.split()[1]
        elif status is not None:
            line = re.sub(r"^\.[BI]R? ", "", line).replace('"', "")
            line = re.sub(r"\\f[BIRP]", "", line)
            words.append(line.replace("\\-", "-").replace("\\(aq", "'"))
    return statuses


class ManualTest(unittest.TestCase):

    def test_renders_without_warnings(self):
        env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", LC_ALL="C.UTF-8")
        proc = subprocess.run(["man", "--warnings", "-l", MANUAL], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(proc.stderr.decode(), "")
        self.assertEqual(proc.returncode, 0)
        self.assertIn("EXIT STATUS", proc.stdout.decode())

    def test_exit_statuses_are_those_of_the_readme(self):
        readme = readme_exit_statuses()
        self.assertEqual(sorted(readme), ["0", "1", "2"])
        self.assertEqual(manual_exit_statuses(), readme)


if __name__ == "__main__":
    unittest.main()
