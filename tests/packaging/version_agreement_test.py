#!/usr/bin/env python3
"""The version the project() call names is the one the built server shows:
its --version, its page footer. (The plug-in's identity is checked against
the same project version by the host tests.)

    version_agreement_test.py <checkout> <solvane-preset-server>
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from presetserver import PresetServer, project_version  # noqa: E402

CHECKOUT = SERVER = None


class VersionAgreementTest(unittest.TestCase):
    def setUp(self):
        self.version = project_version(CHECKOUT)

    def test_server_version_option(self):
        out = subprocess.run([SERVER, "--version"], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, f"solvane-preset-server {self.version}\n")
        usage = subprocess.run([SERVER, "--help"], capture_output=True, text=True, timeout=30).stdout
        self.assertIn("--version", usage)

    def test_page_footer_names_the_version(self):
        footer = f"<footer>SolvaneKV preset server {self.version}</footer>"
        with tempfile.TemporaryDirectory() as state:
            with PresetServer(SERVER, ["--storage", "sqlite://presets.db"], cwd=state) as server:
                status, page = server.get("/")
                self.assertEqual(status, 200)
                text = page.decode()
                self.assertIn(footer, text)
                self.assertTrue(text.rstrip().endswith("</html>"), text[-200:])
                self.assertEqual(server.stop(), 0, "".join(server.log))


if __name__ == "__main__":
    CHECKOUT, SERVER = sys.argv[1], os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
