#!/usr/bin/python3
"""Terminal tests of the command line, run over a pseudo-terminal against term-probe.

Usage: term_pty_test.py PATH-TO-TERM-PROBE
"""

import fcntl
import os
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

PROBE = None
TIMEOUT = 20.0


class Session:
    """The probe on the slave side of a fresh pty, with that pty as its controlling terminal."""

    def __init__(self, mode):
        self.master, self.slave = os.openpty()

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen([PROBE, mode], stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, preexec_fn=own_terminal, close_fds=True)
        self.seen = b""

    def wait_for(self, text):
        deadline = time.monotonic() + TIMEOUT
        while text not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; got %r" % (text, self.seen))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("terminal closed waiting for %r; got %r" % (text, self.seen))
                self.seen += chunk
        return self.seen

    def type(self, data):
        os.write(self.master, data)

    def finish(self):
        code = self.proc.wait(timeout=TIMEOUT)
        # Collect what is left in the pty.
        while select.select([self.master], [], [], 0.2)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.seen += chunk
        return code

    def attrs(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


class TerminalTest(unittest.TestCase):
    def run_session(self, mode, steps):
        """Waits for each prompt, types its keys, and answers the exit code and the output."""
        session = Session(mode)
        try:
            for prompt, keys in steps:
                session.wait_for(prompt)
                time.sleep(0.1)
                session.type(keys)
            code = session.finish()
            return code, session.seen
        finally:
            session.close()

    def test_password_is_not_echoed_and_ends_with_a_newline(self):
        code, seen = self.run_session("password", [(b"Password: ", b"s3cret-word\r")])
        self.assertEqual(code, 0)
        self.assertNotIn(b"s3cret", seen)
        self.assertIn(b"Password: \r\n", seen)
        self.assertIn(b"password bytes=11", seen)

    def test_different_entries_are_a_mismatch(self):
        code, seen = self.run_session("password2", [(b"Password: ", b"one\r"), (b"Repeat: ", b"two\r")])
        self.assertEqual(code, 0)
        self.assertIn(b"error: Passwords don't match", seen)
        code, seen = self.run_session("password2", [(b"Password: ", b"same\r"), (b"Repeat: ", b"same\r")])
        self.assertIn(b"password bytes=4", seen)

    def test_empty_password_is_refused(self):
        _, seen = self.run_session("password", [(b"Password: ", b"\r")])
        self.assertIn(b"error: Empty password", seen)

    def test_confirmation_takes_y_only(self):
        for key, expected in [(b"y", b"yes"), (b"Y", b"yes"), (b"\r", b"no"), (b"n", b"no"), (b"x", b"no")]:
            with self.subTest(key=key):
                code, seen = self.run_session("confirm", [(b"Continue? [y/n] ", key)])
                self.assertEqual(code, 0)
                self.assertIn(b"\r\n" + expected + b"\r\n", seen)

    def test_collision_keys(self):
        cases = [(b"O", b"all=1 choice=0"), (b"r", b"all=0 choice=2"), (b"n", b"all=0 choice=3"),
                 (b"s", b"all=0 choice=1"), (b"x", b"all=0 choice=1"), (b"\x1b", b"all=0 choice=1")]
        for key, expected in cases:
            with self.subTest(key=key):
                code, seen = self.run_session("collision", [(b"(uppercase", key)])
                self.assertEqual(code, 0)
                self.assertIn(expected, seen)
                self.assertNotIn(b"\r\n" + key + b"\r\n", seen)  # the key is not echoed

    def test_collision_without_a_terminal_skips_unasked(self):
        proc = subprocess.run([PROBE, "collision"], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout, b"all=0 choice=1 cancelled=0\n")
        self.assertEqual(proc.stderr, b"")

    def test_interrupt_at_a_key_prompt_cancels_and_the_question_goes_on(self):
        session = Session("cancel-collision")
        try:
            session.wait_for(b"(uppercase")
            time.sleep(0.1)
            session.type(b"\x03")
            time.sleep(0.3)
            session.type(b"s")
            self.assertEqual(session.finish(), 0)
            self.assertIn(b"all=0 choice=1 cancelled=1", session.seen)
        finally:
            session.close()

    def assert_ended_with_terminal_restored(self, mode, prompt, interrupts):
        session = Session(mode)
        try:
            before = session.attrs()
            session.wait_for(prompt)
            time.sleep(0.1)
            for _ in range(interrupts):
                session.type(b"\x03")
                time.sleep(0.3)
            code = session.finish()
            self.assertEqual(code, -signal.SIGINT)
            after = session.attrs()
            self.assertTrue(after[3] & termios.ECHO, "echo is off after the interrupt")
            self.assertTrue(after[3] & termios.ICANON, "canonical mode is off after the interrupt")
            self.assertEqual(after, before)
        finally:
            session.close()

    def test_two_interrupts_at_a_key_prompt_end_the_process_with_the_terminal_restored(self):
        self.assert_ended_with_terminal_restored("cancel-collision", b"(uppercase", 2)

    def test_interrupt_at_a_password_prompt_before_the_run_restores_the_echo(self):
        self.assert_ended_with_terminal_restored("password", b"Password: ", 1)

    def test_interrupt_at_a_key_prompt_before_the_run_restores_the_terminal(self):
        self.assert_ended_with_terminal_restored("confirm", b"Continue?", 1)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: term_pty_test.py PATH-TO-TERM-PROBE")
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
