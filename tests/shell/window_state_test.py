#!/usr/bin/env python3
"""The page hears of the window's maximized state when a real window manager changes it. Run
under tests/support/on_display.sh (a virtual display of its own and a private session bus).

    window_state_test.py FIXTURE_PROGRAM

A bare X server answers no maximize request: openbox manages this display, and wmctrl asks it to
maximize and restore the launcher's window the way a desktop's own controls do.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

FIXTURE = sys.argv[1]
TITLE = "KELO"


def environment(home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    return env


def poll(what, test, timeout=30):
    """Calls `test` until it gives something other than None, for at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = test()
        if found is not None:
            return found
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def wmctrl(*args):
    return subprocess.run(["wmctrl", *args], capture_output=True, text=True, timeout=10)


class Fixture:
    """The window fixture program; collects its report lines and its stderr."""

    def __init__(self, home):
        self.proc = subprocess.Popen([FIXTURE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=environment(home), text=True)
        self.reports, self.stderr = [], []
        self.lock = threading.Condition()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.reports, True), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr, False), daemon=True).start()

    def _read(self, stream, into, as_json):
        for line in stream:
            with self.lock:
                into.append(json.loads(line) if as_json else line)
                self.lock.notify_all()

    def reported(self, step, count, timeout=30):
        """The values of the first `count` reports of `step`, once that many have come."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                values = [r["value"] for r in self.reports if r["step"] == step]
                if len(values) >= count:
                    return values[:count]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {count} '{step}' reports; reports "
                                         f"{self.reports}, stderr {self.stderr[-20:]}")
                self.lock.wait(left)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)


class WindowStateTest(unittest.TestCase):
    def setUp(self):
        for tool in ("openbox", "wmctrl"):
            self.assertIsNotNone(shutil.which(tool), f"{tool} is not installed (scripts/install-deps.sh installs it)")
        self.home = tempfile.mkdtemp()
        self.wm_log = open(os.path.join(self.home, "openbox.log"), "w")
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=environment(self.home),
                                   stdin=subprocess.DEVNULL, stdout=self.wm_log, stderr=subprocess.STDOUT)
        self.addCleanup(self._stop_wm)
        # The manager is in charge once it answers wmctrl's question for its name.
        poll("the window manager", lambda: True if wmctrl("-m").returncode == 0 else None)
        self.fixture = Fixture(self.home)
        self.addCleanup(self.fixture.stop)
        self.fixture.reported("done", 1, timeout=90)
        self.window = poll("the window under the manager", self._window_id)

    def _stop_wm(self):
        self.wm.terminate()
        try:
            self.wm.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.wm.kill()
            self.wm.wait(timeout=10)
        self.wm_log.close()

    def _window_id(self):
        for line in wmctrl("-l").stdout.splitlines():
            # id, desktop, host, title
            fields = line.split(None, 3)
            if len(fields) == 4 and fields[3] == TITLE:
                return fields[0]
        return None

    def _set_maximized(self, on):
        done = wmctrl("-i", "-r", self.window, "-b", f"{'add' if on else 'remove'},maximized_vert,maximized_horz")
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_maximize_then_restore_reaches_the_page_in_order(self):
        # Nothing changed the state yet, so the page has heard nothing.
        self.assertEqual([r for r in self.fixture.reports if r["step"] == "window_state"], [])
        self._set_maximized(True)
        self.assertEqual(self.fixture.reported("window_state", 1),
                         [{"maximized": True, "fullscreen": False}])
        self._set_maximized(False)
        self.assertEqual(self.fixture.reported("window_state", 2),
                         [{"maximized": True, "fullscreen": False}, {"maximized": False, "fullscreen": False}])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
