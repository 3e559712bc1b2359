#!/usr/bin/env python3
"""The real page in the launcher's window on a virtual display (run through on_display.sh).

    page_test.py PAGE_FIXTURE SCRIPT SHOTS_DIR
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

FIXTURE, SCRIPT, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]


def environment(home, lang):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), LANG=lang)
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


def run_page(lang, prelude, timeout=240):
    """Runs the fixture with the smoke script (after `prelude`) until it reports done or failed;
    answers the reports by step, the screenshots by name, the home folder, and whether the script
    started over (the window loads the page again when WebKit's web process ends)."""
    home = tempfile.mkdtemp()
    script = os.path.join(home, "script.js")
    with open(SCRIPT) as src, open(script, "w") as out:
        out.write(prelude + "\n" + src.read())
    proc = subprocess.Popen([FIXTURE, "", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment(home, lang), text=True)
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


def run_page_through(lang, prelude):
    """As run_page, once more from a fresh home when the script started over: on a loaded machine
    WebKit's web process may end, and the window's reload then runs the script a second time on the
    settings the first run left (the language it chose), which is not what the test looks at."""
    reports, shots, home, started_over = run_page(lang, prelude)
    if started_over:
        print(f"page test ({lang}): the page was loaded again ({started_over}); running it once more", file=sys.stderr)
        shutil.rmtree(home, ignore_errors=True)
        reports, shots, home, started_over = run_page(lang, prelude)
        if started_over:
            reports["failed"] = "the web process ended twice"
    return reports, shots, home


class RealPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        # Without WebGL, as on a machine with only a software renderer: the soft tier.
        cls.reports, cls.shots, cls.home = run_page_through("de_DE.UTF-8", "window.__testNoWebGL = true;")
        # With WebKit's own WebGL, the shader tier, home screen only.
        cls.gpu_reports, gpu_shots, cls.gpu_home = run_page_through("en_GB.UTF-8", "window.__testHomeOnly = true;")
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
        self.assertEqual((self.reports["start"]["tier"], self.reports["start"]["renderer"]), ("soft", "no WebGL"))
        # WebKit hides the renderer's name, so its WebGL always counts as a GPU; the shader must
        # build there, or the stage would have fallen back to the soft tier.
        self.assertNotIn("failed", self.gpu_reports, self.gpu_reports.get("failed"))
        self.assertEqual(self.gpu_reports["done"]["errors"], [])
        self.assertEqual(self.gpu_reports["start"]["tier"], "gpu")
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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
