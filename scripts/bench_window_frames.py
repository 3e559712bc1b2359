#!/usr/bin/env python3
"""Frame times of the page in the launcher's own window (WebKitGTK) on a virtual display, beside a
blank page's animation frames in the same window and run (the reference: what this machine gives
an empty loop). Run it through tests/support/on_display.sh:

    bench_window_frames.py PAGE_FIXTURE BLANK_FIXTURE [SECONDS]

The page runs its probe (`?probe=1`) in the soft tier (WebGL withheld, as on a machine with only a
software renderer), then again with WebKit's WebGL; each report gives the entry and rest frame
statistics. Both pages also record
their animation frames for SECONDS (10) from the stage's start. Goal: the stage's median and 95th
percentile within the 33.4 ms frame budget, and a median ratio to the blank page near 1.
"""
import json
import os
import subprocess
import sys
import tempfile

PAGE, BLANK = sys.argv[1], sys.argv[2]
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
BUDGET_MS = 33.4

RECORD = """
const getContext = HTMLCanvasElement.prototype.getContext;
if (%(no_webgl)s) HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
  return /webgl/i.test(kind) ? null : getContext.call(this, kind, ...rest);
};
(async () => {
  const shell = window.__KELO_SHELL__;
  const ready = () => %(ready)s;
  while (!ready()) await new Promise((r) => setTimeout(r, 20));
  const out = [];
  let last = performance.now();
  const end = last + %(ms)d;
  await new Promise((resolve) => {
    const step = (now) => {
      out.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(step); else resolve();
    };
    requestAnimationFrame(step);
  });
  await shell.invoke('test_report', { step: 'frames', value: { intervals: out, tier: document.documentElement.dataset.tier ?? null } });
})();
"""


def stats(intervals):
    s = sorted(intervals)
    q = lambda p: s[min(len(s) - 1, int(p * len(s)))] if s else 0
    return {"frames": len(s), "median": round(q(0.5), 1), "p95": round(q(0.95), 1)}


def run(program, query, script, wanted):
    with tempfile.TemporaryDirectory() as home:
        path = os.path.join(home, "record.js")
        with open(path, "w") as f:
            f.write(script)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        proc = subprocess.Popen([program, query, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env, text=True)
        found = {}
        try:
            for line in proc.stdout:
                record = json.loads(line)
                found[record["step"]] = record["value"]
                if wanted <= found.keys():
                    return found
        finally:
            proc.terminate()
            proc.wait(timeout=20)
        raise SystemExit(f"{program} ended before reporting {wanted - found.keys()}")


ms = int(SECONDS * 1000)
blank = run(BLANK, "", RECORD % {"no_webgl": "false", "ready": "document.body?.dataset.ready === '1'", "ms": ms},
            {"frames"})
empty = stats(blank["frames"]["intervals"])
ratio = lambda a, b: round(a / b, 2) if b else float("inf")
print(f"window frames over {SECONDS:g} s; blank page: median {empty['median']} ms, p95 {empty['p95']} ms, "
      f"{empty['frames']} frames")
# The soft tier is the goal's subject; the page with WebGL offered is shown beside it (the tier the
# window's renderer probe gives it: soft on a virtual display's software renderer).
for no_webgl in ("true", "false"):
    page = run(PAGE, "?probe=1", RECORD % {"no_webgl": no_webgl, "ready": "window.__ready === true", "ms": ms},
               {"frames", "probe"})
    stage, probe = stats(page["frames"]["intervals"]), page["probe"]
    print(f"stage, tier {probe.get('tier')} ({probe.get('renderer')}), entry mode {probe.get('entryMode')}:")
    print(f"  median {stage['median']} ms, p95 {stage['p95']} ms, {stage['frames']} frames; "
          f"ratio to blank: median {ratio(stage['median'], empty['median'])}, p95 {ratio(stage['p95'], empty['p95'])}")
    print(f"  probe entry: {json.dumps(probe.get('entry'))}")
    print(f"  probe rest: {json.dumps(probe.get('rest'))}")
    met = stage["median"] <= BUDGET_MS and stage["p95"] <= BUDGET_MS
    print(f"  budget {BUDGET_MS} ms: {'met' if met else 'goal missed'}")
