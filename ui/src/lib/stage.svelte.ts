// The state shared by the stage, the home blocks and the app root, and the
// page's one frame loop. Every turn of the loop rebuilds the home view from the
// snapshot and the time, advances the entry intro and calls the drawing
// callbacks; a frame that runs late only draws less, it never holds events up.
import { browserLanguage, normalizeLanguage } from './language';
import type { Language } from './snapshot';
import { readParams, type Screen } from './params';
import { readPref, writePref } from './storage';
import { launcherStore } from './store.svelte';
import { homeView, inputsFrom, type Fix, type HomeView, type Tone } from './home';
import { chooseTier, type Tier } from './stage/tier';
import { shell } from './bridge';
import {
  entryModeOf,
  introKeys,
  introTime,
  newPlan,
  peakOf,
  realTimeAt,
  skipIntro,
  stepPlan,
  type EntryMode,
  type IntroPlan,
} from './stage/intro';
import { cameraAt } from './stage/map';

const params = typeof location === 'undefined' ? readParams('') : readParams(location.search);

export interface DroneWindowState {
  shown: boolean;
  open: number;
  label: string;
  readout: string;
  lost: boolean;
  stamp: number;
  sq: string;
  chase: string | null;
}

export const stage = $state({
  lang: normalizeLanguage(browserLanguage()) as Language,
  screen: params.screen as Screen,
  /** An entry intro is running. */
  intro: false,
  ready: false,
  light: readPref('launcher.light') === '1',
  tier: 'soft' as Tier,
  renderer: 'canvas' as string,
  homeMode: 'boot' as string,
  viewH: 900,
  t: 0,
  rest: false,
  reduced: false,
  entryMode: 'full' as EntryMode,
  tones: { dayz: 'busy', mods: 'busy', server: 'busy' } as Record<'dayz' | 'mods' | 'server', Tone>,
  playOn: false,
  modsAction: false,
  launched: false,
  fix: null as { cmd: Fix['cmd']; quiet: boolean } | null,
  diagnose: false,
  tryOn: false,
  dwin: { shown: false, open: 0, label: '', readout: '', lost: false, stamp: 0, sq: '', chase: null } as DroneWindowState,
});

/** The home view of the last frame; blocks read their texts from it. */
export const home = $state({ view: null as HomeView | null, copied: null as 'copied' | 'failed' | null });

export const pageParams = params;

/** How the home screen opened at launch: the player's choice, or the short intro once one was seen. */
export function entryMode(): EntryMode {
  return plan?.mode ?? entryModeOf(noMotion(), readPref('launcher.entry'), readPref('launcher.entry.seen'));
}

/** The entry intro's length in real seconds. */
export function introSeconds(): number {
  return plan && !plan.off ? plan.end / plan.speed : 0;
}

/** Ends a running entry intro at once. */
export function endIntro(): void {
  if (plan) skipIntro(plan, clockNow());
  requestFrame(true);
}

// ---- the loop -------------------------------------------------------------

export interface FrameContext {
  /** Intro time. */
  t: number;
  /** Real seconds since the stage started. */
  r: number;
  plan: IntroPlan;
  view: HomeView;
  rest: boolean;
  cam: { cx: number; cy: number };
  lang: Language;
  covered: boolean;
  reduced: boolean;
  layoutSeq: number;
  answers: number;
  answerAt: number | null;
  pollAge: number;
  silentSince: number | null;
  w: number;
  h: number;
  u: number;
  /** The last frame ran over its budget: draw the essentials only. */
  lean: boolean;
}

/** A frame's drawing budget in milliseconds; a frame over it makes the next one lean. */
export const FRAME_OUT_MS = 8;
let lastDrawMs = 0;
// A callback of the last drawn frame asked for the next animation frame.
let moving = true;
// When the last frames were drawn (a ring), for the benchmarks' frame intervals.
const drawnAt = new Float64Array(1024);
let drawnCount = 0;
/** Real seconds per grain frame: the picture changes no more often than this at rest. */
export const GRAIN_FRAME = 1 / 24;

/**
 * A drawing callback; it answers true when what it draws moves on the next animation frame
 * (a ripple, a wipe). At rest without such motion the loop draws at the grain's rate instead.
 */
type FrameCallback = (ctx: FrameContext) => boolean | void;

const callbacks: { order: number; fn: FrameCallback }[] = [];
const layoutCallbacks: (() => void)[] = [];
let plan: IntroPlan | null = null;
let t0 = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
let raf = 0;
let running = false;
let layoutSeq = 0;
let screenChangedAt = 0;
let answers = 0;
let lastAnsweredAt = 0;
let answerReal: number | null = null;
let firstAnswerReal: number | null = null;
// Set while the start draws frames ahead to warm the drawing caches: the answers are not
// counted and the intro's seen flag is not written.
let warming = false;
let silentSince: number | null = null;
let seenWritten = false;
let systemReduced = false;
let copiedTimer: ReturnType<typeof setTimeout> | null = null;

const clockNow = () => (performance.now() - t0) / 1000;
export const noMotion = () => stage.light || systemReduced || stage.tier === 'none';

export function onFrame(order: number, fn: FrameCallback): () => void {
  const entry = { order, fn };
  callbacks.push(entry);
  callbacks.sort((a, b) => a.order - b.order);
  return () => {
    const at = callbacks.indexOf(entry);
    if (at >= 0) callbacks.splice(at, 1);
  };
}

export function onLayout(fn: () => void): () => void {
  layoutCallbacks.push(fn);
  return () => {
    const at = layoutCallbacks.indexOf(fn);
    if (at >= 0) layoutCallbacks.splice(at, 1);
  };
}

export function relayout(): void {
  layoutSeq++;
  const chk = document.querySelector<HTMLElement>('[data-b="chk"]');
  const u = window.innerWidth / 1600 || 1;
  if (chk) {
    const rows = [...chk.querySelectorAll<HTMLElement>('.cell')].map((c) => c.getBoundingClientRect().height);
    const base = parseFloat(getComputedStyle(chk).getPropertyValue('--chk-base')) || 0;
    const rise = Math.max(0, Math.max(0, ...rows) - base);
    document.documentElement.style.setProperty('--chk-rise', `${(rise / u).toFixed(2)}`);
  }
  for (const fn of layoutCallbacks) fn();
}

/** Records the outcome of a diagnostics copy; it is forgotten after 4 s. */
export function noteCopied(outcome: 'copied' | 'failed' | null): void {
  home.copied = outcome;
  if (copiedTimer) clearTimeout(copiedTimer);
  if (outcome) copiedTimer = setTimeout(() => (home.copied = null), 4000);
}

function same(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

function publish(view: HomeView, n: number, rest: boolean) {
  home.view = view;
  stage.t = n;
  if (stage.rest !== rest) stage.rest = rest;
  if (stage.intro !== !rest) stage.intro = !rest;
  if (stage.homeMode !== view.mode) stage.homeMode = view.mode;
  const tones = { dayz: view.dayz[0], mods: view.mods[0], server: view.server[0] };
  if (!same(stage.tones, tones)) stage.tones = tones;
  if (stage.playOn !== view.enabled) stage.playOn = view.enabled;
  if (stage.modsAction !== view.modsAction) stage.modsAction = view.modsAction;
  const launched = view.mode === 'launching' || view.mode === 'running';
  if (stage.launched !== launched) stage.launched = launched;
  const fix = view.fix ? { cmd: view.fix.cmd, quiet: view.fix.quiet } : null;
  if (!same(stage.fix, fix)) stage.fix = fix;
  if (stage.diagnose !== view.diagnose) stage.diagnose = view.diagnose;
  const root = document.documentElement;
  if (root.dataset.mode !== view.mode) root.dataset.mode = view.mode;
  root.classList.toggle('entry', !rest);
}

function frame(draw: boolean) {
  if (!plan) return;
  const r = clockNow();
  const wall = Date.now();
  const view = homeView(stage.lang, inputsFrom(launcherStore, wall, home.copied));
  // Fresh answers: each new answer time while the server answers counts once.
  if (warming) {
    // the answers stay as the real frames counted them
  } else if (view.answered) {
    if (launcherStore.answeredAt !== lastAnsweredAt) {
      lastAnsweredAt = launcherStore.answeredAt;
      answers++;
      answerReal = r;
      firstAnswerReal ??= r;
    }
  } else {
    answers = 0;
  }
  if (warming) {
    // silence is timed by the real frames only
  } else if (view.silent) silentSince ??= r;
  else silentSince = null;
  stepPlan(plan, view, r);
  const n = introTime(plan, r);
  const rest = n >= plan.end;
  if (rest && !seenWritten && !warming) {
    seenWritten = true;
    writePref('launcher.entry.seen', '1');
  }
  const reduced = noMotion();
  if (stage.reduced !== reduced) stage.reduced = reduced;
  stage.tryOn = view.silent && !reduced && silentSince !== null && (r - silentSince) % 3 < 0.4;
  publish(view, n, rest);
  if (!draw) return;
  const w = window.innerWidth;
  const h = window.innerHeight;
  const u = w / 1600 || 1;
  stage.viewH = w > 0 ? (h * 1600) / w : 900;
  const ctx: FrameContext = {
    t: n,
    r,
    plan,
    view,
    rest,
    cam: cameraAt(n, plan.end, reduced),
    lang: stage.lang,
    covered: stage.screen !== 'home',
    reduced,
    layoutSeq,
    answers,
    answerAt: answerReal,
    pollAge: answerReal === null ? Infinity : r - answerReal,
    silentSince,
    w,
    h,
    u,
    lean: lastDrawMs > FRAME_OUT_MS,
  };
  const started = performance.now();
  let wants = !rest;
  for (const { fn } of callbacks) {
    try {
      if (fn(ctx) === true) wants = true;
    } catch (error) {
      console.error(error);
    }
  }
  moving = wants;
  lastDrawMs = performance.now() - started;
  drawnAt[drawnCount++ % drawnAt.length] = started;
}

function schedule() {
  if (!running) return;
  if (document.hidden) return;
  const snapshot = launcherStore.snapshot;
  if (snapshot?.resting) {
    timer = setTimeout(() => {
      timer = null;
      frame(false);
      schedule();
    }, 1000);
    return;
  }
  const atRest = plan !== null && introTime(plan, clockNow()) >= plan.end;
  if (noMotion() && atRest) {
    timer = setTimeout(() => {
      timer = null;
      frame(true);
      schedule();
    }, 250);
    return;
  }
  const covered = atRest && stage.screen !== 'home' && (noMotion() || performance.now() - screenChangedAt > 220);
  if (covered) {
    timer = setTimeout(() => {
      timer = null;
      raf = requestAnimationFrame(() => {
        raf = 0;
        frame(true);
        schedule();
      });
    }, 29);
    return;
  }
  if (atRest && !moving && stage.screen === 'home') {
    // Only the grain and the slow drift move: the next picture that differs is the next grain
    // frame, so the frames in between would repeat this one.
    const r = clockNow();
    const next = (Math.floor(r / GRAIN_FRAME) + 1) * GRAIN_FRAME;
    timer = setTimeout(() => {
      timer = null;
      frame(true);
      schedule();
    }, Math.max(0, (next - r) * 1000) + 1);
    return;
  }
  raf = requestAnimationFrame(() => {
    raf = 0;
    frame(true);
    schedule();
  });
}

function stopLoop() {
  if (timer) clearTimeout(timer);
  if (raf) cancelAnimationFrame(raf);
  timer = null;
  raf = 0;
}

/** Restarts the loop now; with `force` one frame is drawn at once. */
export function requestFrame(force = false): void {
  if (!running) return;
  stopLoop();
  if (force) frame(true);
  schedule();
}

/** The Settings page's still-map switch. */
export function setStillMap(on: boolean): void {
  writePref('launcher.light', on ? '1' : '0');
  stage.light = on;
  if (noMotion() && plan) skipIntro(plan, clockNow());
  requestFrame(true);
}

// ---- start ----------------------------------------------------------------

/**
 * Connects the store, picks the drawing tier, waits for the fonts and the
 * map picture, warms the drawing caches and starts the loop.
 */
export async function startStage(prepare?: (tier: Tier) => Promise<void>): Promise<void> {
  void launcherStore.connect();
  const choice = chooseTier(document, shell()?.renderer ?? null);
  stage.tier = choice.tier;
  stage.renderer = choice.renderer;
  const motionQuery = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
  systemReduced = motionQuery?.matches ?? false;
  const faces = [
    "400 14px 'Martian Mono'",
    "500 14px 'Martian Mono'",
    "600 11px 'Martian Mono'",
    "700 72px 'Roboto Flex'",
    "300 40px 'Roboto Flex'",
    "800 48px 'Roboto Flex'",
  ];
  // The marks too: the stage's canvas draws ✓ beside the ping.
  const sample = 'KELO Играть Ёё 0123456789 ←→↗✓';
  try {
    await Promise.race([
      Promise.all([...faces.map((f) => document.fonts.load(f, sample)), prepare?.(choice.tier)]),
      new Promise((resolve) => setTimeout(resolve, 1500)),
    ]);
  } catch {
    // a face that does not load falls back to the next family
  }
  plan = newPlan(entryModeOf(noMotion(), readPref('launcher.entry'), readPref('launcher.entry.seen')));
  stage.entryMode = plan.mode;
  stage.ready = true;
  exposeStage();
  relayout();
  warmUp();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  relayout();
  installListeners(motionQuery);
  document.documentElement.dataset.tier = stage.tier;
  // The night look is the stage's one grade; it is always on.
  document.documentElement.classList.add('look');
  t0 = performance.now();
  running = true;
  frame(true);
  schedule();
}

/**
 * Draws the frames at the intro's key times once, so that the caches they fill (label widths,
 * tinted pictures, the lazy ripple copy) are warm before the loop starts. The plan is worked on
 * as a copy: nothing the frames see may fix it.
 */
function warmUp(): void {
  if (!plan) return;
  const real = plan;
  warming = true;
  try {
    for (const n of introKeys(real)) {
      plan = { ...real };
      t0 = performance.now() - realTimeAt(plan, n) * 1000;
      frame(true);
    }
  } finally {
    plan = real;
    warming = false;
    lastDrawMs = 0;
  }
}

function skipKey(e: KeyboardEvent) {
  if (e.repeat || !plan) return;
  if (skipIntro(plan, clockNow())) {
    e.preventDefault();
    requestFrame(true);
  }
}

function installListeners(motionQuery: MediaQueryList | null) {
  window.addEventListener('keydown', skipKey, true);
  window.addEventListener(
    'pointerdown',
    (e) => {
      const target = e.target as Element | null;
      if (target?.closest?.('button, a, input, select, textarea, label')) return;
      if (plan && skipIntro(plan, clockNow())) requestFrame(true);
    },
    true,
  );
  window.addEventListener('resize', () => {
    relayout();
    requestFrame(true);
  });
  const blocks = document.querySelector('.home-blocks');
  if (blocks && typeof ResizeObserver === 'function') {
    new ResizeObserver(() => relayout()).observe(blocks);
    // Each block's size follows its text (the clock's second line once the server answers, a
    // new language), and the map's place names keep clear of the blocks as measured: a block
    // that grows or shrinks is measured again and the labels redrawn. The relayout waits for
    // the next frame, since it moves the blocks' neighbours that this observer also watches.
    let pending = 0;
    const again = () => {
      if (pending) return;
      pending = requestAnimationFrame(() => {
        pending = 0;
        relayout();
        requestFrame(true);
      });
    };
    const sizes = new ResizeObserver(again);
    const watched = new WeakSet<Element>();
    const watch = () => {
      for (const el of blocks.querySelectorAll('[data-b]')) {
        if (watched.has(el)) continue;
        watched.add(el);
        sizes.observe(el);
      }
    };
    watch();
    if (typeof MutationObserver === 'function') new MutationObserver(watch).observe(blocks, { childList: true, subtree: true });
  }
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) requestFrame(true);
  });
  window.addEventListener('focus', () => requestFrame(true));
  motionQuery?.addEventListener('change', (e) => {
    systemReduced = e.matches;
    if (noMotion() && plan) skipIntro(plan, clockNow());
    requestFrame(true);
  });
  let wasResting = false;
  let lastScreen = stage.screen;
  $effect.root(() => {
    $effect(() => {
      const resting = launcherStore.snapshot?.resting ?? false;
      if (wasResting && !resting) requestFrame(true);
      wasResting = resting;
    });
    $effect(() => {
      const screen = stage.screen;
      if (screen === lastScreen) return;
      lastScreen = screen;
      screenChangedAt = performance.now();
      if (plan) skipIntro(plan, clockNow());
      if (screen === 'home') {
        relayout();
        requestFrame(true);
      }
    });
  });
}

declare global {
  interface Window {
    __ready?: boolean;
    __light?: (on: boolean) => void;
    __units?: () => unknown[];
    __plan?: () => unknown;
    __seek?: (t: number) => Promise<boolean>;
    __shown?: () => Promise<boolean>;
    __keyAt?: (t: number) => void;
    __meta?: unknown;
    __peak?: unknown;
    __drawn?: () => number[];
  }
}

function exposeStage(): void {
  window.__light = (on: boolean) => setStillMap(on);
  window.__units = () =>
    [...document.querySelectorAll('[data-u]')].map((el) => {
      const r = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      return [el.tagName.toLowerCase(), r.x, r.y, Math.round(r.width * 10) / 10, Math.round(r.height * 10) / 10, style.opacity, style.visibility];
    });
  window.__drawn = () => {
    const n = Math.min(drawnCount, drawnAt.length);
    return Array.from({ length: n }, (_, k) => drawnAt[(drawnCount - n + k) % drawnAt.length]);
  };
  window.__plan = () => (plan ? { lock: plan.lock, anchor: plan.anchor, entry: plan.end } : null);
  // A frame drawn now, answered once two rendering updates have run after it: the first carries
  // the frame to the window, the second comes only when the window has taken that one.
  const drawnAndHandedOn = () => {
    requestFrame(true);
    return new Promise<boolean>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));
  };
  window.__seek = (t: number) => {
    t0 = performance.now() - t * 1000;
    return drawnAndHandedOn();
  };
  window.__shown = drawnAndHandedOn;
  window.__keyAt = (t: number) => {
    if (plan && plan.skipAt === null && introTime(plan, t) < plan.end) {
      plan.skipAt = t;
      plan.fixed = true;
    }
    requestFrame(true);
  };
  window.__meta = {
    get entry() {
      return plan?.end ?? null;
    },
    get lock() {
      return plan?.lock ?? null;
    },
    get speed() {
      return plan?.speed ?? 1;
    },
    get entryMode() {
      return plan?.mode ?? null;
    },
    /** The page time (ms) at which stage time 0 falls. */
    get start() {
      return t0;
    },
    get keys() {
      return plan ? introKeys(plan) : [];
    },
    get dev() {
      return plan?.answer == null ? null : Math.max(2.2, plan.answer);
    },
    get clip() {
      return Math.max(12, (plan?.end ?? 0) + 7.5);
    },
    case: params.homeCase,
    state: params.homeState,
    tier: stage.tier,
    renderer: stage.renderer,
    reduced: systemReduced,
    light: stage.light,
    frameOut: FRAME_OUT_MS,
  };
  const peak = () => (plan ? peakOf(plan, firstAnswerReal) : null);
  window.__peak = {
    name: 'C',
    get first() {
      return peak()?.first ?? null;
    },
    get key() {
      return peak()?.key ?? null;
    },
    get from() {
      return peak()?.from ?? null;
    },
    get to() {
      return peak()?.to ?? null;
    },
    every: 60,
  };
  window.__ready = true;
}
