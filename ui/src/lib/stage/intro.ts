// The entry intro's clock and plan. The intro runs on its own time axis: a
// short intro runs the same scene 2.5 times faster. Four times on that axis
// (answer, silence, lock, anchor) decide how the scene ends; the plan follows
// the first server answer or silence until it is fixed.
import { mulberry32 } from './rng';

export type EntryMode = 'full' | 'short' | 'off';

export function entryModeOf(noMotion: boolean, chosen: string | null, seen: string | null): EntryMode {
  if (noMotion) return 'off';
  if (chosen === 'off') return 'off';
  if (chosen === 'full') return 'full';
  return seen === '1' ? 'short' : 'full';
}

export interface IntroPlan {
  mode: EntryMode;
  speed: number;
  /** Answer and silence on the intro clock, and the real times they were seen. */
  answer: number | null;
  answerReal: number | null;
  silence: number | null;
  silenceReal: number | null;
  lock: number | null;
  anchor: number;
  end: number;
  fixed: boolean;
  skipAt: number | null;
  /** No intro at all: it is over from the first frame. */
  off: boolean;
}

export function newPlan(mode: EntryMode, off = mode === 'off'): IntroPlan {
  const speed = mode === 'short' ? 2.5 : 1;
  const anchor = 4 * speed;
  return {
    mode,
    speed,
    answer: null,
    answerReal: null,
    silence: null,
    silenceReal: null,
    lock: null,
    anchor,
    end: anchor + 0.9,
    fixed: off,
    skipAt: null,
    off,
  };
}

/** Intro time at real time t (seconds since the stage started). */
export function introTime(plan: IntroPlan, t: number): number {
  const e = plan.end;
  let n = t < e / plan.speed ? t * plan.speed : e + (t - e / plan.speed);
  if (plan.skipAt !== null) n = Math.max(n, e + (t - plan.skipAt));
  if (plan.off) n = Math.max(n, e + 0.01);
  return n;
}

export const introRunning = (plan: IntroPlan, n: number) => n < plan.end;

export function skipIntro(plan: IntroPlan, t: number): boolean {
  if (!introRunning(plan, introTime(plan, t)) || plan.skipAt !== null) return false;
  plan.skipAt = t;
  plan.fixed = true;
  return true;
}

export interface PlanView {
  answered: boolean;
  silent: boolean;
  noServer: boolean;
}

/** One frame's look at the view; replans while the plan is not fixed. */
export function stepPlan(plan: IntroPlan, view: PlanView, t: number): void {
  const n = introTime(plan, t);
  if (view.answered && plan.answer === null) {
    plan.answerReal = t;
    plan.answer = t * plan.speed;
    if (!plan.fixed) {
      plan.lock = Math.max(2.6, plan.answer + 0.4);
      plan.end = plan.lock + 1.45;
    }
  } else if (!view.answered && view.silent && plan.silence === null) {
    plan.silence = t * plan.speed;
    plan.silenceReal = t;
    if (!plan.fixed) {
      plan.anchor = plan.silence;
      plan.end = plan.anchor + 0.9;
    }
  } else if (!plan.fixed && !view.answered && !view.silent && view.noServer) {
    const pull = Math.max(n + 0.1, 4);
    if (plan.anchor > pull) {
      plan.anchor = pull;
      plan.end = plan.anchor + 0.9;
    }
  }
  const now = introTime(plan, t);
  if (!introRunning(plan, now) || plan.lock !== null || now > plan.anchor) plan.fixed = true;
}

/** The intro's key times: the first zoom step, the lock (or the anchor), just before the end, and well into rest. */
export const introKeys = (plan: IntroPlan): number[] => [1.6, plan.lock ?? plan.anchor, plan.end - 0.3, plan.end + 5];

/** The real time at which the intro clock reads n (while no skip has moved it). */
export const realTimeAt = (plan: IntroPlan, n: number): number =>
  n < plan.end ? n / plan.speed : plan.end / plan.speed + (n - plan.end);

/**
 * The first chase's real time: of the answer times, 3 s apart from the first answer, the first
 * that comes at least 4 s after the intro's end.
 */
export function firstChaseAt(firstAnswer: number, plan: IntroPlan): number {
  const earliest = plan.end / plan.speed + 4;
  return firstAnswer + 3 * Math.max(0, Math.ceil((earliest - firstAnswer) / 3));
}

export interface Peak {
  name: 'C';
  first: number | null;
  key: number;
  from: number | null;
  to: number | null;
  every: number;
}

/** The stage's peak moment (the first chase) for whoever inspects the page. */
export function peakOf(plan: IntroPlan, firstAnswer: number | null): Peak {
  const first = firstAnswer === null ? null : firstChaseAt(firstAnswer, plan);
  return {
    name: 'C',
    first,
    key: first !== null ? first + 1.2 : plan.end / plan.speed + 6,
    from: first !== null ? first - 3 : null,
    to: first !== null ? first + 4 : null,
    every: 60,
  };
}

/** The reveal and settle time: the lock, or the anchor without one. */
export const settleBase = (plan: IntroPlan) => plan.lock ?? plan.anchor;

// The search path: one fixed first stop, then stops drawn from a seeded generator.
export const SEARCH_STOPS: [number, number][] = (() => {
  const r = mulberry32(11);
  const stops: [number, number][] = [[735.8, 284]];
  for (let i = 0; i < 18; i++) stops.push([511.8 + 448 * r(), 205 + 158 * r()]);
  return stops;
})();

export interface Shape {
  dx: number;
  dy: number;
  w: number;
  h: number;
  conf: number;
  phase: number;
  life: number;
}

export const SHAPES: Shape[] = (() => {
  const r = mulberry32(21);
  const out: Shape[] = [];
  for (let i = 0; i < 40; i++) {
    out.push({
      dx: (r() - 0.5) * 300,
      dy: (r() - 0.5) * 200,
      w: 36 + 130 * r(),
      h: 28 + 96 * r(),
      conf: 0.04 + 0.3 * r(),
      phase: 6.28 * r(),
      life: 0.45 + 0.4 * r(),
    });
  }
  return out;
})();

export const HOP = 0.32;
export const HOP_MOVE = 0.21;

export const inOut = (x: number) => (x < 0.5 ? 4 * x * x * x : 1 - Math.pow(-2 * x + 2, 3) / 2);
export const easeOut = (x: number) => 1 - Math.pow(1 - x, 3);
export const easeIn = (x: number) => x * x * x;
export const clamp01 = (x: number) => Math.max(0, Math.min(1, x));
export function backOut(x: number, k = 1.6): number {
  const c3 = k + 1;
  return 1 + c3 * Math.pow(x - 1, 3) + k * Math.pow(x - 1, 2);
}

/** The search reticle's position at intro time n: hops every 0.32 s from 0.35 s. */
export function searchPosition(n: number): { x: number; y: number; hop: number } {
  if (n < 0.35) return { x: 800, y: 450, hop: 0 };
  const k = (n - 0.35) / HOP;
  const hop = Math.floor(k);
  const within = (k - hop) * HOP;
  const from = hop === 0 ? [800, 450] : SEARCH_STOPS[(hop - 1) % SEARCH_STOPS.length];
  const to = SEARCH_STOPS[hop % SEARCH_STOPS.length];
  const f = inOut(clamp01(within / HOP_MOVE));
  return { x: from[0] + (to[0] - from[0]) * f, y: from[1] + (to[1] - from[1]) * f, hop };
}

/** Drone window zoom level at intro time n. */
export function zoomLevel(n: number, rest: boolean, silent: boolean, noServer: boolean): number {
  let level = n < 0.8 ? 0 : n < 1.5 ? 1 : n < 2.2 ? 2 : 3;
  if (rest) level = 3;
  if (silent) level = Math.min(level, 2);
  if (silent && rest) level = 2;
  if (noServer && level === 3) level = 2;
  return level;
}
