#!/usr/bin/python3
"""The release-signing tool on stand-in programs: what it refuses, and what it publishes as the
update check, the download's verification and the portable install read it (checked with
openssl, unzip and the JSON the programs parse)."""

import base64
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

TOOL = pathlib.Path(__file__).resolve().parent / "release"
TABLE_KEY = "ar8vXVOa4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM="


def new_key(folder: pathlib.Path, name: str, algorithm: str = "ed25519") -> pathlib.Path:
    path = folder / name
    subprocess.run(["openssl", "genpkey", "-algorithm", algorithm, "-out", str(path)], check=True,
                   capture_output=True)
    return path


def public_of(key: pathlib.Path) -> str:
    der = subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return base64.b64encode(der[-32:]).decode()


class ReleaseTool(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.scratch.name)
        self.programs = self.dir / "bin"
        self.programs.mkdir()
        self.set_version("1.4.0")
        self.key = new_key(self.dir, "release.pem")
        self.out = self.dir / "site"

    def tearDown(self):
        self.scratch.cleanup()

    def set_version(self, version):
        for name in ("kestrix", "kestrix-foreign", "kestrix-app"):
            program = self.programs / name
            program.write_text(f'#!/bin/sh\necho "kestrix {version}"\n')
            program.chmod(0o755)

    def release(self, *args, key_env=None, public_key=None):
        env = {k: v for k, v in os.environ.items() if k != "KESTRIX_SIGN_KEY"}
        if key_env is not None:
            env["KESTRIX_SIGN_KEY"] = str(key_env)
        command = [sys.executable, str(TOOL), "--programs", str(self.programs), "--out", str(self.out)]
        if public_key is not None:
            command += ["--public-key", public_key]
        return subprocess.run(command + list(args), env=env, capture_output=True, text=True, check=False)

    def test_refusals_write_nothing(self):
        other = new_key(self.dir, "other.pem")
        rsa = new_key(self.dir, "rsa.pem", "rsa")
        rows = [
            ("no variable", None, public_of(self.key), "KESTRIX_SIGN_KEY is not set"),
            ("a missing file", self.dir / "nowhere.pem", public_of(self.key), "not a readable file"),
            ("not an Ed25519 key", rsa, public_of(self.key), "not an Ed25519 secret key"),
            ("another key than the programs'", other, public_of(self.key), "does not match"),
            ("the table's key by default", self.key, None, TABLE_KEY),
        ]
        for name, key, public_key, message in rows:
            with self.subTest(name):
                done = self.release(key_env=key, public_key=public_key)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(self.out.exists())

    def test_programs_that_do_not_tell_their_version_are_refused(self):
        (self.programs / "kestrix").write_text("#!/bin/sh\nexit 3\n")
        done = self.release(key_env=self.key, public_key=public_of(self.key))
        self.assertEqual(done.returncode, 1)
        self.assertIn("did not tell its version", done.stderr)

    def test_the_release_unpacks_verifies_and_is_listed(self):
        done = self.release(key_env=self.key, public_key=public_of(self.key))
        self.assertEqual(done.returncode, 0, done.stderr)
        name = "kestrix-1.4.0-linux-x86_64"
        zip_path = self.out / (name + ".zip")

        # As the portable install unpacks it: one top folder, the programs executable.
        unpacked = self.dir / "unpacked"
        subprocess.run(["/usr/bin/unzip", "-q", str(zip_path), "-d", str(unpacked)], check=True)
        self.assertEqual([p.name for p in unpacked.iterdir()], [name])
        top = unpacked / name
        self.assertEqual(sorted(p.name for p in top.iterdir()),
                         ["README.md", "kestrix", "kestrix-app", "kestrix-foreign", "kestrix.portable"])
        for program in ("kestrix", "kestrix-app", "kestrix-foreign"):
            self.assertTrue(os.access(top / program, os.X_OK), program)
            self.assertEqual((top / program).read_bytes(), (self.programs / program).read_bytes())
        self.assertEqual((top / "kestrix.portable").read_bytes(), b"")

        # The signature file verifies with openssl and the public key.
        signature = (self.out / (name + ".zip.sig")).read_text().strip()
        (self.dir / "sig.bin").write_bytes(base64.b64decode(signature))
        subprocess.run(["openssl", "pkey", "-in", str(self.key), "-pubout", "-out", str(self.dir / "pub.pem")],
                       check=True)
        verified = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", str(self.dir / "pub.pem"),
                                   "-rawin", "-in", str(zip_path), "-sigfile", str(self.dir / "sig.bin")],
                                  capture_output=True, check=False)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)

        manifest = json.loads((self.out / "release.json").read_text())
        digest = subprocess.run(["sha256sum", str(zip_path)], capture_output=True, text=True, check=True).stdout
        self.assertEqual(manifest, {"files": {}, "portable": {"linux-x86_64": {
            "url": f"/{name}.zip", "size": zip_path.stat().st_size, "file": f"{name}.zip", "version": "1.4.0",
            "sha256": digest.split()[0], "sig": signature}}})

    def test_manifest_and_changelog_keep_what_the_site_has(self):
        self.out.mkdir()
        other_entry = {"url": "/mac.dmg", "size": 1, "file": "mac.dmg", "version": "1.3.0"}
        (self.out / "release.json").write_text(json.dumps({"files": {"mac": other_entry}, "portable": {}}))
        (self.out / "changelog.json").write_text(json.dumps([
            {"version": "2.0.0-rc.1", "date": "2030-01-01", "en": ["soon"]},
            {"version": "1.4.0", "date": "2020-01-01", "en": ["replaced"]},
            {"version": "1.3.0", "date": "2019-01-01", "en": ["older"]},
        ]))
        notes = self.dir / "notes.json"
        notes.write_text(json.dumps({"en": ["Faster"], "uk": ["Швидше"]}))
        done = self.release("--notes", str(notes), "--date", "2026-12-01", "--url-path", "/dl/",
                            key_env=self.key, public_key=public_of(self.key))
        self.assertEqual(done.returncode, 0, done.stderr)
        manifest = json.loads((self.out / "release.json").read_text())
        self.assertEqual(manifest["files"], {"mac": other_entry})
        self.assertEqual(manifest["portable"]["linux-x86_64"]["url"], "/dl/kestrix-1.4.0-linux-x86_64.zip")
        changelog = json.loads((self.out / "changelog.json").read_text())
        self.assertEqual(changelog, [
            {"version": "2.0.0-rc.1", "date": "2030-01-01", "en": ["soon"]},
            {"version": "1.4.0", "date": "2026-12-01", "en": ["Faster"], "uk": ["Швидше"]},
            {"version": "1.3.0", "date": "2019-01-01", "en": ["older"]},
        ])

    def test_bad_arguments_are_refused_before_signing(self):
        notes = self.dir / "notes.json"
        notes.write_text(json.dumps({"en": "not a list"}))
        rows = [
            ("notes that are not lists", ["--notes", str(notes)], "list of texts"),
            ("a date of another form", ["--date", "17.12.2026"], "YYYY-MM-DD"),
            ("a relative url path", ["--url-path", "dl"], "must begin with /"),
        ]
        for name, args, message in rows:
            with self.subTest(name):
                done = self.release(*args, key_env=self.key, public_key=public_of(self.key))
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertFalse(self.out.exists())


if __name__ == "__main__":
    unittest.main()
