#!/usr/bin/python3
"""A portable release updated to the next version with real processes.

    release_update_test.py <programs> <next programs> <update driver> <scratch folder>

The release-signing tool makes this build's release (version N) and the next version's (N+1,
the same programs linked with another version text) with a key pair made here. A local HTTPS
site (Python's server with a test certificate that curl is told to trust) serves N+1's manifest,
zip and list of changes. The update driver (the application's own check, download and
verification, with the test key and site) stages the release in a folder unpacked from N's zip
and starts the folder's kestrix-app as the update helper, which swaps the programs in and
relaunches. Each refusal leaves the folder at N byte for byte and the user's data/ as it was.

Cost: two zips of the built programs and one unpacked copy (once per run), and eight updates of a
few seconds each.
"""

import base64
import hashlib
import http.server
import json
import os
import pathlib
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

REPO = pathlib.Path(__file__).resolve().parents[2]
TOOL = REPO / "tools" / "release"
PROGRAMS = ("kestrix", "kestrix-app", "kestrix-foreign")
TABLE_KEY_LINE = 'public_key = "ar8vXVOa4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM="'

ARGS = {}


def version_of(programs: pathlib.Path) -> str:
    return subprocess.run([str(programs / "kestrix"), "--version"], capture_output=True, text=True,
                          check=True).stdout.split()[1]


class Site:
    """An HTTPS server on 127.0.0.1 serving a folder; ended with stop()."""

    def __init__(self, root: pathlib.Path, scratch: pathlib.Path):
        self.ca = scratch / "cert.pem"
        key = scratch / "cert-key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", str(key), "-out", str(self.ca), "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2"], check=True, capture_output=True)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(root), **kwargs)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(self.ca), str(key))
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.origin = f"https://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


_DIGESTS = {}


def digest(path: pathlib.Path, info: os.stat_result) -> str:
    """The file's SHA-256, computed once per unchanged file: the cases' folders share the
    programs' files through hard links."""
    key = (info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns, info.st_ctime_ns)
    if key not in _DIGESTS:
        _DIGESTS[key] = hashlib.sha256(path.read_bytes()).hexdigest()
    return _DIGESTS[key]


def snapshot(folder: pathlib.Path, skip=("data",)):
    """Every item below `folder` (the top-level names in `skip` left out): type, mode and bytes."""
    items = {}
    for path in sorted(folder.rglob("*")):
        relative = path.relative_to(folder)
        if relative.parts[0] in skip:
            continue
        info = path.lstat()
        if stat.S_ISLNK(info.st_mode):
            items[str(relative)] = ("link", os.readlink(path))
        elif stat.S_ISDIR(info.st_mode):
            items[str(relative)] = ("dir", stat.S_IMODE(info.st_mode))
        else:
            items[str(relative)] = ("file", stat.S_IMODE(info.st_mode), digest(path, info))
    return items


class ReleaseUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch_dir = pathlib.Path(tempfile.mkdtemp(prefix="release-update-", dir=ARGS["scratch"]))
        cls.programs = pathlib.Path(ARGS["programs"])
        cls.next_programs = pathlib.Path(ARGS["next"])
        cls.version = version_of(cls.programs)
        cls.next_version = version_of(cls.next_programs)
        cls.key = cls.scratch_dir / "release.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(cls.key)], check=True,
                       capture_output=True)
        der = subprocess.run(["openssl", "pkey", "-in", str(cls.key), "-pubout", "-outform", "DER"], check=True,
                             capture_output=True).stdout
        cls.public_key = base64.b64encode(der[-32:]).decode()
        # The two releases, made once for every case.
        cls.releases = {}
        for version, programs in ((cls.version, cls.programs), (cls.next_version, cls.next_programs)):
            out = cls.scratch_dir / ("release-" + version)
            made = subprocess.run([sys.executable, str(TOOL), "--programs", str(programs), "--public-key",
                                   cls.public_key, "--out", str(out), "--url-path", "/dl",
                                   "--compression-level", "1"],
                                  env={**os.environ, "KESTRIX_SIGN_KEY": str(cls.key)}, capture_output=True, text=True,
                                  check=False)
            assert made.returncode == 0, made.stderr
            cls.releases[version] = out
        # N's release unpacked once; each case gets a copy made of hard links, which the swap
        # never writes through (it renames programs into place), so cases cannot see each other.
        cls.pristine = cls.scratch_dir / "pristine"
        subprocess.run(["/usr/bin/unzip", "-q", str(cls.releases[cls.version] / f"kestrix-{cls.version}-linux-x86_64.zip"),
                        "-d", str(cls.pristine)], check=True)
        cls.site_root = cls.scratch_dir / "site"
        cls.site_root.mkdir()
        cls.site = Site(cls.site_root, cls.scratch_dir)

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()
        shutil.rmtree(cls.scratch_dir, ignore_errors=True)

    def setUp(self):
        self.case_dir = pathlib.Path(tempfile.mkdtemp(prefix="case-", dir=self.scratch_dir))
        # The user's portable folder: N's release unpacked, with data of the user's own.
        (top,) = list(self.pristine.iterdir())
        subprocess.run(["cp", "-al", str(top), str(self.case_dir)], check=True)
        (self.folder,) = list(self.case_dir.iterdir())
        data = self.folder / "data"
        (data / "notes").mkdir(parents=True)
        (data / "settings.toml").write_text("[update]\nauto = false\n")
        (data / "notes" / "keep.txt").write_text("the user's own file\n")
        self.home = self.case_dir / "home"
        for sub in ("config", "state", "data", "cache", "runtime"):
            (self.home / sub).mkdir(parents=True)
        for item in self.site_root.iterdir():
            if item.is_dir():
                shutil.rmtree(item)
            else:
                item.unlink()
        (self.site_root / "dl").mkdir()

    def tearDown(self):
        shutil.rmtree(self.case_dir, ignore_errors=True)

    def zip_of(self, version):
        return self.releases[version] / f"kestrix-{version}-linux-x86_64.zip"

    def user_data(self):
        data = self.folder / "data"
        return {path: data.joinpath(path).read_bytes() for path in ("settings.toml", "notes/keep.txt")}

    def defaults(self):
        text = (REPO / "registry" / "tables" / "defaults.toml").read_text()
        assert TABLE_KEY_LINE in text
        path = self.case_dir / "defaults.toml"
        path.write_text(text.replace(TABLE_KEY_LINE, f'public_key = "{self.public_key}"'))
        return path

    def publish(self, zip_path: pathlib.Path, version: str, sig=None, size=None):
        """Serves `zip_path` as the portable build of `version`, with the manifest and changelog."""
        served = self.site_root / "dl" / zip_path.name
        shutil.copyfile(zip_path, served)
        signature = sig if sig is not None else self.sign(served)
        entry = {"url": f"/dl/{zip_path.name}", "size": served.stat().st_size if size is None else size,
                 "file": zip_path.name, "version": version, "sha256": hashlib.sha256(served.read_bytes()).hexdigest(),
                 "sig": signature}
        (self.site_root / "release.json").write_text(json.dumps({"files": {}, "portable": {"linux-x86_64": entry}}))
        shutil.copyfile(self.releases[self.next_version] / "changelog.json", self.site_root / "changelog.json")

    def sign(self, path: pathlib.Path, key=None) -> str:
        signed = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(key or self.key), "-in",
                                 str(path)], check=True, capture_output=True).stdout
        return base64.b64encode(signed).decode()

    def update(self, between=None):
        """Runs the driver in the folder; `between` runs once the release is staged, before the
        helper may go on. The driver's outcome line and its log's update records."""
        env = {key: value for key, value in os.environ.items() if "proxy" not in key.lower()}
        env.update({"HOME": str(self.home), "XDG_CONFIG_HOME": str(self.home / "config"),
                    "XDG_STATE_HOME": str(self.home / "state"), "XDG_DATA_HOME": str(self.home / "data"),
                    "XDG_CACHE_HOME": str(self.home / "cache"), "XDG_RUNTIME_DIR": str(self.home / "runtime"),
                    "CURL_CA_BUNDLE": str(self.site.ca), "LANGUAGE": "en", "QT_QPA_PLATFORM": "offscreen",
                    "ASAN_OPTIONS": "detect_leaks=0"})
        driver = subprocess.Popen([ARGS["driver"], str(self.folder), self.site.origin, str(self.defaults())],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                  text=True)
        line = ""
        while not line.startswith("DONE "):
            line = driver.stdout.readline()
            if not line:
                break
        words = line.split()
        helper = None
        if len(words) >= 4 and words[1] != "FAIL":
            helper, child = int(words[1]), int(words[2])
            if between:
                between()
        driver.stdin.close()
        driver.wait(timeout=120)
        if helper is not None:
            self.wait_for_end(helper)
            os.kill(child, 9)
        log = pathlib.Path(words[-1]) if words and words[-1].startswith("/") else None
        ids = []
        if log and log.exists():
            ids = [json.loads(record).get("msg_id", "") for record in log.read_text().splitlines() if record]
        return words, [i for i in ids if i.startswith("update.")]

    def wait_for_end(self, pid, limit=120):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().split(") ")[-1].startswith("Z"):
                        return
            except FileNotFoundError:
                return
            time.sleep(0.05)
        self.fail(f"the helper {pid} did not end")

    def relaunched(self):
        """The window the helper started again from the folder (offscreen), ended here: whether
        it runs the program now at the folder's kestrix-app."""
        program = os.stat(self.folder / "kestrix-app")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for entry in pathlib.Path("/proc").iterdir():
                if not entry.name.isdigit():
                    continue
                try:
                    running = os.stat(entry / "exe")
                except OSError:
                    continue
                if (running.st_dev, running.st_ino) == (program.st_dev, program.st_ino):
                    os.kill(int(entry.name), 9)
                    return True
            time.sleep(0.1)
        return False

    def test_the_next_release_is_installed_and_started(self):
        data = self.user_data()
        self.publish(self.zip_of(self.next_version), self.next_version)
        words, ids = self.update()
        self.assertNotEqual(words[1:2], ["FAIL"], words)
        self.assertIn("update.verified", ids)
        self.assertIn("update.applied", ids)
        self.assertNotIn("update.rolled_back", ids)
        version = subprocess.run([str(self.folder / "kestrix"), "--version"], capture_output=True, text=True,
                                 check=True).stdout
        self.assertEqual(version, f"kestrix {self.next_version}\n")
        # Every program is the next release's, as its zip holds it; the relaunch started the window.
        unpacked = self.case_dir / "next"
        subprocess.run(["/usr/bin/unzip", "-q", str(self.zip_of(self.next_version)), "-d", str(unpacked)], check=True)
        self.assertEqual(snapshot(self.folder), snapshot(next(unpacked.iterdir())))
        self.assertTrue(self.relaunched())
        self.assertEqual(self.user_data(), data)

    def refused(self, between=None):
        """Runs an update that must be refused: the folder stays as it was."""
        before = snapshot(self.folder)
        data = self.user_data()
        words, ids = self.update(between)
        self.assertEqual(snapshot(self.folder), before)
        self.assertEqual(self.user_data(), data)
        self.assertNotIn("update.applied", ids)
        return words, ids

    def crafted_zip(self, name, extra):
        """The next release with `extra` (name in the top folder, zip info changes, bytes) added."""
        target = self.case_dir / name
        # Appended to a copy rather than written anew: recompressing the programs costs seconds.
        shutil.copyfile(self.zip_of(self.next_version), target)
        with zipfile.ZipFile(target, "a") as crafted:
            top = crafted.namelist()[0]
            for entry, mode, data in extra:
                info = zipfile.ZipInfo(top + entry)
                info.create_system = 3
                info.external_attr = mode << 16
                crafted.writestr(info, data)
        return target

    def test_refusals_leave_the_folder_as_it_was(self):
        other_key = self.scratch_dir / "other.pem"
        if not other_key.exists():
            subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(other_key)], check=True,
                           capture_output=True)
        next_zip = self.zip_of(self.next_version)
        older = ".".join(self.version.split(".")[:2]) + ".0"
        rows = [
            ("a signature by another key", lambda: self.publish(next_zip, self.next_version,
                                                                 sig=self.sign(next_zip, other_key)),
             "download", "update.bad_signature"),
            ("a size larger than the file",
             lambda: self.publish(next_zip, self.next_version, size=next_zip.stat().st_size + 1),
             "download", "update.size_mismatch"),
            ("a size smaller than the file",
             lambda: self.publish(next_zip, self.next_version, size=next_zip.stat().st_size - 1), "download", None),
            ("an older version", lambda: self.publish(self.zip_of(self.version), older), "check", None),
            ("the same version", lambda: self.publish(self.zip_of(self.version), self.version), "check", None),
        ]
        for name, publish, failed_at, record in rows:
            with self.subTest(name):
                self.setUp()
                try:
                    publish()
                    words, ids = self.refused()
                    if failed_at:
                        self.assertEqual(words[1:3], ["FAIL", failed_at], words)
                    if record:
                        self.assertIn(record, ids)
                finally:
                    self.tearDown()

    def test_a_path_out_of_the_folder_is_refused(self):
        # The system's unzip would drop the "../" of the name and install the rest: a signed
        # release naming a place out of its folder is refused before it is unpacked.
        self.publish(self.crafted_zip("dotdot.zip", [("../../../escaped", stat.S_IFREG | 0o644, b"x")]),
                     self.next_version)
        words, ids = self.refused()
        self.assertIn("update.mismatch", ids)
        for beside in (self.case_dir, self.case_dir.parent, self.folder / "data"):
            self.assertFalse((beside / "escaped").exists(), beside)

    def test_a_failure_in_the_middle_of_the_swap_is_rolled_back(self):
        self.publish(self.zip_of(self.next_version), self.next_version)

        def break_last_swap():
            # The last item to be swapped (names in byte order) is gone when the helper comes to it.
            (staged,) = list((self.folder / "data" / "update").glob("stage-*/*/kestrix-foreign"))
            staged.unlink()

        words, ids = self.refused(break_last_swap)
        self.assertEqual(ids.count("update.rolled_back"), 4, ids)
        self.assertTrue(self.relaunched())


if __name__ == "__main__":
    ARGS.update(zip(("programs", "next", "driver", "scratch"), sys.argv[1:5]))
    unittest.main(argv=sys.argv[:1] + sys.argv[5:])
