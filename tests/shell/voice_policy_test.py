#!/usr/bin/env python3
"""The window's own content-security policy names the configured voice server, its port kept, as
the program sets the window up (run through on_display.sh). The page's own policy is checked in
ui/e2e/voice-origin.test.mjs.

    voice_policy_test.py POLICY_FIXTURE SCRIPT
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

FIXTURE, SCRIPT = sys.argv[1], sys.argv[2]


def environment(home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    # GTK, fontconfig and WebKit keep allocations for the life of the process by design.
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def policies_for(origin, timeout=120):
    """The policies that the blank page's refused request broke, in a window set up for `origin`."""
    home = tempfile.mkdtemp()
    proc = subprocess.Popen([FIXTURE, origin, SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=environment(home), text=True)
    lines, stderr = queue.Queue(), []
    threading.Thread(target=lambda: [lines.put(json.loads(l)) for l in proc.stdout] and None, daemon=True).start()
    threading.Thread(target=lambda: [stderr.append(l) for l in proc.stderr] and None, daemon=True).start()
    try:
        while True:
            try:
                line = lines.get(timeout=timeout)
            except queue.Empty:
                raise AssertionError(f"the page went silent; stderr {stderr[-20:]}")
            if line["step"] == "policies":
                return line["value"]
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        for stream in (proc.stdout, proc.stderr):
            stream.close()
        shutil.rmtree(home, ignore_errors=True)


def directive(policy, name):
    return next((d.strip() for d in policy.split(";") if d.strip().startswith(name + " ")), None)


class VoicePolicyTest(unittest.TestCase):
    def test_the_window_allows_the_configured_voice_server_and_nothing_else(self):
        cases = [
            ("https://voice.community.test:8443", "https://voice.community.test:8443 wss://voice.community.test:8443"),
            ("https://Voice.Community.test:443/", "https://voice.community.test wss://voice.community.test"),
        ]
        for origin, voice in cases:
            with self.subTest(origin=origin):
                policies = policies_for(origin)
                self.assertEqual(len(policies), 1, policies)
                policy = policies[0]
                self.assertEqual(directive(policy, "connect-src"),
                                 f"connect-src 'self' ipc: http://ipc.localhost blob: {voice}")
                # The window's own policy: the page's one script by its digest.
                self.assertRegex(directive(policy, "script-src") or "", r"^script-src 'self' 'sha256-[A-Za-z0-9+/=]+'$")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
