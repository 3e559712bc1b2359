#!/usr/bin/env python3
"""The launcher's end: the tray's Quit, SIGTERM, SIGINT and SIGHUP, each with a blocking step in flight
that only the exit's stop ends, and each with a page command in flight that the stop does not
reach. Run under `xvfb-run -a dbus-run-session`.

    exit_test.py FIXTURE_PROGRAM FAKE_WATCHER EXIT_BOUND_MS
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

FIXTURE, WATCHER, EXIT_BOUND = sys.argv[1], sys.argv[2], int(sys.argv[3]) / 1000.0
del sys.argv[1:4]


STEP = ("KELO_FIXTURE_STEP_IN_FLIGHT", "fixture: the step in flight")
COMMAND = ("KELO_FIXTURE_COMMAND_IN_FLIGHT", "fixture: the command in flight")


def environment(home, in_flight):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    env[in_flight[0]] = "1"
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    return env


class Lines:
    """A child whose output lines are collected as they come."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True)
        self.lines, self.errors = [], []
        self.lock = threading.Condition()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.errors), daemon=True).start()

    def _read(self, stream, into):
        for line in stream:
            with self.lock:
                into.append(line.rstrip("\n"))
                self.lock.notify_all()

    def line(self, test, timeout=60):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                hits = [l for l in self.lines if test(l)]
                if hits:
                    return hits[-1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out; lines {self.lines[-20:]}, stderr {self.errors[-20:]}")
                self.lock.wait(left)

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=20)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            stream.close()


def log_lines(home):
    path = os.path.join(home, ".config", "com.tamsu.kelolauncher", "logs", "launcher.log")
    with open(path, encoding="utf-8") as f:
        # Without the time stamp each line begins with.
        return [line.rstrip("\n").split(" ", 1)[1] for line in f if " " in line]


def wait_in_log(home, text, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if text in log_lines(home):
                return
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    raise AssertionError(f"{text!r} never logged")


def run_and_end(end, in_flight=STEP):
    """Starts the fixture with its step (or command) in flight, ends it by `end(launcher, watcher)`
    and gives the exit status, the seconds the end took and the log's lines."""
    watcher = Lines([WATCHER, "true"])
    try:
        watcher.line(lambda l: l == "ready")
        home = tempfile.mkdtemp()
        launcher = Lines([FIXTURE], environment(home, in_flight))
        try:
            launcher.line(lambda l: '"step":"done"' in l.replace(" ", ""))
            watcher.line(lambda l: l.startswith("item "))
            wait_in_log(home, in_flight[1] + " started")
            began = time.monotonic()
            end(launcher, watcher)
            status = launcher.proc.wait(timeout=60)
            took = time.monotonic() - began
        finally:
            launcher.stop()
        return status, took, log_lines(home), launcher.errors
    finally:
        watcher.stop()


def quit_from_tray(launcher, watcher):
    # The menu is read first: the item's menu follows its registration with a delay.
    deadline = time.monotonic() + 20
    asked = 0
    while True:
        watcher.send("menu")
        asked += 1
        labels = watcher.line(lambda l, n=asked: l.startswith("labels") and
                              sum(x.startswith("labels") for x in watcher.lines) >= n)
        if labels == "labels Open launcher|Quit" or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    watcher.send("click 1")


def signal_with(number):
    return lambda launcher, watcher: launcher.proc.send_signal(number)


def final_lines(lines):
    """The lines from the step's start on, less those about the page and the display, which come
    in their own time."""
    start = lines.index("fixture: the step in flight started")
    return [l for l in lines[start:] if not re.match(r"(renderer|page|web process)", l)]


class ExitTest(unittest.TestCase):
    def test_signals_end_the_launcher_as_its_quit_does(self):
        quit_status, quit_took, quit_log, quit_errors = run_and_end(quit_from_tray)
        print(f"quit: status {quit_status} after {quit_took:.2f} s", file=sys.stderr)
        self.assertEqual(quit_status, 0, quit_errors[-20:])
        self.assertLess(quit_took, EXIT_BOUND, quit_log[-10:])
        self.assertEqual(quit_log[-1], "fixture: the step in flight ended")
        # SIGHUP: the terminal that started it was closed.
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number):
                status, took, log, errors = run_and_end(signal_with(number))
                print(f"signal {number}: status {status} after {took:.2f} s", file=sys.stderr)
                self.assertEqual(status, quit_status, errors[-20:])
                self.assertLess(took, EXIT_BOUND, log[-10:])
                self.assertEqual(final_lines(log), final_lines(quit_log))

    def test_a_command_that_the_stop_does_not_reach_ends_on_its_strand_within_the_bound(self):
        ends = [("quit", quit_from_tray)] + [(f"signal {n}", signal_with(n))
                                              for n in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)]
        for name, end in ends:
            with self.subTest(end=name):
                status, took, log, errors = run_and_end(end, COMMAND)
                print(f"{name} with a command in flight: status {status} after {took:.2f} s", file=sys.stderr)
                self.assertEqual(status, 0, errors[-20:])
                self.assertLess(took, EXIT_BOUND, log[-10:])
                self.assertIn("fixture: the command in flight ended", log)


if __name__ == "__main__":
    unittest.main()
