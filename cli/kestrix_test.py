#!/usr/bin/python3
"""End-to-end tests of the kestrix program, run from the build's bin folder.

Every test runs the program with a scratch home (HOME and the XDG folders), the English
catalogue and a settings file that selects the quick "test" key derivation.

Usage: kestrix_test.py BIN-FOLDER SOURCE-FOLDER
"""

import binascii
import fcntl
import json
import os
import re
import select
import shutil
import struct
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zipfile

BIN = None
SOURCE = None
TIMEOUT = 60.0
PASSWORD = "Kx-e2e-horse-battery"
WRONG = "not-the-password"
SETTINGS = '[kdf]\ndefault_profile = "test"\n'


def kestrix():
    return os.path.join(BIN, "kestrix")


def have_helper():
    return os.access(os.path.join(BIN, "kestrix-foreign"), os.X_OK)


class Home:
    """A scratch home: folders, settings, the environment the program gets, files to work on."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kx-e2e-")
        self.config = os.path.join(self.root, "config")
        self.state = os.path.join(self.root, "state")
        settings_dir = os.path.join(self.config, "Kestrix")
        os.makedirs(settings_dir)
        with open(os.path.join(settings_dir, "settings.toml"), "w") as f:
            f.write(SETTINGS)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.root,
            "XDG_CONFIG_HOME": self.config,
            "XDG_STATE_HOME": self.state,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "LANG": "en_US.UTF-8",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def password_file(self, name="pw", text=PASSWORD + "\n"):
        path = self.write(name, text)
        os.chmod(path, 0o600)
        return path

    def tree(self, name="src"):
        """A small folder of files: text, an empty file, incompressible bytes, a nested folder."""
        top = self.path(name)
        files = {
            "readme.txt": b"kestrix end to end\n" * 50,
            "empty.dat": b"",
            "nested/deeper/numbers.csv": "".join("%d,%d\n" % (i, i * i) for i in range(3000)).encode(),
            "nested/random.bin": os.urandom(200000),
        }
        for rel, data in files.items():
            self.write(os.path.join(name, rel), data)
        return top, sorted(files)

    def run(self, *args, stdin=subprocess.DEVNULL, input_bytes=None, env=None, program=None):
        return subprocess.run([program or kestrix(), *args], input=input_bytes,
                              stdin=None if input_bytes is not None else stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env or self.env, timeout=TIMEOUT)

    def log_texts(self):
        texts = []
        for top, _, names in os.walk(self.state):
            for name in names:
                with open(os.path.join(top, name), "rb") as f:
                    texts.append(f.read())
        return texts

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Pty:
    """The program on the slave side of a fresh pty, which is its controlling terminal."""

    def __init__(self, argv, env, stdin=None):
        self.master, self.slave = os.openpty()

        def own_terminal():
            os.setsid()
            fcntl.ioctl(2, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(argv, stdin=stdin if stdin is not None else self.slave,
                                     stdout=self.slave, stderr=self.slave, env=env,
                                     preexec_fn=own_terminal, close_fds=True)
        self.seen = b""

    def _read(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 4096)
        except OSError:
            chunk = b""
        self.seen += chunk
        return bool(chunk)

    def wait_for(self, text):
        deadline = time.monotonic() + TIMEOUT
        while text not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0 or (not self._read(left) and self.proc.poll() is not None):
                raise AssertionError("waiting for %r; got %r" % (text, self.seen))

    def type(self, data):
        os.write(self.master, data)

    def finish(self):
        code = self.proc.wait(timeout=TIMEOUT)
        while self._read(0.2):
            pass
        return code

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)

    def ok(self, result, code=0):
        self.assertEqual(result.returncode, code,
                         "stdout %r\nstderr %r" % (result.stdout[-2000:], result.stderr[-2000:]))
        return result

    def pack(self, *extra, name="a.kstx", source=None):
        src, files = source or self.home.tree()
        out = self.home.path(name)
        self.ok(self.home.run("pack", src, "--out", out, *extra))
        return out, files

    def listed(self, result):
        return result.stdout.decode()

    def assert_lists(self, result, files):
        text = self.listed(result)
        for rel in files:
            self.assertIn(rel, text)

    def assert_same_files(self, source, target, files):
        for rel in files:
            with open(os.path.join(source, rel), "rb") as a, open(os.path.join(target, rel), "rb") as b:
                self.assertEqual(a.read(), b.read(), rel)

    def pty(self, *args, env=None, stdin=None):
        session = Pty([kestrix(), *args], env or self.home.env, stdin=stdin)
        self.addCleanup(session.close)
        return session


class OwnArchives(EndToEnd):
    def test_pack_list_test_info(self):
        archive, files = self.pack()
        self.assert_lists(self.ok(self.home.run("list", archive)), files)
        self.ok(self.home.run("test", archive))
        info = self.ok(self.home.run("info", archive)).stdout.decode()
        self.assertIn("Encrypted: no\n", info)

    def test_a_listing_loads_no_library_it_does_not_call(self):
        # The keyring library (with GLib and D-Bus behind it) and OpenSSL's libcrypto cost every
        # start their loading; they are loaded when a saved password or the AES path without
        # AES instructions is first needed.
        archive, files = self.pack()
        result = self.ok(self.home.run("list", archive, env=dict(self.home.env, LD_DEBUG="files")))
        self.assert_lists(result, files)
        self.assertIn(b"file=libc.so.6", result.stderr)
        for library in (b"libsecret-1.so", b"libglib-2.0.so", b"libgio-2.0.so", b"libcrypto.so"):
            self.assertNotIn(b"file=" + library, result.stderr)

    def test_encrypted_volumes_with_recovery_and_parity(self):
        good = self.home.password_file()
        wrong = self.home.password_file("wrong", WRONG + "\n")
        archive, files = self.pack("--password-file", good, "--volume", "64 KiB", "--recovery", "5",
                                   "--parity", "1", name="set.kstx")
        made = sorted(os.listdir(self.home.root))
        volumes = [n for n in made if n.startswith("set.") and n.endswith(".kstx") and n != "set.kstx"]
        self.assertGreater(len(volumes), 1, made)
        first = self.home.path(volumes[0])
        listed = self.ok(self.home.run("list", "--password-file", good, first))
        self.assert_lists(listed, files)
        self.assertNotIn(b"Log: ", listed.stderr)
        self.ok(self.home.run("test", "--password-file", good, first))
        info = self.ok(self.home.run("info", "--password-file", good, first)).stdout.decode()
        self.assertIn("Encrypted: yes\n", info)
        # A wrong password and no password at all are both the wrong-password code.
        for args in (["--password-file", wrong], []):
            result = self.ok(self.home.run("list", *args, first), 4)
            self.assertEqual(result.stdout, b"")
            # A failed run names its log; the successful ones above did not.
            self.assertEqual(result.stderr.decode().splitlines()[-1][:5], "Log: ")

    def test_damaged_entry_then_repair(self):
        archive, _ = self.pack("--recovery", "10")
        clean = self.ok(self.home.run("test", archive))
        self.assertNotIn(b"Log: ", clean.stderr)
        with open(archive, "r+b") as f:
            f.seek(os.path.getsize(archive) // 3)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        damaged = self.ok(self.home.run("test", archive), 1)
        # A partial run names its log.
        self.assertIn(b"Log: ", damaged.stderr)
        self.ok(self.home.run("repair", archive))
        again = self.ok(self.home.run("test", archive))
        self.assertNotIn(b"Log: ", again.stderr)

    def test_unpack_gives_the_sources_back(self):
        good = self.home.password_file()
        src, files = self.home.tree()
        archive, _ = self.pack("--password-file", good, source=(src, files))
        out = self.home.path("out")
        self.ok(self.home.run("unpack", archive, "--out", out, "--password-file", good))
        # A packed folder keeps its own name at the top of the archive.
        self.assert_same_files(src, os.path.join(out, "src"), files)

    def test_split_then_join_gives_the_same_bytes(self):
        # Without a recovery record: a join sizes its new record anew.
        archive, _ = self.pack("--recovery", "0")
        parts = self.home.path("parts")
        os.makedirs(parts)
        self.ok(self.home.run("split", archive, "--volume", "64 KiB", "--out", os.path.join(parts, "a.kstx")))
        volumes = sorted(os.listdir(parts))
        self.assertGreater(len(volumes), 1, volumes)
        joined = self.home.path("joined.kstx")
        self.ok(self.home.run("join", os.path.join(parts, volumes[0]), "--out", joined))
        with open(archive, "rb") as a, open(joined, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_undo_removes_what_pack_made(self):
        archive, _ = self.pack()
        self.assertTrue(os.path.exists(archive))
        self.ok(self.home.run("undo"))
        self.assertFalse(os.path.exists(archive))

    def test_json_plan_needing_confirmation_declines(self):
        archive, _ = self.pack()
        src = self.home.path("src")
        result = self.ok(self.home.run("pack", src, "--out", archive, "--json"), 10)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), 1, result.stdout)
        self.assertEqual(json.loads(lines[0])["exit"], 10)
        self.assertNotIn(b"\r", result.stderr)

    def test_refused_requests_exit_with_usage(self):
        src, _ = self.home.tree()
        cases = [
            (["pack", src, "--profile", "nosuch"], "Invalid value for --profile: nosuch"),
            (["pack", src, "--overwrite", "Skip"], "Invalid value for --overwrite: Skip"),
            (["pack", src, "--volume", "junk"], "Invalid value for --volume: junk"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                result = self.ok(self.home.run(*args), 2)
                self.assertEqual(result.stderr.decode(), line + "\n")

    def test_broken_settings_file(self):
        self.home.write("config/Kestrix/settings.toml", "[cli.exit]\nusage = 42\n[kdf\n")
        result = self.ok(self.home.run("list", self.home.path("none.kstx")), 2)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, result.stderr)
        self.assertEqual(lines[0], "Error in the settings file")
        self.assertTrue(lines[1].startswith(self.home.path("config")), lines[1])
        self.assertEqual(result.stdout, b"")


class PasswordFiles(EndToEnd):
    def test_first_line_rules(self):
        crlf = self.home.password_file("crlf", PASSWORD + "\r\nsecond line\n")
        lf = self.home.password_file("lf", PASSWORD + "\n")
        archive, files = self.pack("--password-file", crlf)
        # The password of a CRLF line is the same as that of an LF line.
        self.assert_lists(self.ok(self.home.run("list", "--password-file", lf, archive)), files)

        empty = self.home.password_file("empty", "\n" + PASSWORD + "\n")
        result = self.ok(self.home.run("list", "--password-file", empty, archive), 2)
        self.assertEqual(result.stderr.decode(), "Empty password\n")

    def test_file_wins_over_asking(self):
        pw = self.home.password_file()
        archive, files = self.pack("--password-file", pw)
        session = self.pty("list", "--ask-password", "--password-file", pw, archive)
        self.assertEqual(session.finish(), 0, session.seen)
        self.assertNotIn(b"Password", session.seen)


class Terminal(EndToEnd):
    def encrypted(self):
        archive, files = self.pack("--password-file", self.home.password_file())
        return archive, files

    def test_encrypted_archive_asks_once(self):
        archive, files = self.encrypted()
        session = self.pty("list", archive)
        session.wait_for(b"Password: ")
        session.type(PASSWORD.encode() + b"\n")
        self.assertEqual(session.finish(), 0, session.seen)
        self.assertEqual(session.seen.count(b"Password: "), 1)
        self.assertNotIn(PASSWORD.encode(), session.seen)
        for rel in files:
            self.assertIn(rel.encode(), session.seen)

    def test_wrong_answer_is_not_asked_again(self):
        archive, _ = self.encrypted()
        session = self.pty("list", archive)
        session.wait_for(b"Password: ")
        session.type(WRONG.encode() + b"\n")
        self.assertEqual(session.finish(), 4, session.seen)
        self.assertEqual(session.seen.count(b"Password: "), 1)

    def test_redirected_input_is_not_asked(self):
        archive, _ = self.encrypted()
        answer = self.home.write("answer", PASSWORD + "\n")
        with open(answer, "rb") as stdin:
            result = self.ok(self.home.run("list", archive, stdin=stdin), 4)
        self.assertNotIn(b"Password", result.stderr)
        # Asked for explicitly, the first line of that input is the password.
        with open(answer, "rb") as stdin:
            self.ok(self.home.run("list", "--ask-password", archive, stdin=stdin))

    def aes_zip(self):
        if not (have_helper() and shutil.which("7zz")):
            self.skipTest("needs kestrix-foreign beside kestrix and 7zz")
        src, files = self.home.tree()
        zipped = self.home.path("aes.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mem=AES256", "-p" + PASSWORD, zipped, src],
                       stdout=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
        return src, files, zipped

    def test_encrypted_zip_is_asked_for_once_and_planned_again(self):
        src, files, zipped = self.aes_zip()
        for answer, code in ((PASSWORD, 0), (WRONG, 4)):
            with self.subTest(answer=answer):
                out = self.home.path("out-" + str(code))
                session = self.pty("unpack", zipped, "--out", out)
                session.wait_for(b"Password: ")
                session.type(answer.encode() + b"\n")
                self.assertEqual(session.finish(), code, session.seen)
                self.assertEqual(session.seen.count(b"Password: "), 1)
                if code == 0:
                    self.assert_same_files(src, os.path.join(out, "src"), files)

    def test_interrupt_at_a_collision_question_then_stop(self):
        if not have_helper():
            self.skipTest("kestrix-foreign is not beside kestrix")
        src, files = self.home.tree()
        zipped = self.home.path("plain.zip")
        with zipfile.ZipFile(zipped, "w") as z:
            for rel in files:
                z.write(os.path.join(src, rel), rel)
        out = self.home.path("out")
        self.ok(self.home.run("unpack", zipped, "--out", out, "--no-smart"))
        session = self.pty("unpack", zipped, "--out", out, "--no-smart")
        session.wait_for(b"Already exists: ")
        session.type(b"\x03")
        session.type(b"s")
        self.assertEqual(session.finish(), 6, session.seen)
        # A cancelled run names its log, as partial and failed ones do.
        self.assertIn(b"Log: ", session.seen)
        self.assertEqual(in_session(session.proc.pid), [], "a process of the run is still there")

    def test_secure_profile_asks_twice(self):
        src, files = self.home.tree()
        out = self.home.path("secure.kstx")
        session = self.pty("pack", src, "--out", out, "--profile", "secure")
        session.wait_for(b"Password: ")
        session.type(PASSWORD.encode() + b"\n")
        session.wait_for(b"Repeat: ")
        session.type(PASSWORD.encode() + b"\n")
        self.assertEqual(session.finish(), 0, session.seen)
        self.assertEqual(session.seen.count(b"Password: "), 1)
        self.assert_lists(self.ok(self.home.run("list", "--password-file", self.home.password_file(), out)),
                          files)


class SavedPasswords(EndToEnd):
    def test_no_saved_entry_warns_then_asks(self):
        keyring = os.path.join(SOURCE, "core-keys", "secret_service", "private_keyring.sh")
        if not (shutil.which("dbus-run-session") and shutil.which("gnome-keyring-daemon")):
            self.skipTest("dbus-run-session or gnome-keyring-daemon not installed")
        archive, files = self.pack("--password-file", self.home.password_file())
        scratch = tempfile.mkdtemp(prefix="kx-e2e-keyring-")
        self.addCleanup(shutil.rmtree, scratch, True)
        session = Pty(["sh", keyring, scratch, kestrix(), "list", "--use-saved-password", archive],
                      self.home.env)
        self.addCleanup(session.close)
        session.wait_for(b"Password: ")
        self.assertIn(b"No saved password for this archive", session.seen)
        session.type(PASSWORD.encode() + b"\n")
        self.assertEqual(session.finish(), 0, session.seen)


class Secrets(EndToEnd):
    def test_password_nowhere_to_be_seen(self):
        pw = self.home.password_file()
        archive, _ = self.pack("--password-file", pw)
        targets = [archive]
        if have_helper() and shutil.which("7zz"):
            src = self.home.path("src")
            zipped = self.home.path("aes.zip")
            subprocess.run(["7zz", "a", "-tzip", "-mem=AES256", "-p" + PASSWORD, zipped, src],
                           stdout=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
            targets.append(zipped)
        secret = PASSWORD.encode()
        for target in targets:
            with self.subTest(target=os.path.basename(target)):
                proc = subprocess.Popen([kestrix(), "list", "--password-file", pw, target],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.home.env)
                samples = 0
                while proc.poll() is None:
                    for pid in [proc.pid] + children_of(proc.pid):
                        for part in ("cmdline", "environ"):
                            data = read_proc(pid, part)
                            if data is not None:
                                samples += 1
                                self.assertNotIn(secret, data, "%s of %d" % (part, pid))
                    time.sleep(0.01)
                out, err = proc.communicate(timeout=TIMEOUT)
                self.assertEqual(proc.returncode, 0, err)
                self.assertGreater(samples, 0)
                self.assertNotIn(secret, out + err)
        for text in self.home.log_texts():
            self.assertNotIn(secret, text)


def in_session(sid):
    """The processes, other than zombies, still in session `sid`."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(int(name))
    return found


def children_of(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def read_proc(pid, part):
    try:
        with open("/proc/%d/%s" % (pid, part), "rb") as f:
            return f.read()
    except OSError:
        return None


class ForeignArchives(EndToEnd):
    def make_zip(self):
        src, files = self.home.tree()
        path = self.home.path("plain.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for rel in files:
                z.write(os.path.join(src, rel), rel)
        return path, files

    def test_zip_list_and_test(self):
        if not have_helper():
            self.skipTest("kestrix-foreign is not beside kestrix")
        path, files = self.make_zip()
        self.assert_lists(self.ok(self.home.run("list", path)), files)
        self.ok(self.home.run("test", path), 9)

    def test_pack_list_unpack_round_trip(self):
        if not have_helper():
            self.skipTest("kestrix-foreign is not beside kestrix")
        src, files = self.home.tree()
        checks = {"zip": ["unzip", "-tq"], "tar.zst": ["bsdtar", "-tf"]}
        for fmt, check in checks.items():
            with self.subTest(format=fmt):
                archive = self.home.path("plain." + fmt)
                self.ok(self.home.run("pack", src, "--format", fmt, "--out", archive))
                if shutil.which(check[0]):
                    checked = subprocess.run(check + [archive], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.assertEqual(checked.returncode, 0, checked.stderr)
                self.assert_lists(self.ok(self.home.run("list", archive)), files)
                out = self.home.path("out-" + fmt)
                self.ok(self.home.run("unpack", archive, "--out", out))
                self.assert_same_files(src, os.path.join(out, "src"), files)

    def test_program_alone_has_no_helper(self):
        path, _ = self.make_zip()
        alone = self.home.path("alone")
        os.makedirs(alone)
        shutil.copy2(kestrix(), alone)
        result = self.ok(self.home.run("list", path, program=os.path.join(alone, "kestrix")), 9)
        self.assertIn(b"The helper for other archive formats is missing", result.stderr)

    def test_hard_links_come_out_whole_or_are_named_as_skipped(self):
        # Where a link set's data travels differs by layout: newc and crc cpio keep it with the
        # last name (the earlier ones stored empty), odc and bin cpio with every name, tar and
        # pax with the first. Every name bsdtar writes comes out with bsdtar's bytes, or is not
        # written and named as a skipped link; none comes out empty.
        needed = ["cpio", "tar", "bsdtar", "gzip"]
        missing = [tool for tool in needed if not shutil.which(tool)]
        if not have_helper() or missing:
            self.skipTest("needs kestrix-foreign beside kestrix and " + ", ".join(missing or needed))
        src = self.home.path("linked")
        self.home.write("linked/a", "hello\n")
        self.home.write("linked/empty", "")
        for name in ("b", "c"):
            os.link(os.path.join(src, "a"), os.path.join(src, name))
        names = ["a", "b", "c", "empty"]
        makes = {"x.cpio.gz": "cpio -o -H newc 2>/dev/null | gzip",
                 "x-crc.cpio.gz": "cpio -o -H crc 2>/dev/null | gzip",
                 "x-odc.cpio.gz": "cpio -o -H odc 2>/dev/null | gzip",
                 "x.tar": "tar --format=gnu -cf - -T -",
                 "x-pax.tar": "tar --format=pax -cf - -T -"}
        for archive, make in makes.items():
            with self.subTest(archive=archive):
                path = self.home.path(archive)
                subprocess.run("printf 'a\\nb\\nc\\nempty\\n' | %s > %s" % (make, path), shell=True, cwd=src,
                               check=True, timeout=TIMEOUT)
                peer = self.home.path("bsdtar-" + archive)
                os.makedirs(peer)
                subprocess.run(["bsdtar", "-xf", path, "-C", peer], check=True, timeout=TIMEOUT)
                out = self.home.path("out-" + archive)
                result = self.home.run("unpack", path, "--out", out, "--no-smart")
                self.assertIn(result.returncode, (0, 1), result.stderr)
                stderr = result.stderr.decode()
                written = 0
                for name in names:
                    with open(os.path.join(peer, name), "rb") as f:
                        expected = f.read()
                    ours = os.path.join(out, name)
                    if os.path.lexists(ours):
                        with open(ours, "rb") as f:
                            self.assertEqual(f.read(), expected, name)
                        written += name != "empty"
                    else:
                        self.assertIn("Link skipped: " + name, stderr)
                self.assertGreater(written, 0, "the data of the link set came out under no name")
                self.assertTrue(os.path.exists(os.path.join(out, "empty")), "an empty file is a file")

    def test_single_streams_come_out_as_the_stream_tools_write_them(self):
        # Each stream holds one file, named after the archive without its compression extension,
        # with the bytes the stream's own tool decodes; a stream of an empty file is an empty
        # file, not damage. A gzip header's stored name is kept.
        if not have_helper():
            self.skipTest("kestrix-foreign is not beside kestrix")
        tools = [("gzip", ".gz", "gzip -n"), ("xz", ".xz", "xz"), ("bzip2", ".bz2", "bzip2"),
                 ("zstd", ".zst", "zstd -q")]
        self.home.write("in/notes.txt", "".join("line %d\n" % i for i in range(2000)))
        self.home.write("in/empty.txt", "")
        for tool, extension, compress in tools:
            if not shutil.which(tool):
                print("skipped %s streams: %s is not installed" % (extension, tool))
                continue
            for source in ("notes.txt", "empty.txt"):
                with self.subTest(stream=source + extension):
                    archive = self.home.path(source + extension)
                    subprocess.run("%s -c < %s > %s" % (compress, self.home.path("in", source), archive), shell=True,
                                   check=True, timeout=TIMEOUT)
                    peer = subprocess.run("%s -d -c < %s" % (compress, archive), shell=True, stdout=subprocess.PIPE,
                                          check=True, timeout=TIMEOUT).stdout
                    out = self.home.path("out" + extension + "-" + source)
                    self.ok(self.home.run("unpack", archive, "--out", out, "--no-smart"))
                    self.assertEqual(os.listdir(out), [source])
                    with open(os.path.join(out, source), "rb") as f:
                        self.assertEqual(f.read(), peer)
        if shutil.which("gzip"):
            stored = self.home.path("other-name.gz")
            subprocess.run(["sh", "-c", "gzip -c notes.txt > " + stored], cwd=self.home.path("in"), check=True)
            out = self.home.path("out-stored")
            self.ok(self.home.run("unpack", stored, "--out", out, "--no-smart"))
            self.assertEqual(os.listdir(out), ["notes.txt"])

    def test_a_recovery_record_is_refused_or_its_absence_said(self):
        if not have_helper():
            self.skipTest("kestrix-foreign is not beside kestrix")
        src, files = self.home.tree()
        asked = self.home.path("asked.zip")
        result = self.ok(self.home.run("pack", src, "--format", "zip", "--recovery", "5", "--out", asked), 2)
        self.assertIn(b"zip archives can't hold a recovery record", result.stderr)
        self.assertFalse(os.path.exists(asked))
        profiled = self.home.path("profiled.zip")
        result = self.ok(self.home.run("pack", src, "--profile", "backup", "--format", "zip", "--out", profiled))
        self.assertIn(b"zip archives can't hold a recovery record: this one is made without it", result.stderr)
        with zipfile.ZipFile(profiled) as z:
            self.assertEqual(sorted(n for n in z.namelist() if not n.endswith("/")),
                             sorted("src/" + rel for rel in files))

    def test_an_old_tar_without_magic_is_read(self):
        if not (have_helper() and shutil.which("tar")):
            self.skipTest("needs kestrix-foreign beside kestrix and tar")
        src, files = self.home.tree()
        archive = self.home.path("v.tar")
        subprocess.run(["tar", "--format=v7", "-C", src, "-cf", archive] + files, check=True, timeout=TIMEOUT)
        self.assert_lists(self.ok(self.home.run("list", archive)), files)
        out = self.home.path("out")
        self.ok(self.home.run("unpack", archive, "--out", out, "--no-smart"))
        self.assert_same_files(src, out, files)

    def test_formats_left_out_are_named_not_taken_for_hidden_archives(self):
        # Formats the reader knows but the program does not open say so, by name; random bytes
        # still read as an unknown file or a hidden archive, exactly as before.
        self.home.write("in/notes.txt", "".join("line %d\n" % i for i in range(500)))
        makes = [("cpio", "x.cpio", "printf 'notes.txt\\n' | cpio -o -H newc 2>/dev/null > {out}", "cpio"),
                 ("cpio", "x-odc.cpio", "printf 'notes.txt\\n' | cpio -o -H odc 2>/dev/null > {out}", "cpio"),
                 ("lz4", "x.lz4", "lz4 -q -c notes.txt > {out}", "lz4"),
                 ("lzip", "x.lz", "lzip -c notes.txt > {out}", "lzip"),
                 ("xz", "x.lzma", "xz --format=lzma -c notes.txt > {out}", "lzma"),
                 ("gcab", "x.cab", "gcab -c {out} notes.txt", "cab"),
                 ("xorriso", "x.iso", "xorriso -as mkisofs -quiet -o {out} notes.txt 2>/dev/null", "ISO 9660")]
        for tool, name, make, shown in makes:
            if not shutil.which(tool):
                print("skipped %s: %s is not installed" % (name, tool))
                continue
            with self.subTest(file=name):
                path = self.home.path(name)
                subprocess.run(make.format(out=path), shell=True, cwd=self.home.path("in"), check=True,
                               timeout=TIMEOUT)
                for command in ("list", "unpack"):
                    result = self.ok(self.home.run(command, path, "--out", self.home.path("out-" + name))
                                     if command == "unpack" else self.home.run(command, path), 9)
                    self.assertIn(("This app doesn't open %s files: " % shown).encode(), result.stderr)
                    self.assertNotIn(b"password", result.stderr)
        noise = self.home.write("noise.bin", os.urandom(4096))
        result = self.ok(self.home.run("list", noise), 4)
        self.assertIn(b"Not an archive this app knows, or a hidden archive that needs its password", result.stderr)


def libarchive_samples():
    """libarchive's own test samples, from the source tree the build takes libarchive from."""
    folder = os.environ.get("KX_LIBARCHIVE_SAMPLES", "")
    return folder if folder and os.path.isdir(folder) else None


def uudecode(source, target):
    """Decodes one of libarchive's uuencoded samples."""
    out = b""
    with open(source, "rb") as f:
        lines = iter(f.read().splitlines())
        for line in lines:
            if line.startswith(b"begin "):
                break
        for line in lines:
            if line.strip() == b"end":
                break
            out += binascii.a2b_uu(line)
    with open(target, "wb") as f:
        f.write(out)


def flip(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)
        f.seek(offset)
        f.write(bytes([byte[0] ^ 0xFF]))


def log_records(path):
    with open(path, "rb") as f:
        return [json.loads(line) for line in f.read().splitlines() if line.strip()]


class Results(EndToEnd):
    """What a run reports is what happened to the files."""

    def encrypted_set(self):
        src = self.home.path("photos")
        for i in range(4):
            self.home.write("photos/part-%d.bin" % i, os.urandom(60000))
        out = self.home.path("made", "photos.kstx")
        os.makedirs(os.path.dirname(out))
        self.ok(self.home.run("pack", src, "--out", out, "--password-file", self.home.password_file(),
                              "--volume", "64 KiB", "--recovery", "5", "--parity", "1"))
        made = self.home.path("made")
        volumes = sorted(n for n in os.listdir(made) if n.endswith(".kstx"))
        self.assertGreaterEqual(len(volumes), 4, volumes)
        return made, volumes

    def test_repair_counts_say_what_was_found_and_mended(self):
        made, volumes = self.encrypted_set()
        originals = {}
        for name in os.listdir(made):
            with open(os.path.join(made, name), "rb") as f:
                originals[name] = f.read()
        cases = [
            ("nothing damaged", [], []),
            ("one byte in one volume", [(1, 20000)], []),
            ("one byte in each of two volumes", [(0, 20000), (2, 20000)], []),
            ("four bytes in three volumes", [(0, 10000), (0, 30000), (1, 20000), (2, 40000)], []),
            ("a lost volume", [], [2]),
        ]
        for label, flips, removed in cases:
            with self.subTest(case=label):
                outcomes = {}
                for mode in ("text", "json"):
                    folder = self.home.path("case", label.replace(" ", "-"), mode)
                    os.makedirs(folder)
                    for name, data in originals.items():
                        with open(os.path.join(folder, name), "wb") as f:
                            f.write(data)
                    for volume, offset in flips:
                        flip(os.path.join(folder, volumes[volume]), offset)
                    for volume in removed:
                        os.remove(os.path.join(folder, volumes[volume]))
                    differs = []
                    for name in volumes:
                        path = os.path.join(folder, name)
                        differs.append(not os.path.exists(path) or open(path, "rb").read() != originals[name])
                    args = ["repair", os.path.join(folder, volumes[0])] + (["--json"] if mode == "json" else [])
                    outcomes[mode] = self.ok(self.home.run(*args))
                    # Every volume is as it was written.
                    for name in volumes:
                        with open(os.path.join(folder, name), "rb") as f:
                            self.assertEqual(f.read(), originals[name], name)
                report = json.loads(outcomes["json"].stdout)["report"]
                states = report["output"]["recovery"]
                self.assertEqual(len(states), len(volumes))
                rebuilt = [i for i, state in enumerate(states) if state["rebuilt"]]
                for i, state in enumerate(states):
                    if differs[i]:
                        self.assertTrue(state["rebuilt"] or state["repaired_blocks"] > 0, (i, state))
                        self.assertGreaterEqual(state["damaged_blocks"], state["repaired_blocks"], (i, state))
                    else:
                        self.assertEqual((state["rebuilt"], state["damaged_blocks"], state["repaired_blocks"]),
                                         (False, 0, 0), (i, state))
                    self.assertEqual(state["unrecoverable_bytes"], 0)
                self.assertEqual(report["output"]["volumes_rebuilt"], len(rebuilt))
                damaged = sum(state["damaged_blocks"] for state in states)
                repaired = sum(state["repaired_blocks"] for state in states)

                # The text says the same, and names the rebuilt volumes (counted from 1) by what
                # was wrong with them.
                text = outcomes["text"]
                expected = (["Volumes rebuilt: %d" % len(rebuilt)] if rebuilt else []) + \
                           (["Damaged blocks: %d" % damaged] if damaged else []) + ["Blocks repaired: %d" % repaired]
                self.assertEqual(text.stdout.decode().splitlines(), expected)
                missing = [i + 1 for i in rebuilt if i in removed]
                damaged_volumes = [i + 1 for i in rebuilt if i not in removed]
                warnings = (["Missing volumes: " + ", ".join(map(str, missing))] if missing else []) + \
                           (["Damaged volumes: " + ", ".join(map(str, damaged_volumes))] if damaged_volumes else [])
                self.assertEqual(text.stderr.decode().splitlines(), warnings)
                self.assertEqual([n["text"] for n in report["notices"]], warnings)

                # And so does the log, volume by volume.
                records = log_records(report["summary"]["log_path"])
                by_key = lambda key: [(r.get("entry"), r["msg"]) for r in records if r.get("msg_id") == key]
                self.assertEqual(by_key("recovery.damaged"),
                                 [(str(i), "Damaged blocks: %d" % s["damaged_blocks"])
                                  for i, s in enumerate(states) if s["damaged_blocks"]])
                self.assertEqual(by_key("recovery.repaired"),
                                 [(str(i), "Blocks repaired: %d" % s["repaired_blocks"]) for i, s in enumerate(states)])
                self.assertEqual(by_key("ops.parity_rebuilt"), [(None, "Volumes rebuilt: %d" % len(rebuilt))])

    def test_foreign_entries_cut_short_fail_by_name(self):
        if not have_helper():
            self.skipTest("kestrix-foreign is not beside kestrix")
        # A zip whose stored entry says it is longer than its data.
        cut = self.home.path("cut.zip")
        with zipfile.ZipFile(cut, "w", zipfile.ZIP_STORED) as z:
            z.writestr("big.bin", os.urandom(5000))
            z.writestr("ok.txt", b"fine\n")
        data = bytearray(open(cut, "rb").read())
        local = data.find(b"PK\x03\x04")
        central = data.find(b"PK\x01\x02")
        data[local + 22:local + 26] = struct.pack("<I", 9000)
        data[central + 24:central + 28] = struct.pack("<I", 9000)
        with open(cut, "wb") as f:
            f.write(data)
        cases = [(cut, "big.bin", "ok.txt")]
        for archive, short, whole in cases:
            with self.subTest(archive=os.path.basename(archive)):
                out = self.home.path("out-" + os.path.basename(archive))
                result = self.ok(self.home.run("unpack", archive, "--out", out, "--no-smart"), 1)
                self.assertIn(("File damaged: " + short + "\n").encode(), result.stderr)
                self.assertFalse(os.path.lexists(os.path.join(out, short)), "a cut entry is not left as if whole")
                if whole:
                    self.assertTrue(os.path.isfile(os.path.join(out, whole)))
                report = json.loads(self.ok(self.home.run("unpack", archive, "--out", out + "-json", "--no-smart",
                                                          "--json"), 1).stdout)["report"]
                self.assertEqual(report["status"]["state"], "partial")
                self.assertEqual([(n["msg_id"], n.get("entry")) for n in report["notices"]],
                                 [("error.entry_damaged", short)])

    def test_a_tar_of_dot_unpacks_without_a_warning(self):
        if not (have_helper() and shutil.which("tar")):
            self.skipTest("needs kestrix-foreign beside kestrix and tar")
        src, files = self.home.tree()
        archive = self.home.path("dot.tar")
        subprocess.run(["tar", "-C", src, "-cf", archive, "."], check=True, timeout=TIMEOUT)
        out = self.home.path("out")
        result = self.ok(self.home.run("unpack", archive, "--out", out, "--no-smart"))
        self.assertNotIn(b"Unsafe path", result.stderr)
        self.assert_same_files(src, out, files)


    def test_sets_split_by_other_programs_are_refused_by_name(self):
        # The helper is handed one file: a set another program split into parts is refused up
        # front, never read as a damaged archive; a whole archive beside it reads as before.
        if not have_helper():
            self.skipTest("kestrix-foreign is not beside kestrix")
        firsts = []
        samples = libarchive_samples()
        if samples is None:
            print("skipped the RAR sets: libarchive's test samples were not found (KX_LIBARCHIVE_SAMPLES)")
        else:
            for name in (["test_read_format_rar5_multiarchive.part%02d.rar" % n for n in range(1, 9)] +
                         ["test_read_format_rar_multivolume.part%04d.rar" % n for n in range(1, 5)]):
                uudecode(os.path.join(samples, name + ".uu"), self.home.path(name))
            firsts += ["test_read_format_rar5_multiarchive.part01.rar", "test_read_format_rar_multivolume.part0001.rar"]
        if shutil.which("7zz"):
            for i in range(3):
                self.home.write("big/part-%d.bin" % i, os.urandom(200000))
            subprocess.run(["7zz", "a", "-bd", "-mx0", "-v300k", self.home.path("s.7z"), self.home.path("big")],
                           stdout=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
            subprocess.run(["7zz", "a", "-bd", "-mx0", self.home.path("whole.7z"), self.home.path("big")],
                           stdout=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
            firsts.append("s.7z.001")
        else:
            print("skipped the 7z set: 7zz is not installed")
        for first in firsts:
            with self.subTest(set=first):
                path = self.home.path(first)
                for args in (["list", path], ["unpack", path, "--out", self.home.path("out-" + first)]):
                    result = self.ok(self.home.run(*args), 9)
                    self.assertIn(("%s is one part of a set split by another program" % path).encode(),
                                  result.stderr)
                    self.assertNotIn(b"damaged", result.stderr)
        if shutil.which("7zz"):
            self.ok(self.home.run("unpack", self.home.path("whole.7z"), "--out", self.home.path("out-whole")))

    def test_entries_of_a_method_the_reader_lacks_are_named(self):
        # Deflate64 is a method this build does not decode, in 7z and in zip; in the 7z the
        # links' targets are packed with it too, so their headers fail half read. Every line
        # names its entry by its path, and the refusal names the method. (The zip writer stores
        # what does not shrink, so the file must compress.)
        if not (have_helper() and shutil.which("7zz")):
            self.skipTest("needs kestrix-foreign beside kestrix and 7zz")
        self.home.write("d/dir/file.txt", "hello\n" * 2000)
        os.symlink("file.txt", self.home.path("d", "dir", "link1"))
        os.symlink("/etc/hostname", self.home.path("d", "dir", "link2"))
        for archive, make in (("d.7z", ["-snl", "-m0=Deflate64"]), ("d.zip", ["-tzip", "-mm=Deflate64"])):
            with self.subTest(archive=archive):
                path = self.home.path(archive)
                subprocess.run(["7zz", "a", "-bd", *make, path, "dir"], cwd=self.home.path("d"),
                               stdout=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
                listed = self.ok(self.home.run("list", path)).stdout.decode()
                for name in ("dir/file.txt", "dir/link1", "dir/link2"):
                    self.assertIn(name, listed)
                self.assertNotIn("#", listed)
                out = self.home.path("out-" + archive)
                result = self.ok(self.home.run("unpack", path, "--out", out, "--no-smart"), 1)
                lines = result.stderr.decode().splitlines()
                self.assertIn("Uses the compression method Deflate64, which isn't supported: dir/file.txt", lines)
                for line in lines:
                    if not line.startswith("Log: "):
                        self.assertRegex(line, r"dir/(file\.txt|link1|link2)$")
                self.assertFalse(os.path.exists(os.path.join(out, "dir", "file.txt")))

class Messages(EndToEnd):
    """Messages through the real program, without a terminal and at one."""

    HOW = b"Give the password with --password-file FILE or --ask-password\n"

    def test_no_password_is_not_a_wrong_one(self):
        archive, _ = self.pack("--password-file", self.home.password_file())
        noise = self.home.write("notes.bin", os.urandom(3000))
        cases = [
            (["test", archive], b"This archive needs a password\n"),
            (["info", archive], b"This archive needs a password\n"),
            (["list", noise], b"Not an archive this app knows, or a hidden archive that needs its password\n"),
        ]
        for args, text in cases:
            with self.subTest(args=args[0] + " " + os.path.basename(args[1])):
                result = self.ok(self.home.run(*args), 4)
                err = result.stderr
                self.assertTrue(err.startswith(text + self.HOW), err)
                self.assertNotIn(b"Wrong", err)
        # Tried and refused, a password is wrong.
        wrong = self.home.password_file("wrong", WRONG + "\n")
        result = self.ok(self.home.run("test", "--password-file", wrong, archive), 4)
        self.assertTrue(result.stderr.startswith(b"Wrong password\n"), result.stderr)
        self.assertNotIn(self.HOW, result.stderr)
        # At a terminal the program asks instead.
        session = self.pty("info", archive)
        session.wait_for(b"Password: ")
        session.type(PASSWORD.encode() + b"\n")
        self.assertEqual(session.finish(), 0, session.seen)
        self.assertNotIn(b"needs a password", session.seen)
        # A profile that wants a password says so, and how to give one.
        src = self.home.path("src")
        result = self.ok(self.home.run("pack", src, "--out", self.home.path("s.kstx"), "--profile", "secure"), 2)
        self.assertEqual(result.stderr, b"A password is required\n" + self.HOW)

    def encrypted_7z(self):
        if not (have_helper() and shutil.which("7zz")):
            self.skipTest("needs kestrix-foreign beside kestrix and 7zz")
        src, _ = self.home.tree()
        archive = self.home.path("locked.7z")
        subprocess.run(["7zz", "a", "-p" + PASSWORD, archive, src], stdout=subprocess.DEVNULL, check=True,
                       timeout=TIMEOUT)
        return archive

    def test_encryption_the_reader_lacks_is_refused_before_any_password(self):
        archive = self.encrypted_7z()
        text = b"This kind of encryption isn't supported\n"
        result = self.ok(self.home.run("unpack", archive, "--out", self.home.path("out")), 9)
        self.assertTrue(result.stderr.startswith(text), result.stderr)
        self.assertFalse(os.path.exists(self.home.path("out")))
        session = self.pty("unpack", archive, "--out", self.home.path("out"))
        self.assertEqual(session.finish(), 9, session.seen)
        self.assertNotIn(b"Password", session.seen)
        self.assertIn(text.rstrip(), session.seen)
        # Listed, its encrypted files are marked as ones that cannot be extracted.
        listed = self.ok(self.home.run("list", archive)).stdout.decode().splitlines()
        self.assertTrue(any(line.startswith("!") and line.endswith("readme.txt") for line in listed), listed)

    def test_options_say_what_each_format_takes(self):
        src, _ = self.home.tree()
        help_text = self.ok(self.home.run("pack", "--help")).stdout.decode()
        self.assertIn("Compression method: zip: deflate, store; 7z: deflate, zstd, store\n", help_text)
        result = self.ok(self.home.run("pack", src, "--format", "zip", "--method", "zstd",
                                       "--out", self.home.path("a.zip")), 2)
        self.assertEqual(result.stderr, b"zip archives can't be compressed with zstd\n")
        result = self.ok(self.home.run("pack", src, "--method", "deflate", "--out", self.home.path("a.kstx")), 2)
        self.assertEqual(result.stderr, b"kstx archives can't be compressed with deflate\n")
        result = self.ok(self.home.run("pack", src, "--method", "lzma", "--out", self.home.path("a.kstx")), 2)
        self.assertEqual(result.stderr, b"Unknown compression method: lzma\n")
        if have_helper():
            result = self.ok(self.home.run("pack", src, "--format", "7z", "--method", "zstd",
                                           "--out", self.home.path("a.7z")))
            self.assertIn(b"Few other programs can open 7z archives compressed with zstd\n", result.stderr)
        # Values are refused by the option's name.
        result = self.ok(self.home.run("pack", src, "--parity", "many"), 2)
        self.assertEqual(result.stderr, b"Invalid value for --parity: many\n")

    def test_missing_sources_and_replaced_files_are_named_once(self):
        src, _ = self.home.tree()
        gone = self.home.path("gone")
        result = self.ok(self.home.run("pack", src, gone, "--out", self.home.path("a.kstx")), 2)
        self.assertEqual(result.stderr.decode(), "Can't access: %s\n" % gone)
        result = self.ok(self.home.run("pack", gone, "--out", self.home.path("a.kstx")), 2)
        self.assertEqual(result.stderr.decode(), "Can't access: %s\n" % gone)

        archive, _ = self.pack("--recovery", "0")
        self.ok(self.home.run("split", archive, "--volume", "64 KiB"))
        volumes = sorted(n for n in os.listdir(self.home.root) if n.startswith("a.0") and n.endswith(".kstx"))
        first = self.home.path(volumes[0])
        result = self.ok(self.home.run("split", first, "--volume", "100 KiB"), 10)
        self.assertIn(("Files to be replaced, including the source volumes (%d): %s\n"
                       % (len(volumes), ", ".join(volumes))).encode(), result.stderr)

    def test_settings_errors_speak_the_interface_language(self):
        self.home.write("config/Kestrix/settings.toml", "[cli.exit]\nusage = 42\n")
        result = self.ok(self.home.run("list", self.home.path("none.kstx")), 2)
        settings = self.home.path("config", "Kestrix", "settings.toml")
        self.assertEqual(result.stderr.decode().splitlines(),
                         ["Error in the settings file", "%s: “cli.exit.usage” can't be changed in the settings file"
                          % settings])

    def test_a_bad_value_names_its_settings_file_and_line(self):
        # The user's own file and one given on the command line: the value's file and line.
        own = self.home.path("config", "Kestrix", "settings.toml")
        self.home.write("config/Kestrix/settings.toml", SETTINGS + '[threads]\nmax = "four"\n')
        given = self.home.write("bad.toml", '# mine\n\n[mode]\ndefault = "max"\n')
        for args, where in [([], own + ":4: not a valid settings file: "),
                            (["--settings", given], given + ":4: a value isn't allowed: mode.default")]:
            with self.subTest(where=where):
                result = self.ok(self.home.run("list", *args, self.home.path("none.kstx")), 2)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(lines[0], "Error in the settings file", lines)
                self.assertTrue(lines[1].startswith(where), lines)


class Retries(EndToEnd):
    """The natural retry: the same command again, after a run that found its work done or one
    that was killed while it replaced a file."""

    OLD = 1500000000

    def older_files(self, folder, names):
        for name in names:
            path = self.home.write(os.path.join(folder, name), "the user's older " + name)
            os.utime(path, (self.OLD, self.OLD))

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_a_rerun_that_changes_nothing_keeps_the_undo_of_the_change(self):
        names = ["a.txt", "b.txt", "c.txt"]
        for name in names:
            self.home.write(os.path.join("docs", name), "the archive's newer " + name)
        archive = self.home.path("docs.kstx")
        self.ok(self.home.run("pack", self.home.path("docs"), "--out", archive))
        out = self.home.path("out")
        self.older_files(os.path.join(out, "docs"), names)
        unpack = ("unpack", archive, "--out", out, "--overwrite", "newer")
        self.ok(self.home.run(*unpack))
        for name in names:
            self.assertEqual(self.read(os.path.join(out, "docs", name)), b"the archive's newer " + name.encode())
        # The same command again: every file is skipped, nothing changes.
        again = self.ok(self.home.run(*unpack), 1)
        self.assertEqual(again.stderr.decode().count("Existing file is newer, skipped"), 3, again.stderr)
        # Undo takes back the unpacking that did change the files.
        undone = self.ok(self.home.run("undo"))
        self.assertIn("Restored: 3, removed: 3, kept: 0", undone.stdout.decode())
        for name in names:
            self.assertEqual(self.read(os.path.join(out, "docs", name)), b"the user's older " + name.encode())
        self.ok(self.home.run("undo"), 2)

    def killed_at_rename(self, args, when):
        """Runs the program under strace, killed as it enters its `when`-th rename; true when it
        was killed."""
        renames = "rename,renameat,renameat2"
        result = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=" + renames,
                                 "-e", "inject=%s:signal=KILL:when=%d" % (renames, when), kestrix(), *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.home.env, timeout=TIMEOUT)
        return result.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL)

    def test_retry_with_yes_after_a_kill_while_replacing(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        probe = subprocess.run(["strace", "-o", "/dev/null", "true"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if probe.returncode != 0:
            self.skipTest("strace cannot trace here: %r" % probe.stderr)
        src, _ = self.home.tree()
        # The volumes to join, made once.
        whole = self.home.path("whole.kstx")
        self.ok(self.home.run("pack", src, "--out", whole, "--recovery", "0"))
        parts = self.home.path("parts")
        os.makedirs(parts)
        self.ok(self.home.run("split", whole, "--volume", "64 KiB", "--out", os.path.join(parts, "p.kstx")))
        first = os.path.join(parts, sorted(os.listdir(parts))[0])
        target = self.home.path("target", "a.kstx")
        cases = {
            "pack": ["pack", src, "--out", target, "--yes"],
            "join": ["join", first, "--out", target, "--yes"],
        }
        for name, args in cases.items():
            with self.subTest(command=name):
                old = b"the user's own a.kstx, not to be lost"
                # The kill comes as the new archive is moved to its name: the old one lies in
                # the stash, and the name is free.
                for when in range(1, 16):
                    shutil.rmtree(self.home.state, ignore_errors=True)
                    shutil.rmtree(self.home.path("data"), ignore_errors=True)
                    shutil.rmtree(os.path.dirname(target), ignore_errors=True)
                    self.home.write(target, old)
                    self.assertTrue(self.killed_at_rename(args, when), "%s ended before rename %d" % (name, when))
                    if not os.path.exists(target):
                        break
                else:
                    self.fail("no rename of %s freed the target's name" % name)
                retried = self.ok(self.home.run(*args))
                self.assertIn("An interrupted operation was undone first", retried.stderr.decode())
                self.assertNotEqual(self.read(target), old)
                self.ok(self.home.run("test", target))
                self.assertEqual(os.listdir(os.path.dirname(target)), ["a.kstx"])
                self.ok(self.home.run("undo"))
                self.assertEqual(self.read(target), old)
                self.assertEqual(os.listdir(os.path.dirname(target)), ["a.kstx"])


class Hostile(EndToEnd):
    """Names that would act on a terminal, names that are not UTF-8, deep trees, full disks and
    inputs without end."""

    def test_settings_files_without_end_are_refused(self):
        fifo = self.home.path("settings.fifo")
        os.mkfifo(fifo)
        huge = self.home.path("huge.toml")
        with open(huge, "wb") as f:
            f.truncate(64 << 20)  # sparse: no disk space taken
        for path, reason in [("/dev/zero", "not a regular file"), (fifo, "not a regular file"),
                             (huge, "File too large")]:
            with self.subTest(path=path):
                result = self.ok(self.home.run("list", "--settings", path, self.home.path("none.kstx")), 2)
                self.assertEqual(result.stderr.decode().splitlines(),
                                 ["Error in the settings file", "%s: couldn't read it: %s" % (path, reason)])

    # Name, and how the terminal shows it.
    CONTROL_NAMES = [
        ("esc\x1b]0;owned\x07", "esc\\e]0;owned\\a"),
        ("bel\x07", "bel\\a"),
        ("cr\rx", "cr\\rx"),
        ("lf\nExtracted to: -etc", "lf\\nExtracted to: -etc"),
        ("bs\x08\x08x", "bs\\b\\bx"),
        ("rlo\u202etxt.exe", "rlo\\u{202e}txt.exe"),
        ("nel\u0085x", "nel\\u{85}x"),
    ]
    RAW = [b"\x1b", b"\x07", b"\x08", "\u202e".encode(), "\u0085".encode()]

    def control_tree(self):
        src = self.home.path("ctl")
        os.makedirs(src)
        for name, _ in self.CONTROL_NAMES:
            with open(os.path.join(src, name), "w") as f:
                f.write(name)
        return src

    def assert_shown_escaped(self, seen):
        for raw in self.RAW:
            self.assertNotIn(raw, seen)
        # A line end in a name never starts a line of its own.
        self.assertNotIn(b"\nExtracted to: -etc", seen.replace(b"\r\n", b"\n"))

    def test_control_characters_reach_the_terminal_escaped(self):
        src = self.control_tree()
        archive = self.home.path("ctl.kstx")
        self.ok(self.home.run("pack", src, "--out", archive))
        listing = self.pty("list", archive)
        self.assertEqual(listing.finish(), 0, listing.seen)
        self.assert_shown_escaped(listing.seen)
        for _, shown in self.CONTROL_NAMES:
            self.assertIn(("ctl/" + shown).encode(), listing.seen)
        # Unpacking warns about the names; the warnings are escaped as well.
        unpacking = self.pty("unpack", archive, "--out", self.home.path("out"))
        self.assertEqual(unpacking.finish(), 0, unpacking.seen)
        self.assert_shown_escaped(unpacking.seen)
        self.assertIn(b"Invisible characters in the name: ctl/bel\\a", unpacking.seen)
        for name, _ in self.CONTROL_NAMES:
            self.assertTrue(os.path.exists(os.path.join(self.home.path("out"), "ctl", name)), name)
        # JSON keeps the names as they are, in its own escapes.
        listed = json.loads(self.ok(self.home.run("list", archive, "--json")).stdout)
        paths = {entry["path"] for entry in listed["report"]["output"]["entries"]}
        for name, _ in self.CONTROL_NAMES:
            self.assertIn("ctl/" + name, paths)

    def test_names_that_are_not_utf8_stay_apart(self):
        src = self.home.path("bytes").encode()
        os.makedirs(src)
        for last, data in ((b"\xff", b"first"), (b"\xfe", b"second")):
            with open(os.path.join(src, b"a" + last), "wb") as f:
                f.write(data)
        archive = self.home.path("bytes.kstx")
        packed = self.ok(self.home.run("pack", src, "--out", archive), 1)
        warnings = packed.stderr.decode()
        self.assertIn("Renamed: a\\xFE \u2192 a\ufffd\n", warnings)
        self.assertIn("Renamed: a\\xFF \u2192 a\ufffd (2)\n", warnings)
        out = self.home.path("out")
        self.ok(self.home.run("unpack", archive, "--out", out))
        got = {}
        for name in os.listdir(os.path.join(out, "bytes")):
            with open(os.path.join(out, "bytes", name), "rb") as f:
                got[name] = f.read()
        self.assertEqual(got, {"a\ufffd": b"second", "a\ufffd (2)": b"first"})

    def test_tree_deeper_than_a_path_packs_and_unpacks_whole(self):
        # 50 folders of 100-byte names: paths of 5,000 bytes and more, beyond what one system
        # call takes.
        top = self.home.path("deep")
        os.makedirs(top)
        names = ["%02d" % i + "d" * 98 for i in range(50)]
        fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for name in names:
                os.mkdir(name, dir_fd=fd)
                inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = inner
            leaf = os.open("bottom.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(leaf, b"at the bottom\n")
            os.close(leaf)
        finally:
            os.close(fd)
        archive = self.home.path("deep.kstx")
        packed = self.ok(self.home.run("pack", top, "--out", archive))
        self.assertEqual(packed.stderr, b"")
        out = self.home.path("out")
        self.ok(self.home.run("unpack", archive, "--out", out))
        fd = os.open(os.path.join(out, "deep"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            for name in names:
                inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = inner
            leaf = os.open("bottom.txt", os.O_RDONLY, dir_fd=fd)
            self.assertEqual(os.read(leaf, 100), b"at the bottom\n")
            os.close(leaf)
        finally:
            os.close(fd)

    def small_disk(self, options="size=50m", name="disk"):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        disk = self.home.path(name)
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", disk],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %r" % mounted.stderr)
        self.addCleanup(subprocess.run, ["umount", "-l", disk])
        return disk

    def assert_no_space(self, result):
        """Exit 8, and the message shows what the 50 MB disk really has free, the reserve apart."""
        self.ok(result, 8)
        text = result.stderr.decode()
        found = re.findall(r"Not enough space: [0-9.]+ [A-Z]+ needed plus a reserve of 1\.0 GB, ([0-9.]+) MB free",
                           text)
        self.assertTrue(found, text)
        for free in found:
            self.assertGreater(float(free), 40.0, text)
            self.assertLessEqual(float(free), 50.0, text)

    def test_full_disk_is_no_space_and_leaves_what_was_there(self):
        disk = self.small_disk()
        big = self.home.path("big")
        self.home.write("big/random.bin", os.urandom(60 << 20))
        # An older archive on that disk stays as it was.
        old = os.path.join(disk, "big.kstx")
        self.ok(self.home.run("pack", self.home.tree()[0], "--out", old, "--yes"))
        with open(old, "rb") as f:
            before = f.read()
        self.assert_no_space(self.home.run("pack", big, "--out", old, "--yes"))
        with open(old, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(sorted(os.listdir(disk)), ["big.kstx"])

        # A split of a large archive onto that disk.
        archive = self.home.path("big.kstx")
        self.ok(self.home.run("pack", big, "--out", archive))
        self.assert_no_space(self.home.run("split", archive, "--volume", "10 MiB",
                                           "--out", os.path.join(disk, "parts.kstx"), "--yes"))
        self.assertEqual(sorted(os.listdir(disk)), ["big.kstx"])

        # Unpacking there: the free space shown is what the disk has, not the reserve.
        result = self.home.run("unpack", archive, "--out", os.path.join(disk, "out"))
        self.assert_no_space(result)

    def test_space_figures_keep_the_reserve_apart(self):
        disk = self.small_disk()
        tiny = self.home.path("tiny.kstx")
        self.home.write("tiny/six.txt", b"sixbyt")
        self.ok(self.home.run("pack", self.home.path("tiny"), "--out", tiny))
        out = os.path.join(disk, "out")
        result = self.home.run("unpack", tiny, "--out", out, "--yes")
        self.assert_no_space(result)
        self.assertIn("Not enough space: 6 B needed plus a reserve of 1.0 GB,", result.stderr.decode())
        self.assertNotIn(b"Extracted to", result.stdout)
        self.assertFalse(os.path.exists(out))
        # A foreign archive that fills the disk says how much room it wanted, as our own does.
        if not have_helper():
            return
        self.home.write("big/random.bin", os.urandom(60 << 20))
        for fmt in ("zip", "tar.zst"):
            with self.subTest(format=fmt):
                target = os.path.join(disk, "big." + fmt)
                packed = self.home.run("pack", self.home.path("big"), "--format", fmt, "--out", target, "--yes")
                self.assert_no_space(packed)
                self.assertRegex(packed.stderr.decode(), r"Not enough space: (60\.0|62\.9) MB needed")
                self.assertEqual(os.listdir(disk), [])

    def test_unpack_stopped_by_a_full_disk_leaves_no_bare_folders(self):
        # Room beyond the reserve (a tmpfs takes memory only for what is written) but few inodes:
        # the folders are made, then the disk is full after a few files.
        disk = self.small_disk("size=2g,nr_inodes=10")
        for folder in ("a", "b", "c"):
            for i in range(5):
                self.home.write("tree/%s/%d.txt" % (folder, i), "file %s %d\n" % (folder, i))
        archive = self.home.path("tree.kstx")
        self.ok(self.home.run("pack", self.home.path("tree"), "--out", archive))
        out = os.path.join(disk, "out")
        result = self.ok(self.home.run("unpack", archive, "--out", out, "--yes"), 8)
        self.assertIn("Not enough space:", result.stderr.decode())
        self.assertNotIn(b"Extracted to", result.stdout)
        for top, folders, files in os.walk(disk):
            if top != disk:
                self.assertTrue(folders or files, "%s is left empty" % top)

    def test_password_file_without_end_is_refused(self):
        archive, _ = self.pack()
        long_line = self.home.write("long", b"x" * (100 << 20))
        for path in ("/dev/zero", long_line):
            with self.subTest(path=path):
                result = self.ok(self.home.run("list", "--password-file", path, archive), 2)
                self.assertEqual(result.stderr.decode(), "Couldn't read the password file: %s\n" % path)

    def test_first_interrupt_while_unlocking_cancels_at_once(self):
        # A costly slot (the strong profile, 1 GiB and 4 passes): the interrupt comes while it
        # is derived, for a listing and for an unpacking, which unlocks while it plans.
        self.home.write("config/Kestrix/settings.toml", '[kdf]\ndefault_profile = "strong"\n')
        pw = self.home.password_file()
        archive, _ = self.pack("--password-file", pw)
        for args in (["list", archive], ["unpack", archive, "--out", self.home.path("out")]):
            with self.subTest(command=args[0]):
                session = self.pty(*args, "--password-file", pw)
                session.wait_for(b"Checking the password: key 1 of 1")
                os.killpg(session.proc.pid, signal.SIGINT)
                self.assertEqual(session.finish(), 6, session.seen)
                self.assertFalse(os.path.exists(self.home.path("out")))

    def unpack_code(self, data, name):
        path = self.home.write(name, data)
        out = self.home.path("out-" + name)
        result = self.home.run("unpack", path, "--out", out)
        return result.returncode, result

    def test_damaged_gzip_streams_fail_and_are_called_damaged(self):
        if not have_helper():
            self.skipTest("kestrix-foreign is not beside kestrix")
        import gzip
        import io
        import tarfile
        content = b"kestrix gzip check " * 40
        single = io.BytesIO()
        with gzip.GzipFile(filename="note.txt", mode="wb", fileobj=single, mtime=0) as z:
            z.write(content)
        packed = io.BytesIO()
        with tarfile.open(fileobj=packed, mode="w") as tar:
            info = tarfile.TarInfo("note.txt")
            info.size = len(content)
            tar.addfile(info, io.BytesIO(content))
        streams = {"note.txt.gz": single.getvalue(), "notes.tar.gz": gzip.compress(packed.getvalue(), mtime=0)}
        for name, data in streams.items():
            self.assertEqual(self.unpack_code(data, name)[0], 0)
            # One bit flipped in the compressed data, in the CRC-32 and in the length: each changes
            # what the stream says, and each is found.
            trailer = len(data) - 8
            for at in (trailer - 3, trailer + 1, trailer + 5):
                with self.subTest(stream=name, byte=at):
                    damaged = bytearray(data)
                    damaged[at] ^= 0x10
                    code, result = self.unpack_code(bytes(damaged), "%d-%s" % (at, name))
                    self.assertEqual(code, 5, result.stderr)
        # A file with a gzip signature that does not decode at all is damaged too, not unknown.
        self.assertEqual(self.unpack_code(b"\x1f\x8b\x08\x00" + b"\xff" * 40, "junk.gz")[0], 5)

    def test_tar_zst_carries_a_checksum(self):
        if not have_helper() or not shutil.which("zstd"):
            self.skipTest("needs kestrix-foreign beside kestrix and zstd")
        src, _ = self.home.tree()
        archive = self.home.path("t.tar.zst")
        self.ok(self.home.run("pack", src, "--format", "tar.zst", "--out", archive))
        self.assertEqual(subprocess.run(["zstd", "-t", "-q", archive]).returncode, 0)
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0x01
        damaged = self.home.write("damaged.tar.zst", bytes(data))
        checked = subprocess.run(["zstd", "-t", "-q", damaged], stderr=subprocess.PIPE)
        self.assertNotEqual(checked.returncode, 0)

    def test_settings_file_named_but_missing(self):
        missing = self.home.path("nosuch.toml")
        result = self.ok(self.home.run("list", "--settings", missing, self.home.path("a.kstx")), 2)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(lines[0], "Error in the settings file")
        self.assertTrue(lines[1].startswith(missing), lines)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BIN, SOURCE = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
