#!/usr/bin/env python3
"""The real page in the launcher's window on a virtual display (run through on_display.sh).

    page_test.py PAGE_FIXTURE SCRIPT SHOTS_DIR
"""
import fcntl
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from contextlib import contextmanager

FIXTURE, SCRIPT, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
RESTING_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(SCRIPT)), "page_resting.js")


def environment(home, lang, renderer=None):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), LANG=lang)
    env.pop("KELO_FIXTURE_RENDERER", None)
    if renderer:
        env["KELO_FIXTURE_RENDERER"] = renderer
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                 "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    # GTK, fontconfig and WebKit keep allocations for the life of the process by design.
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True)


def colours(path):
    out = subprocess.run(["convert", path, "-format", "%k", "info:"], capture_output=True, text=True, check=True)
    return int(out.stdout)


def differing_share(a, b):
    """The share of pixels that differ between two screenshots of one size."""
    out = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    width, height = subprocess.run(["identify", "-format", "%w %h", a], capture_output=True, text=True,
                                   check=True).stdout.split()
    return float(out.stderr.split()[0]) / (int(width) * int(height))


def run_page(lang, prelude, renderer=None, timeout=240, script_file=SCRIPT):
    """Runs the fixture with the smoke script (after `prelude`) until it reports done or failed;
    `renderer` stands in for the display's GL renderer (else the window probes it);
    answers the reports by step, the screenshots by name, the home folder, and whether the script
    started over (the window loads the page again when WebKit's web process ends)."""
    home = tempfile.mkdtemp()
    script = os.path.join(home, "script.js")
    with open(script_file) as src, open(script, "w") as out:
        out.write(prelude + "\n" + src.read())
    proc = subprocess.Popen([FIXTURE, "", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment(home, lang, renderer), text=True)
    lines, stderr = queue.Queue(), []
    threading.Thread(target=lambda: [lines.put(json.loads(l)) for l in proc.stdout] and None, daemon=True).start()
    threading.Thread(target=lambda: [stderr.append(l) for l in proc.stderr] and None, daemon=True).start()
    reports, shots = {}, {}
    started_over = False
    try:
        while True:
            try:
                line = lines.get(timeout=timeout)
            except queue.Empty:
                raise AssertionError(f"the page went silent; reports {reports}, stderr {stderr[-20:]}")
            if line["step"] == "shot":
                path = os.path.join(SHOTS, f"window-{line['value']}.png")
                screenshot(path)
                shots[line["value"]] = path
                proc.stdin.write("\n")
                proc.stdin.flush()
                continue
            if line["step"] == "start" and "start" in reports:
                started_over = [l.strip() for l in stderr if "web process terminated" in l] or True
            reports[line["step"]] = line["value"]
            if line["step"] in ("done", "failed"):
                return reports, shots, home, started_over
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            stream.close()


def run_page_through(lang, prelude, renderer=None):
    """As run_page, once more from a fresh home when the script started over: on a loaded machine
    WebKit's web process may end, and the window's reload then runs the script a second time on the
    settings the first run left (the language it chose), which is not what the test looks at."""
    reports, shots, home, started_over = run_page(lang, prelude, renderer)
    if started_over:
        print(f"page test ({lang}): the page was loaded again ({started_over}); running it once more", file=sys.stderr)
        shutil.rmtree(home, ignore_errors=True)
        reports, shots, home, started_over = run_page(lang, prelude, renderer)
        if started_over:
            reports["failed"] = "the web process ended twice"
    return reports, shots, home


def machine_turn_file():
    """The lock file of the machine-wide turn, opened as the core's tests open it: for reading
    (all a lock needs), so that every user's tests share it whoever made it; the one who makes it
    leaves it writable by all."""
    path = "/tmp/kelo-fake-steam.lock"
    try:
        return open(path, "rb")
    except FileNotFoundError:
        pass
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CREAT | os.O_EXCL, 0o666)
        os.fchmod(fd, 0o666)
        return os.fdopen(fd, "rb")
    except FileExistsError:
        return open(path, "rb")


@contextmanager
def game_running(folder):
    """A process named as the game, which the launcher finds among the machine's processes. Tests
    that start one take turns (the lock the core's tests use). The wait queues like theirs do (a
    poll would lose to them on a busy run) and gives up after five minutes."""
    with machine_turn_file() as lock:
        def overdue(_signum, _frame):
            raise AssertionError("another test kept its fake game for five minutes")
        previous = signal.signal(signal.SIGALRM, overdue)
        signal.alarm(300)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)
        game = os.path.join(folder, "DayZ_x64.exe")
        shutil.copy("/bin/sleep", game)
        proc = subprocess.Popen([game, "600"])
        try:
            yield
        finally:
            proc.kill()
            proc.wait()


class RestingPageTest(unittest.TestCase):
    def test_draws_each_grain_frame_once_at_rest_and_nothing_while_resting(self):
        folder = tempfile.mkdtemp()
        try:
            with game_running(folder):
                reports, _, home, _ = run_page("en_GB.UTF-8", "", renderer="llvmpipe (LLVM 15.0.6, 256 bits)",
                                               script_file=RESTING_SCRIPT)
            shutil.rmtree(home, ignore_errors=True)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        self.assertNotIn("failed", reports, reports.get("failed"))
        done = reports["done"]
        self.assertEqual(done["tier"], "soft")
        # At rest only the grain and the drift move: one drawing per grain frame, never two.
        self.assertGreaterEqual(len(done["awake"]), 2, done)
        self.assertEqual(len(set(done["awake"])), len(done["awake"]), done["awake"])
        # The game runs and the window is inactive: nothing is drawn until the window is back.
        self.assertEqual(done["resting"], [])
        self.assertGreaterEqual(len(done["back"]), 2, done)


class RealPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        # The virtual display has only Mesa's software renderer: the window finds it and the page
        # draws the soft tier.
        cls.reports, cls.shots, cls.home = run_page_through("de_DE.UTF-8", "")
        # A hardware renderer standing in for the display's: WebKit's own WebGL, the shader tier,
        # home screen only.
        cls.gpu_reports, gpu_shots, cls.gpu_home = run_page_through("en_GB.UTF-8", "window.__testHomeOnly = true;",
                                                                    renderer="Mesa Intel(R) UHD Graphics 620 (KBL GT2)")
        cls.shots.update(gpu_shots)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)
        shutil.rmtree(cls.gpu_home, ignore_errors=True)

    def test_page_runs_to_the_end_without_errors(self):
        self.assertNotIn("failed", self.reports, self.reports.get("failed"))
        self.assertEqual(self.reports["done"]["errors"], [])

    def test_title_bar_speaks_the_language_of_lang(self):
        start = self.reports["start"]
        self.assertEqual(start["lang"], "de")
        self.assertEqual(start["code"], "DE")
        self.assertEqual((start["minimize"], start["close"], start["settings"]),
                         ("Minimieren", "Schließen", "Einstellungen"))

    def test_stage_tiers(self):
        # WebKit hides the renderer's name from WebGL; the window's own probe names Mesa's
        # software renderer, and the page draws the soft tier by it.
        start = self.reports["start"]
        self.assertRegex(start["shellRenderer"] or "", "(?i)llvmpipe|softpipe|swiftshader|software")
        self.assertEqual((start["tier"], start["renderer"]), ("soft", start["shellRenderer"]))
        # With a hardware renderer the shader must build on WebKit's WebGL, or the stage would
        # have fallen back to the soft tier.
        self.assertNotIn("failed", self.gpu_reports, self.gpu_reports.get("failed"))
        self.assertEqual(self.gpu_reports["done"]["errors"], [])
        self.assertEqual(self.gpu_reports["start"]["tier"], "gpu")
        self.assertEqual(self.gpu_reports["start"]["renderer"], "Mesa Intel(R) UHD Graphics 620 (KBL GT2)")
        self.assertEqual(self.gpu_reports["start"]["lang"], "en")

    def test_language_change_goes_through_the_launcher_and_back(self):
        after = self.reports["language"]
        self.assertEqual(after["stored"], "pl")
        self.assertEqual((after["lang"], after["minimize"], after["close"]), ("pl", "Minimalizuj", "Zamknij"))
        self.assertNotEqual(after["nav"], self.reports["start"]["nav"])

    def test_screenshots_show_each_screen(self):
        self.assertEqual(sorted(self.shots), ["home", "home-gpu", "mods", "news", "settings", "voice"])
        for name, path in self.shots.items():
            self.assertGreater(colours(path), 200, name)
        # Each page covers the map with its own content.
        self.assertGreater(differing_share(self.shots["home"], self.shots["news"]), 0.2)
        self.assertGreater(differing_share(self.shots["news"], self.shots["mods"]), 0.05)
        self.assertGreater(differing_share(self.shots["mods"], self.shots["voice"]), 0.05)
        self.assertGreater(differing_share(self.shots["voice"], self.shots["settings"]), 0.05)
        # Both tiers draw the same map: the pictures are close, never a blank stage.
        self.assertLess(differing_share(self.shots["home"], self.shots["home-gpu"]), 0.9)

    def test_each_screen_is_shot_after_its_transition(self):
        # Only the screen asked for is in the page, fully drawn and still: the one it replaced
        # has gone and its own fly-in has ended.
        for name in ("news", "mods", "voice", "settings"):
            self.assertEqual(self.reports.get(f"screens-{name}"),
                             [{"screen": f"screen-{name}", "animations": 0, "opacity": "1"}], name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
