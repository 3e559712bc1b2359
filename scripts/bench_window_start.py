#!/usr/bin/env python3
"""The launcher's window at start and at rest, on a virtual display (run under
tests/support/on_display.sh):

- first paint: time from starting the page fixture (the launcher's window with its embedded page)
  to the page's first frame after loading, beside a bare WebKitGTK window loading the same
  document in the same run; median of ROUNDS starts each. Goal: ratio <= 1.3.
- idle memory: resident memory of the launcher process itself (the web process is another
  process) after 30 s at rest. Goal: <= 40 MB.

Usage: bench_window_start.py PAGE_FIXTURE BARE_WEBVIEW HTML_FILE LAUNCHER [ROUNDS]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

FIXTURE, BARE, HTML, LAUNCHER = sys.argv[1:5]
ROUNDS = int(sys.argv[5]) if len(sys.argv) > 5 else 5
PAINTED = ("addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => "
           "window.__KELO_SHELL__.invoke('test_report', {step: 'painted', value: null}))));")


def environment():
    home = tempfile.mkdtemp()
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))


def time_until(argv, done):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=environment(), text=True)
    try:
        for line in proc.stdout:
            if done(line):
                return time.monotonic() - start
        raise RuntimeError(f"{argv[0]} ended before painting")
    finally:
        proc.kill()
        proc.wait()


def painted_line(line):
    try:
        return json.loads(line).get("step") == "painted"
    except ValueError:
        return False


def main():
    script = tempfile.NamedTemporaryFile("w", suffix=".js", delete=False)
    script.write(PAINTED)
    script.close()
    launcher, bare = [], []
    for _ in range(ROUNDS):
        launcher.append(time_until([FIXTURE, "", script.name], painted_line))
        bare.append(time_until([BARE, HTML], lambda line: line.strip() == "painted"))
    l, b = statistics.median(launcher), statistics.median(bare)
    print(f"first paint: launcher {l * 1000:.0f} ms, bare WebKitGTK {b * 1000:.0f} ms, ratio {l / b:.2f} (goal <= 1.3)")

    proc = subprocess.Popen([LAUNCHER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment())
    try:
        time.sleep(30)
        with open(f"/proc/{proc.pid}/status") as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
        kb = {k: int(fields[k].split()[0]) for k in ("VmRSS", "RssAnon", "RssFile", "RssShmem") if k in fields}
        rss_kb = kb["VmRSS"]
    finally:
        proc.terminate()
        proc.wait(timeout=20)
    print(f"idle memory after 30 s: {rss_kb / 1024:.1f} MB resident (goal <= 40 MB)")
    # Mapped library pages (a software GL stack under a virtual display loads LLVM) are shared with
    # other programs; the private part is what the launcher itself holds.
    print("  of which private {:.1f} MB, shared memory {:.1f} MB, mapped files {:.1f} MB".format(
        kb.get("RssAnon", 0) / 1024, kb.get("RssShmem", 0) / 1024, kb.get("RssFile", 0) / 1024))
    return 0 if l / b <= 1.3 and rss_kb <= 40 * 1024 else 1


if __name__ == "__main__":
    sys.exit(main())
