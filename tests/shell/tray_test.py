#!/usr/bin/env python3
"""The tray, the second start and the window rule's bus question, against a stand-in
status-notifier watcher on a private session bus. Run under `xvfb-run -a dbus-run-session`.

    tray_test.py LAUNCHER FIXTURE_PROGRAM FAKE_WATCHER HOST_PROBE
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

LAUNCHER, FIXTURE, WATCHER, PROBE = sys.argv[1:5]


def environment(home, **changes):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


class Lines:
    """A child whose output lines are collected as they come."""

    def __init__(self, argv, env=None, as_json=False):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True)
        self.lines, self.errors = [], []
        self.lock = threading.Condition()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines, as_json), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.errors, False), daemon=True).start()

    def _read(self, stream, into, as_json):
        for line in stream:
            with self.lock:
                into.append(json.loads(line) if as_json else line.rstrip("\n"))
                self.lock.notify_all()

    def wait_for(self, test, timeout=60):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                found = test()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out; lines {self.lines[-20:]}, stderr {self.errors[-20:]}")
                self.lock.wait(left)

    def line(self, prefix, nth=1, timeout=60):
        def found():
            hits = [l for l in self.lines if l.startswith(prefix)]
            return hits[nth - 1] if len(hits) >= nth else None
        return self.wait_for(found, timeout)

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)


def menu_labels(watcher, expected, timeout=20):
    """Asks the watcher for the menu until it shows `expected` (the menu follows with a delay)."""
    deadline = time.monotonic() + timeout
    asked = 0
    while True:
        watcher.send("menu")
        asked += 1
        labels = watcher.line("labels", asked)
        if labels == "labels " + expected or time.monotonic() > deadline:
            return labels
        time.sleep(0.2)


class TrayTest(unittest.TestCase):
    def test_tray_menu_language_second_start_and_quit(self):
        watcher = Lines([WATCHER, "true"])
        try:
            watcher.line("ready")
            home = tempfile.mkdtemp()
            env = environment(home)
            launcher = Lines([FIXTURE], env, as_json=True)
            try:
                launcher.wait_for(lambda: True if any(r["step"] == "done" for r in launcher.lines) else None)
                watcher.line("item ")
                self.assertEqual(menu_labels(watcher, "Open launcher|Quit"), "labels Open launcher|Quit")

                launcher.send("de")
                answer = launcher.wait_for(
                    lambda: next((r["value"] for r in launcher.lines if r["step"] == "tray_language"), None))
                self.assertTrue(answer["ok"], answer)
                self.assertEqual(menu_labels(watcher, "Launcher öffnen|Beenden"), "labels Launcher öffnen|Beenden")

                # A second start hands over to this one and ends at once; this window comes forward.
                second = subprocess.run([LAUNCHER], env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(second.returncode, 0, second.stderr)
                hints = subprocess.run(["xprop", "-name", "KELO", "WM_HINTS"], capture_output=True, text=True).stdout
                self.assertIn("urgency", hints.lower())

                # Quit from the menu ends the program with status 0.
                watcher.send("click 1")
                self.assertEqual(launcher.proc.wait(timeout=30), 0, launcher.errors[-20:])
            finally:
                launcher.stop()
        finally:
            watcher.stop()

    def test_hide_only_on_wayland_with_a_confirmed_host(self):
        # (watcher mode or None for no watcher, WAYLAND_DISPLAY or None when unset, decision)
        cases = [
            ("true", "wayland-0", "hide"),
            ("true", "", "hide"),  # set, even empty
            ("true", None, "minimize"),
            ("false", "wayland-0", "minimize"),
            ("hang", "wayland-0", "minimize"),
            (None, "wayland-0", "minimize"),
        ]
        home = tempfile.mkdtemp()
        for mode, wayland, decision in cases:
            with self.subTest(mode=mode, wayland=wayland):
                watcher = Lines([WATCHER, mode]) if mode else None
                try:
                    if watcher:
                        watcher.line("ready")
                    out = subprocess.run([PROBE], env=environment(home, WAYLAND_DISPLAY=wayland),
                                         capture_output=True, text=True, timeout=30, check=True).stdout.split()
                    self.assertEqual(out[0], decision)
                    if mode == "hang":
                        # No answer: given up at the bus question's own limit, not later.
                        self.assertGreaterEqual(int(out[1]), 250)
                        self.assertLess(int(out[1]), 2000)
                finally:
                    if watcher:
                        watcher.stop()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
