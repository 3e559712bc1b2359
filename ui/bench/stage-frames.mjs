// Frame times of the map stage at rest in the soft tier, over 10 s, beside a
// blank page's animation frames in the same browser and run (the reference:
// what the machine gives an empty loop). Goal: median and 95th percentile
// within the 33.4 ms frame budget, and a median ratio to the blank page near 1.
// Run from ui/ after `npm run build`: node bench/stage-frames.mjs
import { launch, openPage, readiness, snapshot, startServer } from '../e2e/harness.mjs';

const SECONDS = Number(process.env.STAGE_BENCH_SECONDS || 10);
const BUDGET_MS = 33.4;

function record(ms) {
  return new Promise((resolve) => {
    const out = [];
    let last = performance.now();
    const end = last + ms;
    const step = (now) => {
      out.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(step);
      else resolve(out);
    };
    requestAnimationFrame(step);
  });
}

function stats(intervals) {
  const s = [...intervals].sort((a, b) => a - b);
  const q = (p) => (s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : 0);
  return { frames: s.length, median: +q(0.5).toFixed(1), p95: +q(0.95).toFixed(1) };
}

const server = await startServer();
const browser = await launch();
try {
  const live = { name: 'Alpha', map: 'chernarusplus', players: 31, max_players: 60, ping_ms: 42, version: '1.28', world_time: { minute: 845, day_speed_x10: 60, night_speed_x10: 20 } };
  const value = snapshot(1, { readiness: readiness('alpha', { code: 'READY' }, { server: live }) });
  const { page, context } = await openPage(browser, server, { answers: { get_snapshot: { ok: true, value } } });
  const tier = await page.evaluate(() => document.documentElement.dataset.tier);
  await page.waitForTimeout(500);
  const stage = stats(await page.evaluate(record, SECONDS * 1000));
  await context.close();

  const blankContext = await browser.newContext({ viewport: { width: 1600, height: 900 } });
  const blank = await blankContext.newPage();
  await blank.setContent('<!doctype html><body style="background:#050506"></body>');
  const reference = stats(await blank.evaluate(record, SECONDS * 1000));
  await blankContext.close();

  const ratio = reference.median > 0 ? +(stage.median / reference.median).toFixed(2) : null;
  console.log(JSON.stringify({ tier, seconds: SECONDS, budgetMs: BUDGET_MS, stage, blank: reference, medianRatio: ratio }));
  const within = stage.median <= BUDGET_MS && stage.p95 <= BUDGET_MS;
  console.log(within ? 'stage frames: within the frame budget' : 'stage frames: OVER the frame budget');
} finally {
  await browser.close();
  await server.close();
}
