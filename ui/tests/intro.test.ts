import { describe, expect, it } from 'vitest';
import {
  entryModeOf,
  firstChaseAt,
  introKeys,
  introTime,
  newPlan,
  peakOf,
  skipIntro,
  stepPlan,
  zoomLevel,
  type PlanView,
} from '../src/lib/stage/intro';
import { chooseTier, tierForRenderer } from '../src/lib/stage/tier';
import { hash2, mulberry32 } from '../src/lib/stage/rng';
import { squareName, worldX, worldZ } from '../src/lib/stage/map';
import { TRACKS, routeLength, trackAt } from '../src/lib/stage/tracks';

const QUIET: PlanView = { answered: false, silent: false, noServer: false };

/** Runs the plan at 60 frames a second up to `until` real seconds with the view of each moment. */
function run(mode: 'full' | 'short', viewAt: (t: number) => PlanView, until = 8) {
  const plan = newPlan(mode);
  let endedAt: number | null = null;
  for (let f = 0; f <= until * 60; f++) {
    const t = f / 60;
    stepPlan(plan, viewAt(t), t);
    if (endedAt === null && introTime(plan, t) >= plan.end) endedAt = t;
  }
  return { plan, endedAt };
}

describe('entry mode', () => {
  it.each([
    [true, 'full', null, 'off'],
    [false, 'off', null, 'off'],
    [false, 'full', '1', 'full'],
    [false, 'short', null, 'full'],
    [false, null, '1', 'short'],
    [false, null, null, 'full'],
  ] as const)('no motion %s, chosen %s, seen %s → %s', (still, chosen, seen, mode) => {
    expect(entryModeOf(still, chosen, seen)).toBe(mode);
  });
});

describe('intro plan', () => {
  const answersAt = (s: number) => (t: number) => ({ ...QUIET, answered: t >= s });

  it('first start with an answer at 0.5 s locks at 2.6 and ends at 4.05', () => {
    const { plan, endedAt } = run('full', answersAt(0.5));
    expect([plan.lock, plan.end]).toEqual([2.6, 2.6 + 1.45]);
    expect(endedAt).toBeCloseTo(4.05, 1);
  });

  it('the short mode runs the same scene 2.5 times faster and ends at 1.62 s', () => {
    const { plan, endedAt } = run('short', answersAt(0.5));
    expect(plan.lock).toBe(2.6);
    expect(plan.lock! / plan.speed).toBeCloseTo(1.04, 6);
    expect(plan.end / plan.speed).toBeCloseTo(1.62, 6);
    expect(endedAt).toBeCloseTo(1.62, 1);
  });

  it('a late answer locks 0.4 s after it', () => {
    const { plan } = run('full', answersAt(3));
    expect(plan.lock).toBeCloseTo(3.4, 1);
  });

  it('without answer or silence the anchor stays at 4 and the intro ends at 4.9', () => {
    const { plan, endedAt } = run('full', () => QUIET);
    expect([plan.lock, plan.anchor, plan.end]).toEqual([null, 4, 4.9]);
    expect(endedAt).toBeCloseTo(4.9, 1);
  });

  it('a server that falls silent at 2 s anchors there and ends at 2.9', () => {
    const { plan } = run('full', (t) => ({ ...QUIET, silent: t >= 2 }));
    expect(plan.silence).toBeCloseTo(2, 1);
    expect(plan.anchor).toBeCloseTo(2, 1);
    expect(plan.end).toBeCloseTo(2.9, 1);
  });

  it('no server pulls the anchor forward, but never before 4', () => {
    expect(run('full', () => ({ ...QUIET, noServer: true })).plan.anchor).toBe(4);
    expect(run('short', () => ({ ...QUIET, noServer: true })).plan.anchor).toBe(4);
  });

  it('an answer after the plan is fixed is still noted but changes nothing', () => {
    const { plan } = run('full', answersAt(6));
    expect([plan.lock, plan.end, plan.answerReal]).toEqual([null, 4.9, 6]);
  });

  it('a skip jumps to the end state and keeps time running after it', () => {
    const plan = newPlan('full');
    stepPlan(plan, QUIET, 1);
    expect(skipIntro(plan, 1)).toBe(true);
    expect(introTime(plan, 1)).toBe(plan.end);
    expect(introTime(plan, 3)).toBe(plan.end + 2);
    expect(skipIntro(plan, 2)).toBe(false);
  });

  it('off is over from the first frame', () => {
    const plan = newPlan('off');
    expect(introTime(plan, 0)).toBeGreaterThan(plan.end);
  });

  it('the drone window closes in four steps and holds back while silent or without a server', () => {
    expect([0.5, 1, 1.6, 2.3].map((n) => zoomLevel(n, false, false, false))).toEqual([0, 1, 2, 3]);
    expect([zoomLevel(2.3, false, true, false), zoomLevel(0.5, true, true, false), zoomLevel(9, true, false, true)]).toEqual([2, 2, 2]);
  });
});

describe('tier choice', () => {
  it.each([
    ['llvmpipe (LLVM 15.0.6, 256 bits)', 'soft'],
    ['LLVMPIPE', 'soft'],
    ['Google SwiftShader', 'soft'],
    ['Mesa softpipe', 'soft'],
    ['Software Rasterizer', 'soft'],
    ['AMD Radeon RX 6700 XT (radeonsi, navi22, LLVM 15.0.6)', 'gpu'],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', 'gpu'],
  ])('%s → %s', (name, tier) => {
    expect(tierForRenderer(name)).toBe(tier);
  });

  // A document whose canvases give a 2D context when `flat` and a WebGL context naming `webgl`
  // (none when null), as WebKit does: the unmasked name is its generic one, never the driver's.
  function fakeDocument(flat: boolean, webgl: string | null) {
    const asked: string[] = [];
    const gl = {
      RENDERER: 1,
      getExtension: (name: string) => (name === 'WEBGL_debug_renderer_info' ? { UNMASKED_RENDERER_WEBGL: 2 } : null),
      getParameter: () => webgl,
    };
    const canvas = {
      getContext: (kind: string) => {
        asked.push(kind);
        if (kind === '2d') return flat ? {} : null;
        return webgl === null ? null : gl;
      },
    };
    return { doc: { createElement: () => canvas } as unknown as Document, asked };
  }

  it.each([
    // The shell's name decides where WebGL masks the driver's.
    ['llvmpipe (LLVM 15.0.6, 256 bits)', 'Apple GPU', 'soft', 'llvmpipe (LLVM 15.0.6, 256 bits)'],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', 'Apple GPU', 'gpu', 'Mesa Intel(R) UHD Graphics 620 (KBL GT2)'],
    // Without the shell's name, WebGL's own.
    [null, 'Apple GPU', 'gpu', 'Apple GPU'],
    [null, 'llvmpipe (LLVM 15.0.6, 256 bits)', 'soft', 'llvmpipe (LLVM 15.0.6, 256 bits)'],
    // A hardware renderer the webview gives no WebGL for still draws on the canvas.
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', null, 'soft', 'no WebGL'],
  ] as const)('shell %s, WebGL %s → %s', (shellName, webgl, tier, renderer) => {
    const { doc } = fakeDocument(true, webgl);
    expect(chooseTier(doc, shellName)).toEqual({ tier, renderer });
  });

  it('a software renderer named by the shell makes no WebGL context; no 2D canvas is tier none', () => {
    const soft = fakeDocument(true, 'Apple GPU');
    chooseTier(soft.doc, 'llvmpipe (LLVM 15.0.6, 256 bits)');
    expect(soft.asked).toEqual(['2d']);
    expect(chooseTier(fakeDocument(false, 'Apple GPU').doc, 'llvmpipe')).toEqual({ tier: 'none', renderer: 'no canvas' });
  });
});

describe('map geometry and seeded draws', () => {
  it('names squares and world metres from picture pixels', () => {
    expect(squareName(1212, 678)).toBe('0506');
    expect([worldX(1212), worldZ(678)]).toEqual([5248, 8808]);
  });

  it('draws the same sequence for the same seed and spreads the hash over [0, 1)', () => {
    const a = mulberry32(3), b = mulberry32(3);
    const xs = Array.from({ length: 5 }, () => a());
    expect(xs).toEqual(Array.from({ length: 5 }, () => b()));
    expect(xs.every((x) => x >= 0 && x < 1)).toBe(true);
    const hs = Array.from({ length: 1000 }, (_, i) => hash2(i, 7));
    expect(Math.min(...hs)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...hs)).toBeLessThan(1);
    expect(new Set(hs).size).toBeGreaterThan(990);
  });

  it('runs a track back along its route after reaching the end', () => {
    const t = TRACKS[1];
    const total = routeLength(t.route);
    const start = (total * 0 + 10 * t.speed - t.phase * total) / t.speed; // τ where distance is 0
    const atStart = trackAt(t, start);
    expect([atStart.x, atStart.y]).toEqual(t.route[0]);
    const atEnd = trackAt(t, start + total / t.speed);
    expect(atEnd.x).toBeCloseTo(t.route[t.route.length - 1][0], 6);
    const back = trackAt(t, start + (total + 1) / t.speed);
    const forth = trackAt(t, start + (total - 1) / t.speed);
    expect([back.x, back.y].map((v) => +v.toFixed(6))).toEqual([forth.x, forth.y].map((v) => +v.toFixed(6)));
    expect(Math.abs(Math.abs(back.heading - forth.heading) - Math.PI)).toBeLessThan(1e-9);
  });
});

describe('key times and the peak', () => {
  it('keys: first zoom step, the lock (or the anchor), just before the end, well into rest', () => {
    const plan = newPlan('full');
    expect(introKeys(plan)).toEqual([1.6, 4, 4.9 - 0.3, 4.9 + 5]);
    stepPlan(plan, { answered: true, silent: false, noServer: false }, 0.5);
    expect(introKeys(plan)).toEqual([1.6, 2.6, 4.05 - 0.3, 4.05 + 5]);
  });

  it.each([
    // first answer (real s), entry mode → first chase: the first answer time 3 s apart at least E/speed + 4
    [0.5, 'full', 9.5], // E 4.05: earliest 8.05
    [8.05, 'full', 8.05], // exactly the earliest
    [20, 'full', 20], // late answers chase at once
    [0.2, 'short', 6.2], // E 4.05 on a 2.5× clock: earliest 5.62
  ] as const)('first answer at %f (%s) → first chase at %f', (answer, mode, first) => {
    const plan = newPlan(mode);
    stepPlan(plan, { answered: true, silent: false, noServer: false }, mode === 'short' ? 0.2 : 0.5);
    expect(firstChaseAt(answer, plan)).toBeCloseTo(first, 9);
    const peak = peakOf(plan, answer);
    expect(peak.first).toBeCloseTo(first, 9);
    expect([peak.key - first, first - (peak.from as number), (peak.to as number) - first]).toEqual([
      expect.closeTo(1.2, 9), expect.closeTo(3, 9), expect.closeTo(4, 9),
    ]);
    expect(peak.every).toBe(60);
  });

  it('without an answer the peak key is the intro end plus 6 s of real time', () => {
    // A short intro with no answer: anchor 10, end 10.9 on a 2.5× clock, 4.36 s of real time.
    const peak = peakOf(newPlan('short'), null);
    expect(peak).toEqual({ name: 'C', first: null, key: expect.closeTo(10.36, 9), from: null, to: null, every: 60 });
  });
});
