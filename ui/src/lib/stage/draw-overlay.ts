// The intro's overlay: search reticle, detection boxes, lock effects, gauge,
// captions, the target square with its lines, and after the intro the ping
// tick and the pointer bracket.
import type { FrameContext } from '../stage.svelte';
import { droneCaptions } from '../texts/captions';
import { SEARCH_STOPS, SHAPES, backOut, clamp01, easeIn, easeOut, inOut, searchPosition, zoomLevel } from './intro';
import { hash2 } from './rng';
import { DIM, ICE, INK, LOCK, brackets, css, targetBox, type Box } from './draw-map';

/** The blocks that unfold at the end of the intro, in the page's markup. */
export const REVEALED: [string, string][] = [
  ['logo', '[data-b="mark"]'],
  ['nav', '[data-b="nav"]'],
  ['me', '[data-b="me"]'],
  ['clock', '[data-b="clock"]'],
  ['chk', '[data-b="chk"]'],
  ['play', '[data-b="play"]'],
  ['net', '[data-b="net"]'],
  ['why', '[data-b="why"]'],
  ['foot', '#foot'],
];

/** Where the blocks unfold from: the target at lock, else the search stop where the search ended. */
export function revealCentre(ctx: FrameContext): [number, number] {
  if (ctx.plan.lock !== null) {
    const sq = targetBox(ctx);
    return [sq.x + sq.w / 2, sq.y + sq.h / 2];
  }
  const s = searchPosition(ctx.plan.anchor);
  return [s.x, s.y];
}

/** The moment a block starts to unfold. */
export function revealStart(ctx: FrameContext, box: Box): number {
  const base = ctx.plan.lock !== null ? ctx.plan.lock + 0.45 : ctx.plan.anchor + 0.2;
  const [cx, cy] = revealCentre(ctx);
  return base + Math.hypot(box.x + box.w / 2 - cx, box.y + box.h / 2 - cy) / 2600;
}

export interface OverlayInputs {
  named: { name: string; box: Box }[];
  play: Box;
  dwin: Box | null;
  ping: Box | null;
  pointer: { x: number; y: number } | null;
  blocks: Box[];
  callsign: string;
}

const colourOf = (frame: 'ink' | 'dim' | 'target') => (frame === 'target' ? LOCK : frame === 'dim' ? DIM : INK);

function reticle(g: CanvasRenderingContext2D, x: number, y: number, size: number, ticks: boolean) {
  const h = size / 2;
  brackets(g, x - h, y - h, size, size, size * 0.22);
  g.beginPath();
  g.moveTo(x - h / 2, y);
  g.lineTo(x - 3.5, y);
  g.moveTo(x + 3.5, y);
  g.lineTo(x + h / 2, y);
  g.moveTo(x, y - h / 2);
  g.lineTo(x, y - 3.5);
  g.moveTo(x, y + 3.5);
  g.lineTo(x, y + h / 2);
  if (ticks) {
    for (const f of [-0.42, -0.28, -0.14, 0.14, 0.28, 0.42]) {
      g.moveTo(x + f * h, y - 3);
      g.lineTo(x + f * h, y + 3);
    }
  }
  g.stroke();
}

/** The reticle's place, size and colour at intro time n, or null once the Play frame has taken over. */
export function reticleAt(ctx: FrameContext, o: OverlayInputs) {
  const { plan, view } = ctx;
  const n = ctx.t;
  const play = { x: o.play.x + o.play.w / 2, y: o.play.y + o.play.h / 2, size: o.play.w + 16 };
  const frame = colourOf(view.frame);
  if (plan.lock !== null) {
    const L = plan.lock;
    if (n >= L + 1.3) return null;
    if (n < L) {
      const s = searchPosition(n);
      return { ...s, size: 170, colour: INK, dashed: false };
    }
    const from = searchPosition(L);
    const sq = targetBox(ctx);
    let tx = sq.x + sq.w / 2;
    let ty = sq.y + sq.h / 2;
    if (o.pointer && o.pointer.x >= sq.x && o.pointer.x <= sq.x + sq.w && o.pointer.y >= sq.y && o.pointer.y <= sq.y + sq.h) {
      tx = o.pointer.x;
      ty = o.pointer.y;
    }
    if (n < L + 0.6) {
      const f = backOut(clamp01((n - L) / 0.25));
      return { x: from.x + (tx - from.x) * f, y: from.y + (ty - from.y) * f, size: 170 + (60 - 170) * clamp01((n - L) / 0.25), colour: LOCK, dashed: false };
    }
    const f = inOut(clamp01((n - L - 0.6) / 0.7));
    return {
      x: tx + (play.x - tx) * f,
      y: ty + (play.y - ty) * f,
      size: 60 + (play.size - 60) * f,
      colour: f >= 1 ? frame : LOCK,
      dashed: false,
    };
  }
  const A = plan.anchor;
  if (n >= A + 0.9) return null;
  const from = searchPosition(Math.min(n, A));
  if (n < A + 0.3) return { ...from, size: 170, colour: view.silent ? DIM : INK, dashed: view.silent };
  const f = inOut(clamp01((n - A - 0.3) / 0.6));
  const arrived = f >= 1;
  return {
    x: from.x + (play.x - from.x) * f,
    y: from.y + (play.y - from.y) * f,
    size: 170 + (play.size - 170) * f,
    colour: arrived && view.frame === 'target' ? LOCK : DIM,
    dashed: view.silent,
  };
}

export function drawOverlay(canvas: HTMLCanvasElement, ctx: FrameContext, o: OverlayInputs): void {
  if (canvas.width !== ctx.w || canvas.height !== ctx.h) {
    canvas.width = ctx.w;
    canvas.height = ctx.h;
  }
  const g = canvas.getContext('2d')!;
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, ctx.w, ctx.h);
  if (ctx.covered) return;
  g.scale(ctx.u, ctx.u);
  const { plan, view } = ctx;
  const n = ctx.t;
  const cap = droneCaptions[ctx.lang];
  const E = plan.end;
  const silent = view.silent;
  const base = plan.lock ?? plan.anchor;
  g.lineWidth = 1.6;

  if (!ctx.rest) {
    // The optic caption, bottom left.
    const a = clamp01(n / 0.35) * clamp01((E - n) / 0.4);
    g.font = "500 11px 'Martian Mono', monospace";
    g.fillStyle = css(INK, 0.7 * a);
    g.fillText(cap.optic, 41.6, 852);

    // Detection boxes around the current and the two earlier stops.
    if (n > 1.5 && n < base + 0.3) {
      const hop = searchPosition(n).hop;
      for (let D = Math.max(0, hop - 2); D <= hop; D++) {
        const stop = SEARCH_STOPS[D % SEARCH_STOPS.length];
        for (let k = 0; k < 3; k++) {
          const shape = SHAPES[(3 * D + k) % 40];
          const born = 0.35 + 0.32 * D + 0.21 + 0.04 * k;
          const age = n - born;
          if (age < 0 || age > shape.life) continue;
          const alpha = Math.sin((age / shape.life) * Math.PI) * (silent ? 0.35 : 0.8);
          const x = stop[0] + shape.dx + 6 * Math.sin(3 * n + shape.phase) - shape.w / 2;
          const y = stop[1] + shape.dy + 5 * Math.cos(2.4 * n + shape.phase) - shape.h / 2;
          g.strokeStyle = css(silent ? DIM : ICE, alpha);
          g.lineWidth = 1;
          brackets(g, x, y, shape.w, shape.h, 9);
          g.fillStyle = css(silent ? DIM : ICE, alpha);
          g.font = "500 9px 'Martian Mono', monospace";
          g.fillText(`${cap.unknown} ${shape.conf.toFixed(2)}`, x, y - 4);
        }
      }
    }

    // Lock effects: boxes converging, rings, the lock bracket.
    if (plan.lock !== null && n >= plan.lock) {
      const L = plan.lock;
      const sq = targetBox(ctx);
      const cx = sq.x + sq.w / 2;
      const cy = sq.y + sq.h / 2;
      if (n < L + 0.55) {
        const f = easeOut(clamp01((n - (L - 0.05)) / 0.35));
        const fadeA = 1 - clamp01((n - L - 0.3) / 0.25);
        g.lineWidth = 1;
        for (let k = 0; k < 12; k++) {
          const sx = 120 + 1360 * hash2(k, 9);
          const sy = 120 + 660 * hash2(k, 11);
          const shape = SHAPES[(3 * k + 5) % 40];
          const w = shape.w + (60 - shape.w) * f;
          const h = shape.h + (60 - shape.h) * f;
          const x = sx + (cx - sx) * f;
          const y = sy + (cy - sy) * f;
          g.strokeStyle = css(LOCK, 0.8 * fadeA);
          brackets(g, x - w / 2, y - h / 2, w, h, 9);
        }
      }
      if (n < L + 0.9) {
        const f = (n - L) / 0.9;
        const radius = 26 + 300 * easeOut(f);
        [
          [LOCK, -2],
          [ICE, 2],
          [INK, 0],
        ].forEach(([colour, off]) => {
          g.strokeStyle = css(colour as number[], 0.7 * (1 - f));
          g.lineWidth = 1;
          g.beginPath();
          g.arc(cx + (off as number), cy + (off as number), radius, 0, Math.PI * 2);
          g.stroke();
        });
      }
      if (n < L + 1.6) {
        const a = 1 - clamp01((n - L - 1) / 0.6);
        g.strokeStyle = css(LOCK, a);
        g.lineWidth = 1.6;
        brackets(g, cx - 30, cy - 30, 60, 60, 12);
        g.fillStyle = css(LOCK, a);
        g.font = "500 9px 'Martian Mono', monospace";
        const parts = [cap.found, o.callsign, '0.98'].filter((p) => p !== '');
        g.fillText(parts.join(' · '), cx - 30, cy - 36);
      }
    }

    // The detection gauge.
    const gaugeEnd = plan.lock !== null ? plan.lock + 0.6 : plan.anchor + 0.9;
    if (n >= 0.35 && n < gaugeEnd) {
      let v = 0.58 * easeOut(clamp01((n - 0.35) / 1.65));
      if (view.mode === 'boot' && n > 2) v += 0.03 * Math.sin(7 * n);
      if (plan.lock !== null && plan.answer !== null) {
        const from = Math.max(plan.answer, 1.2);
        v += (1 - v) * clamp01((n - from) / Math.max(0.01, plan.lock - from));
      } else if (silent || n > plan.anchor) {
        const start = silent && plan.silence !== null ? plan.silence : plan.anchor;
        v *= 1 - easeIn(clamp01((n - start) / 0.5));
      }
      const locked = plan.lock !== null && n >= plan.lock;
      const at = locked ? targetBox(ctx) : null;
      const pos = at ? { x: at.x + at.w + 24, y: at.y } : (() => {
        const s = searchPosition(n);
        return { x: s.x + 100, y: s.y - 70 };
      })();
      const colour = v >= 0.999 ? LOCK : silent ? DIM : INK;
      g.strokeStyle = css(colour, 0.3);
      g.lineWidth = 2;
      g.beginPath();
      g.arc(pos.x, pos.y, 13, 0, Math.PI * 2);
      g.stroke();
      g.strokeStyle = css(colour, 1);
      g.beginPath();
      g.arc(pos.x, pos.y, 13, -Math.PI / 2, -Math.PI / 2 + Math.PI * 2 * clamp01(v));
      g.stroke();
      g.fillStyle = css(colour, 0.9);
      g.font = "500 9px 'Martian Mono', monospace";
      g.fillText(`${cap.meter} ${Math.round(clamp01(v) * 100)}%`, pos.x + 20, pos.y + 3);
    }

    // Each block unfolds with a line from the centre and, for most, a shrinking bracket.
    const [rx, ry] = revealCentre(ctx);
    for (const { name, box } of o.named) {
      const w = revealStart(ctx, box);
      if (n < w || n > w + 1.1) continue;
      const fade = 1 - clamp01((n - w - 0.7) / 0.4);
      const grow = clamp01((n - w) / 0.2);
      const bx = box.x + box.w / 2;
      const by = box.y + box.h / 2;
      g.strokeStyle = css(silent ? DIM : ICE, 0.5 * fade);
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(rx, ry);
      g.lineTo(rx + (bx - rx) * grow, ry + (by - ry) * grow);
      g.stroke();
      if (['play', 'foot', 'why', 'net'].includes(name) || n < w + 0.15) continue;
      const k = 1.25 - 0.25 * easeOut(clamp01((n - w - 0.15) / 0.25));
      const pw = (box.w + 18) * k;
      const ph = (box.h + 18) * k;
      g.strokeStyle = css(name === 'chk' && view.mode === 'blocked' ? LOCK : INK, 0.7 * fade);
      brackets(g, bx - pw / 2, by - ph / 2, pw, ph, 9);
    }

    // The search caption and the lost contact.
    if (plan.lock === null && !silent && n >= 0.35 && n < plan.anchor) {
      const s = searchPosition(n);
      g.fillStyle = css(INK, 0.8);
      g.font = "500 10px 'Martian Mono', monospace";
      g.fillText(cap.search, s.x - 85, s.y - 93);
    }
    if (plan.silence !== null && n >= plan.silence && n < plan.silence + 1.4) {
      const s = searchPosition(plan.silence);
      g.fillStyle = css(LOCK, 0.9);
      g.font = "500 10px 'Martian Mono', monospace";
      g.fillText(cap.lost, s.x - 95, s.y - 105);
    }
  }

  // The target square and its lines.
  const sq = targetBox(ctx);
  const B = 1 - 0.6 * clamp01(n - E);
  if (n >= 0.45 && n < 0.78) {
    if (Math.floor((n - 0.45) / 0.11) % 2 === 0) {
      g.strokeStyle = css(LOCK, 0.9);
      g.lineWidth = 1;
      g.strokeRect(sq.x, sq.y, sq.w, sq.h);
    }
  } else if (n >= 0.78 && n < 0.92) {
    g.strokeStyle = css(LOCK, 0.9);
    g.fillStyle = css(LOCK, 0.35 * 0.3);
    g.lineWidth = 1;
    g.fillRect(sq.x, sq.y, sq.w, sq.h);
    g.strokeRect(sq.x, sq.y, sq.w, sq.h);
  } else if (zoomLevel(n, ctx.rest, silent, view.noServer) >= 1) {
    const b = ctx.rest ? 0.4 : B;
    g.strokeStyle = css(LOCK, 0.8 * b);
    g.lineWidth = 1;
    g.strokeRect(sq.x, sq.y, sq.w, sq.h);
    if (o.dwin) {
      g.strokeStyle = css(ICE, 0.5 * b);
      g.beginPath();
      g.moveTo(o.dwin.x + o.dwin.w, o.dwin.y + o.dwin.h);
      g.lineTo(sq.x + sq.w, sq.y);
      g.stroke();
    }
  }
  const leader = ctx.rest ? 1 : clamp01((n - (E - 0.2)) / 0.5);
  if (leader > 0 && n >= 0.92) {
    const x0 = sq.x + sq.w;
    const y0 = sq.y + sq.h / 2;
    const x1 = o.play.x;
    const y1 = o.play.y + o.play.h / 2;
    g.strokeStyle = css(silent ? DIM : ICE, (silent ? 0.7 : 0.8) * leader * 0.6);
    g.lineWidth = 1;
    g.beginPath();
    g.moveTo(x0, y0);
    if (Math.abs(y1 - y0) < 1) g.lineTo(x1, y1);
    else {
      g.lineTo(x1 - 16, y0);
      g.lineTo(x1 - 16, y1);
      g.lineTo(x1, y1);
    }
    g.stroke();
  }

  // The reticle until the Play frame takes over.
  if (!ctx.rest || n < base + 1.3) {
    const ret = reticleAt(ctx, o);
    if (ret && n >= 0) {
      const fadeIn = clamp01(n / 0.35);
      g.strokeStyle = css(ret.colour, fadeIn);
      g.lineWidth = 1.6;
      g.setLineDash(ret.dashed ? [6, 4] : []);
      reticle(g, ret.x, ret.y, ret.size, plan.lock === null && !silent && n < plan.anchor);
      g.setLineDash([]);
    }
  }

  if (ctx.rest) {
    // The tick of a fresh answer beside the ping.
    const ping = ctx.view.answered && !silent && !ctx.reduced ? ctx.pollAge : Infinity;
    if (ping < 0.9 && o.ping && ctx.view.ping !== '—') {
      g.fillStyle = css(ICE, 1 - clamp01((ping - 0.4) / 0.5));
      g.font = "500 11px 'Martian Mono', monospace";
      g.fillText(`✓ ${ctx.view.ping}`, o.ping.x + o.ping.w + 8, o.ping.y + o.ping.h - 3);
    }
    // The bracket that follows the pointer over the map.
    const p = o.pointer;
    if (p && p.y >= 48 && !o.blocks.some((b) => p.x > b.x - 8 && p.x < b.x + b.w + 8 && p.y > b.y - 8 && p.y < b.y + b.h + 8)) {
      g.strokeStyle = css(ICE, 0.7);
      g.lineWidth = 1;
      brackets(g, p.x - 22, p.y - 22, 44, 44, 8);
    }
  }
}
