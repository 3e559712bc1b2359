#!/usr/bin/env python3
"""The real window on a virtual display: run under `xvfb-run -a dbus-run-session`.

    window_test.py LAUNCHER FIXTURE_PROGRAM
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

LAUNCHER, FIXTURE = sys.argv[1], sys.argv[2]


def environment(home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    # GTK, fontconfig and WebKit keep allocations for the life of the process by design; the
    # sanitizer build still checks every access, but leaks are judged by the unit tests.
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    return env


class Running:
    """The fixture program; collects its report lines and its stderr."""

    def __init__(self):
        self.home = tempfile.mkdtemp()
        self.proc = subprocess.Popen([FIXTURE], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=environment(self.home), text=True)
        self.reports, self.stderr = [], []
        self.lock = threading.Condition()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.reports, True), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr, False), daemon=True).start()

    def _read(self, stream, into, as_json):
        for line in stream:
            with self.lock:
                into.append(json.loads(line) if as_json else line)
                self.lock.notify_all()

    def wait_for(self, test, timeout=60):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not test():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out; reports {self.reports}, stderr {self.stderr[-20:]}")
                self.lock.wait(left)

    def report(self, step, nth=1):
        self.wait_for(lambda: sum(r["step"] == step for r in self.reports) >= nth)
        return [r["value"] for r in self.reports if r["step"] == step][nth - 1]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = Running()
        cls.run_.report("done")

    @classmethod
    def tearDownClass(cls):
        cls.run_.stop()

    def test_window_properties(self):
        props = subprocess.run(["xprop", "-name", "KELO"], capture_output=True, text=True, check=True).stdout
        self.assertIn('WM_NAME(STRING) = "KELO"', props)
        self.assertIn("program specified minimum size: 1280 by 720", props)
        # Motif hints: flags, functions, decorations (0: none).
        hints = [line for line in props.splitlines() if line.startswith("_MOTIF_WM_HINTS")]
        self.assertTrue(hints, props)
        self.assertEqual(int(hints[0].split("=")[1].split(",")[2], 0), 0)

    def test_screenshot_is_not_blank(self):
        shot = os.path.join(self.run_.home, "shot.png")
        subprocess.run(["import", "-window", "root", shot], check=True)
        colours = subprocess.run(["convert", shot, "-format", "%k", "info:"], capture_output=True, text=True,
                                 check=True).stdout
        self.assertGreater(int(colours), 2)

    def test_snapshot_answer_and_events(self):
        snapshot = self.run_.report("snapshot")
        self.assertTrue(snapshot["ok"])
        # Every key, in the record's own order: the page relies on both.
        self.maxDiff = None
        self.assertEqual(snapshot["keys"], [
            "seq", "launcher", "settings", "config_error", "catalog_problem", "catalog_outdated",
            "catalog_newer_format", "servers", "readiness", "launch_problem", "game_running", "resting",
            "launching", "steam_restart_warning", "steam_restarting", "mods_job", "mod_check", "checkup",
            "last_link", "steam_account", "sign_in", "news", "played", "staff", "weather", "queue",
            "next_restart_at"])
        self.assertEqual(snapshot["launcherKeys"], [
            "version", "diagnostics", "self_update", "update", "checked", "check_failed", "checking",
            "checked_at", "installing", "install_failed", "required", "ru_relay_available",
            "battleye_relay_supported", "battleye_relay_active", "battleye_relay_managed",
            "vpn_bypass_supported", "vpn_bypass"])
        events = self.run_.report("events")
        self.assertEqual(events["renamed"], [True, True])
        # Each rename was published and reached the page, in the order of the publications.
        seqs = [e["seq"] for e in events["events"]]
        self.assertGreaterEqual(len(seqs), 2, events)
        self.assertEqual(seqs, sorted(set(seqs)), events)
        names = [e["name"] for e in events["events"]]
        self.assertIn("Fixture One", names, events)
        self.assertEqual(names[-1], "Fixture Two", events)
        self.assertLess(names.index("Fixture One"), names.index("Fixture Two"), events)

    def test_cover_scheme(self):
        cover = self.run_.report("cover")
        self.assertEqual(cover["held"], {"loaded": True, "readable": True})
        self.assertEqual(cover["missing"], {"loaded": False, "readable": False})
        self.assertEqual(cover["refused"], {"loaded": False, "readable": False})

    def test_unknown_command(self):
        self.assertEqual(self.run_.report("unknown"), {"ok": False, "error": "Command x not found"})

    def test_extra_inline_script_does_not_run(self):
        self.assertEqual(self.run_.report("csp"), {"extraRan": False})

    def test_window_operations_outside_the_list_are_refused(self):
        window = self.run_.report("window")
        self.assertFalse(window["resize"]["ok"])
        self.assertEqual(window["maximized"], {"ok": True, "value": False})

    def test_navigation_away_is_refused(self):
        self.assertEqual(self.run_.report("navigation"), {"href": "kelo://localhost/index.html"})

    def test_web_process_crash_reloads(self):
        children = subprocess.run(["pgrep", "-P", str(self.run_.proc.pid), "-f", "WebKitWebProcess"],
                                  capture_output=True, text=True).stdout.split()
        self.assertTrue(children)
        for pid in children:
            os.kill(int(pid), signal.SIGKILL)
        self.run_.wait_for(lambda: any("webkit web process terminated: Crashed" in l for l in self.run_.stderr))
        self.run_.report("done", nth=2)


class EntryTest(unittest.TestCase):
    def test_helper_mode_exits_3_without_a_display(self):
        env = environment(tempfile.mkdtemp())
        env.pop("DISPLAY", None)
        done = subprocess.run([LAUNCHER, "--workshop-helper", env["HOME"]], env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(done.returncode, 3)

    @unittest.skipUnless(os.geteuid() == 0, "needs to run as an account without a home")
    def test_setup_failure(self):
        # No data directory can be found: no XDG_CONFIG_HOME, no HOME and an account that the
        # password database does not know. The display and a missing session bus are all it has.
        env = environment(tempfile.mkdtemp())
        env["HOME"] = ""
        env["XDG_CONFIG_HOME"] = ""
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"
        if env.get("XAUTHORITY"):
            readable = os.path.join(tempfile.mkdtemp(), "xauthority")
            with open(env["XAUTHORITY"], "rb") as src, open(readable, "wb") as dst:
                dst.write(src.read())
            os.chmod(os.path.dirname(readable), 0o755)
            os.chmod(readable, 0o644)
            env["XAUTHORITY"] = readable
        stranger = "--reuid=54321", "--regid=54321", "--clear-groups"
        done = subprocess.run(["setpriv", *stranger, LAUNCHER], env=env, capture_output=True, text=True,
                              timeout=60, stdin=subprocess.DEVNULL)
        self.assertNotEqual(done.returncode, 0, done.stderr)
        lines = [l for l in done.stderr.splitlines() if l.startswith("Failed to setup app: ")]
        self.assertEqual(lines, ["Failed to setup app: no configuration directory: XDG_CONFIG_HOME is not an "
                                 "absolute path and no home directory is known"], done.stderr)

    def test_no_display(self):
        env = environment(tempfile.mkdtemp())
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        for args in ([], ["--other", "--workshop-helper"]):
            done = subprocess.run([LAUNCHER, *args], env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual(done.returncode, 101, args)
            self.assertTrue(done.stderr.startswith("KELO: the window could not start: "), done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
