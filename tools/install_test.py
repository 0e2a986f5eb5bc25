#!/usr/bin/python3
"""The system install of a build (`cmake --install <build> --prefix <folder>`): what it puts where,
that the desktop's tools accept it, that the installed window leaves updates to the system, and
that removing what install_manifest.txt lists leaves no file behind.

    install_test.py <build folder>
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

BUILD = None

EXPECTED = [
    "bin/kestrix",
    "bin/kestrix-app",
    "bin/kestrix-foreign",
    "bin/kestrix.packaged",
    "share/applications/kestrix-app.desktop",
    "share/icons/hicolor/scalable/apps/kestrix.svg",
    "share/icons/hicolor/scalable/mimetypes/application-x-kstx.svg",
    "share/mime/packages/kestrix-app.xml",
]
# The manual page is made by help2man when the build found it (tools/setup installs it).
if shutil.which("help2man"):
    EXPECTED = sorted(EXPECTED + ["share/man/man1/kestrix.1"])


def files_under(folder: pathlib.Path):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if not p.is_dir())


class SystemInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="install-test-", dir=BUILD))
        cls.prefix = cls.scratch / "prefix"
        done = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(cls.prefix)], capture_output=True,
                              text=True, check=False)
        assert done.returncode == 0, done.stdout + done.stderr
        cls.manifest = (BUILD / "install_manifest.txt").read_text().split("\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_the_manifest_lists_every_installed_file(self):
        listed = sorted(str(pathlib.Path(line).relative_to(self.prefix)) for line in self.manifest if line)
        self.assertEqual(listed, EXPECTED)
        self.assertEqual(files_under(self.prefix), EXPECTED)
        for program in ("kestrix", "kestrix-app", "kestrix-foreign"):
            self.assertTrue(os.access(self.prefix / "bin" / program, os.X_OK), program)

    def test_the_desktop_files_are_valid_and_start_the_installed_program(self):
        entry = self.prefix / "share/applications/kestrix-app.desktop"
        validated = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True, check=False)
        self.assertEqual((validated.returncode, validated.stdout), (0, ""), validated.stdout + validated.stderr)
        text = entry.read_text()
        self.assertIn(f'\nExec="{self.prefix}/bin/kestrix-app" %F\n', text)
        # The per-user integration's mark would let a user's run rewrite or remove it.
        self.assertNotIn("integration file", text)
        package = self.prefix / "share/mime/packages/kestrix-app.xml"
        root = ET.parse(package).getroot()
        types = [t.get("type") for t in root]
        self.assertEqual(types, ["application/x-kstx"])
        self.assertNotIn("integration file", package.read_text())
        # The shared MIME database takes the type (built in a copy, leaving the install alone).
        copy = self.scratch / "mime-check"
        shutil.copytree(self.prefix / "share/mime", copy / "mime")
        built = subprocess.run(["update-mime-database", str(copy / "mime")], capture_output=True, text=True,
                               check=False)
        self.assertEqual(built.returncode, 0, built.stderr)
        self.assertIn("application/x-kstx", (copy / "mime" / "types").read_text())

    def test_the_entry_and_the_type_name_icons_that_are_installed_and_drawn(self):
        text = (self.prefix / "share/applications/kestrix-app.desktop").read_text()
        self.assertIn("\nIcon=kestrix\n", text)
        root = ET.parse(self.prefix / "share/mime/packages/kestrix-app.xml").getroot()
        ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
        self.assertEqual([i.get("name") for i in root.iter(ns + "icon")], ["application-x-kstx"])
        for icon in ("apps/kestrix.svg", "mimetypes/application-x-kstx.svg"):
            drawing = (self.prefix / "share/icons/hicolor/scalable" / icon).read_text()
            # The bare mark's "currentColor" would draw black in a file manager.
            self.assertNotIn("currentColor", drawing)
            self.assertNotIn("integration file", drawing)
            ET.fromstring(drawing)

    def test_the_installed_window_logs_that_it_does_not_check_for_updates(self):
        home = self.scratch / "home"
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"), "XDG_STATE_HOME": str(home / "state"),
                    "XDG_DATA_HOME": str(home / "data"), "XDG_CACHE_HOME": str(home / "cache"),
                    "XDG_RUNTIME_DIR": str(home / "run"), "QT_QPA_PLATFORM": "offscreen", "LANGUAGE": "en",
                    "LANG": "en_US.UTF-8", "ASAN_OPTIONS": "detect_leaks=0"})
        (home / "run").mkdir(parents=True)
        (home / "run").chmod(0o700)
        app = subprocess.Popen([str(self.prefix / "bin/kestrix-app")], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        found = []
        try:
            deadline = time.monotonic() + 90
            while time.monotonic() < deadline and not found and app.poll() is None:
                found = [p for p in home.rglob("*") if p.is_file() and b'"update.packaged"' in p.read_bytes()]
                time.sleep(0.1)
        finally:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(timeout=30)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        self.assertTrue(found, "no log says that the installed window does not check for updates")
        records = found[0].read_text()
        self.assertIn("does not check for updates", records)
        self.assertNotIn('"update.check"', records)

    def test_removing_the_listed_files_leaves_none_behind(self):
        copy = self.scratch / "removal"
        shutil.copytree(self.prefix, copy, symlinks=True)
        listed = [str(copy / pathlib.Path(line).relative_to(self.prefix)) for line in self.manifest if line]
        subprocess.run(["xargs", "rm"], input="\n".join(listed) + "\n", text=True, check=True)
        self.assertEqual(files_under(copy), [])


if __name__ == "__main__":
    BUILD = pathlib.Path(sys.argv[1]).resolve()
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
