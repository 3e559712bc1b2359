#!/usr/bin/env python3
"""The home screen at rest in the launcher's own window on a virtual display, beside a reference
page measured in the same run (run it through tests/support/on_display.sh):

    bench_window_rest.py PAGE_FIXTURE BARE_WEBVIEW REFERENCE_HTML [SECONDS] [--no-webgl]

- CPU of the launcher's process tree (the window, WebKit's web and network processes) over SECONDS
  (30) at rest on the home screen after the intro, beside the reference page (one full-window
  canvas drawing a picture and a grain tile 24 times a second) in a bare WebKitGTK window with
  the same hardware acceleration policy as the launcher chose. Goal: ratio <= 1.0.
- The intervals between the stage's drawn frames over the same time (its last 1024), or between
  animation frames for a page that does not keep them. Goal in the soft tier: median <= 42 ms
  (the grain's rate), 95th percentile <= 50 ms.
- Resident memory of the web process at the end of that time, beside the reference's.
  Goal: ratio <= 1.3.
- Resting (the game runs, the window is inactive): a process named as the game starts, the
  launcher's own readiness tick finds it, and the process tree's CPU is measured over SECONDS
  once the page's snapshot says `resting`. Goal: <= 1 % of one core.
- The tier the page chose and the renderer it was given.

--no-webgl withholds WebGL from the page (as the launcher's window had to be told before it knew
its renderer), to measure the soft tier of a build that cannot find it by itself.
"""
import fcntl
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

args = [a for a in sys.argv[1:] if not a.startswith("--")]
NO_WEBGL = "--no-webgl" in sys.argv
PAGE, BARE, REFERENCE = args[0], args[1], args[2]
SECONDS = float(args[3]) if len(args) > 3 else 30.0
TICK = os.sysconf("SC_CLK_TCK")

# The page's script: waits for the home screen at rest, records its animation frames, then waits
# for the snapshot to say the launcher rests.
SCRIPT = """
if (%(no_webgl)s) {
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    return /webgl/i.test(kind) ? null : getContext.call(this, kind, ...rest);
  };
}
const frames = [];
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback) => raf((t) => {
  if (frames[frames.length - 1] !== t) frames.push(t);
  callback(t);
});
(async () => {
  const shell = window.__KELO_SHELL__;
  const report = (step, value) => shell.invoke('test_report', { step, value });
  const pause = (step) => shell.invoke('test_pause', { step });
  let resting = false;
  await shell.listen('snapshot', { kind: 'Any' }, (e) => { resting = e.payload?.resting === true; });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  while (!(window.__ready === true && document.documentElement.classList.contains('started')
           && !document.documentElement.classList.contains('entry'))) await sleep(100);
  await sleep(1000);
  frames.length = 0;
  const measuredFrom = performance.now();
  await report('rest', { tier: document.documentElement.dataset.tier ?? null,
                         renderer: window.__meta?.renderer ?? null,
                         shellRenderer: shell.renderer ?? null });
  await pause('measured');
  // The stage's own drawn frames where it keeps them; else every animation frame (a stage that
  // draws on each of them).
  const drawn = window.__drawn ? window.__drawn().filter((t) => t >= measuredFrom) : frames;
  const intervals = drawn.slice(1).map((t, i) => t - drawn[i]);
  await report('frames', intervals);
  // A virtual display without a window manager leaves the window focused: the focus goes as it
  // does when the player turns to the game.
  await shell.invoke('test_window_focus', { focused: false });
  for (;;) {
    const answer = await shell.invoke('get_snapshot', {});
    if (resting || (answer.ok && JSON.parse(JSON.stringify(answer.value))?.resting === true)) break;
    await sleep(500);
  }
  await report('resting', null);
})();
"""


def tree_of(root):
    """The process ids of `root` and all its descendants."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents[int(entry)] = int(fields[1])
            except (OSError, IndexError):
                pass
    found, grew = {root}, True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return found


def cpu_ticks(pids):
    total = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total[pid] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return total


def tree_cpu(root, seconds):
    """Share of one core that the tree of `root` used over `seconds`, in percent."""
    before = cpu_ticks(tree_of(root))
    start = time.monotonic()
    time.sleep(seconds)
    after = cpu_ticks(tree_of(root))
    elapsed = time.monotonic() - start
    used = sum(after[p] - before.get(p, 0) for p in after)
    return 100.0 * used / TICK / elapsed


def web_process_rss(root):
    """Resident memory of the tree's web process in MB (the largest, if there are several)."""
    best = 0
    for pid in tree_of(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        best = max(best, int(line.split()[1]))
        except OSError:
            pass
    return best / 1024


def stats(intervals):
    s = sorted(intervals)
    q = lambda p: round(s[min(len(s) - 1, int(p * len(s)))], 1) if s else 0
    return {"frames": len(s), "median": q(0.5), "p95": q(0.95)}


def environment(home):
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                XDG_DATA_HOME=os.path.join(home, ".local", "share"))


def launcher_run(home):
    script = os.path.join(home, "rest.js")
    with open(script, "w") as f:
        f.write(SCRIPT % {"no_webgl": "true" if NO_WEBGL else "false"})
    proc = subprocess.Popen([PAGE, "", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=environment(home), text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(json.loads(l)) for l in proc.stdout] and lines.put(None),
                     daemon=True).start()

    def wait_for(step, timeout=180):
        deadline = time.monotonic() + timeout
        while True:
            line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if line is None:
                raise SystemExit(f"the launcher's window ended before reporting {step}")
            if line["step"] == step:
                return line["value"]

    return proc, wait_for


def main():
    home = tempfile.mkdtemp()
    game = None
    try:
        proc, wait_for = launcher_run(home)
        try:
            chosen = wait_for("rest")
            cpu = tree_cpu(proc.pid, SECONDS)
            rss = web_process_rss(proc.pid)
            proc.stdin.write("\n")
            proc.stdin.flush()
            page = stats(wait_for("frames"))
            # The game: a process with the game's name, found by the launcher's own process scan.
            # Tests that start one take turns through this lock.
            resting = None
            with open("/tmp/kelo-fake-steam.lock", "a+") as lock:
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline:
                    try:
                        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                        break
                    except BlockingIOError:
                        time.sleep(0.2)
                fake = os.path.join(home, "DayZ_x64.exe")
                shutil.copy("/bin/sleep", fake)
                game = subprocess.Popen([fake, str(int(SECONDS) + 120)])
                try:
                    wait_for("resting", timeout=60)
                    resting = tree_cpu(proc.pid, SECONDS)
                except queue.Empty:
                    pass
                finally:
                    game.kill()
                    game.wait()
                    game = None
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        # The launcher turns WebKit's acceleration off on a software renderer; the reference does the same.
        software = re.search("swiftshader|llvmpipe|software|softpipe", chosen.get("shellRenderer") or "", re.I) is not None
        policy = ["--no-acceleration"] if software else []
        ref = subprocess.Popen([BARE, REFERENCE, "--stay", *policy], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=environment(home), text=True)
        ref_lines = queue.Queue()
        threading.Thread(target=lambda: [ref_lines.put(l) for l in ref.stdout] and None, daemon=True).start()
        try:
            ref_lines.get(timeout=120)  # painted
            time.sleep(2)
            ref_cpu = tree_cpu(ref.pid, SECONDS)
            ref_rss = web_process_rss(ref.pid)
            # Its drawn frames since its second second, from the first report after the window.
            ref_page = {"frames": 0, "median": 0, "p95": 0}
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                try:
                    line = ref_lines.get(timeout=max(0.1, deadline - time.monotonic()))
                except queue.Empty:
                    break
                if line.startswith("frames "):
                    ref_page = stats(json.loads(line[len("frames "):]))
                    break
        finally:
            ref.terminate()
            ref.wait(timeout=20)
    finally:
        if game:
            game.kill()
            game.wait()
        shutil.rmtree(home, ignore_errors=True)

    ratio = lambda a, b: round(a / b, 2) if b else float("inf")
    mark = lambda ok: "met" if ok else "goal missed"
    print(f"home at rest over {SECONDS:g} s: tier {chosen.get('tier')}, renderer {chosen.get('renderer')!r} "
          f"(the shell's: {chosen.get('shellRenderer')!r}); reference policy "
          f"{'never' if software else 'default'}; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"  cpu: launcher tree {cpu:.1f} % of one core, reference {ref_cpu:.1f} %, ratio {ratio(cpu, ref_cpu)} "
          f"(goal <= 1.0: {mark(cpu <= ref_cpu)})")
    print(f"  frames: median {page['median']} ms, p95 {page['p95']} ms, {page['frames']} frames "
          f"(goal median <= 42, p95 <= 50: {mark(page['median'] <= 42 and page['p95'] <= 50)}); "
          f"reference: median {ref_page['median']} ms, p95 {ref_page['p95']} ms")
    print(f"  web process memory: {rss:.0f} MB, reference {ref_rss:.0f} MB, ratio {ratio(rss, ref_rss)} "
          f"(goal <= 1.3: {mark(rss <= 1.3 * ref_rss)})")
    if resting is None:
        print("  resting: the snapshot never said resting (the window may hold the focus): not measured")
    else:
        print(f"  resting: launcher tree {resting:.2f} % of one core (goal <= 1 %: {mark(resting <= 1.0)})")


if __name__ == "__main__":
    main()
