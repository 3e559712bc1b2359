// The drone window: a close view of the target square that sharpens in four
// zoom steps during the intro, re-develops a band on every fresh answer, and
// now and then follows one of the tracked objects for 30 seconds.
import type { DroneWindowState, FrameContext } from '../stage.svelte';
import { droneCaptions, trackCaptions } from '../texts/captions';
import { clamp01, easeOut, firstChaseAt, zoomLevel } from './intro';
import { TARGET, squareName, worldX, worldZ } from './map';
import { TRACKS, trackAt } from './tracks';
import { DIM, LOCK, VOID, WORLD_ICE, brackets, css } from './draw-map';
import type { MapPictures } from './paint';

export const DWIN_W = 361.2;
export const DWIN_H = 216;
const ZOOMS = [1, 2, 4, 8];
const LEVEL_START = [0, 0.8, 1.5, 2.2];

export interface ChaseState {
  /** Real time of the first chase, fixed once known. */
  first: number | null;
  /** Real time of the first answer, and the track step in force. */
  firstAnswer: number | null;
  step: number;
}

/** The chase that shows at real time r: its track and how far it is shown (0..1). */
export function chaseAt(ctx: FrameContext, chase: ChaseState): { track: number; share: number; start: number } | null {
  if (!ctx.rest || !ctx.view.answered || ctx.view.silent || ctx.answerAt === null) return null;
  if (ctx.reduced) return { track: 0, share: 1, start: 0 };
  const firstAnswer = chase.firstAnswer ?? ctx.answerAt;
  chase.first ??= firstChaseAt(firstAnswer, ctx.plan);
  if (ctx.r < chase.first) return null;
  const index = Math.floor((ctx.r - chase.first) / 60);
  const start = chase.first + index * 60;
  const age = ctx.r - start;
  const length = 30 + 1.2;
  if (age > length) return null;
  const share = Math.min(clamp01(age / 0.6), clamp01((length - age) / 0.6));
  return { track: index % TRACKS.length, share, start };
}

function drawView(
  g: CanvasRenderingContext2D,
  pics: MapPictures,
  cx: number,
  cy: number,
  field: number,
  sharp: number,
  blurAlpha: number,
) {
  const fh = (field * DWIN_H) / DWIN_W;
  g.globalAlpha = blurAlpha;
  g.drawImage(pics.blur, (cx - field / 2) / 12, (cy - fh / 2) / 12, field / 12, fh / 12, 0, 0, DWIN_W, DWIN_H);
  g.globalAlpha = 1;
  if (sharp > 0) {
    const h = DWIN_H * sharp;
    g.drawImage(pics.sat, cx - field / 2, cy - fh / 2, field, fh * sharp, 0, 0, DWIN_W, h);
  }
}

export function drawDrone(
  canvas: HTMLCanvasElement | null,
  pics: MapPictures | null,
  ctx: FrameContext,
  chase: ChaseState,
  out: DroneWindowState,
  u: number,
): boolean {
  const cap = droneCaptions[ctx.lang];
  const n = ctx.t;
  const { view, plan } = ctx;
  const silent = view.silent;
  const level = zoomLevel(n, ctx.rest, silent, view.noServer);
  const shown = n >= 0.78 || ctx.rest;
  const open = ctx.rest ? 1 : easeOut(clamp01((n - 0.8) / 0.18));
  const sq = squareName(TARGET[0], TARGET[1]);
  let zoom = ZOOMS[level];
  if (!ctx.rest && level === 0) zoom = 2;
  if (silent || view.noServer) zoom = Math.min(zoom, 4);
  const waiting = level === 3 && !view.answered && !silent;
  let label = `${cap.enh} · ${cap.square} ${sq}`;
  let readout = `×${zoom} · X ${worldX(TARGET[0])} · Z ${worldZ(TARGET[1])} · ${1440 * 4 / zoom} ${cap.m}`;
  if (zoom === 8 && waiting) readout += ` · ${cap.enh.toLowerCase()}…`;
  const stampOn = silent && !ctx.rest && level < 2 && plan.silence !== null;
  const stamp = stampOn ? clamp01((n - plan.silence!) / 0.14) : 0;
  const c = chaseAt(ctx, chase);
  let chaseId: string | null = null;
  if (c && c.share > 0.5) {
    const track = TRACKS[c.track];
    const at = trackAt(track, ctx.reduced ? (chase.firstAnswer ?? 0) + 3 * chase.step : ctx.r);
    chaseId = track.id;
    label = trackCaptions[ctx.lang].track(track.id);
    readout = `×8 · X ${worldX(at.x)} · Z ${worldZ(at.y)} · 720 ${cap.m}`;
  }
  Object.assign(out, { shown, open, label, readout, lost: silent, stamp, sq, chase: chaseId });
  if (!canvas) return false;
  // At rest the view only changes around an answer, while waiting, during a chase or on resize.
  const moving = !ctx.rest || (waiting && !ctx.reduced) || ctx.pollAge < 0.5 || (c !== null && c.share > 0 && !ctx.reduced);
  // Of these, the wipes and the scan line need every animation frame; a followed track moves
  // slowly enough for the grain's rate.
  const animating = !ctx.rest || waiting || ctx.pollAge < 0.5 || (c !== null && c.share > 0 && c.share < 1);
  const key = moving ? `${ctx.r}` : `${level}|${view.answered}|${silent}|${c ? c.track : -1}|${ctx.answers > 1}|${u}|${pics ? 1 : 0}`;
  if (canvas.dataset.key === key) return animating;
  canvas.dataset.key = key;

  const pw = Math.round(DWIN_W * u);
  const ph = Math.round(DWIN_H * u);
  if (canvas.width !== pw || canvas.height !== ph) {
    canvas.width = pw;
    canvas.height = ph;
  }
  const g = canvas.getContext('2d')!;
  g.setTransform(u, 0, 0, u, 0, 0);
  g.fillStyle = css(VOID);
  g.fillRect(0, 0, DWIN_W, DWIN_H);
  if (!pics || !shown) return animating;
  g.save();
  g.beginPath();
  g.rect(0, 0, DWIN_W, DWIN_H * open);
  g.clip();
  const field = 1440 / ZOOMS[level];
  let sharp: number;
  let edge = -1;
  if (level === 3) {
    const from = ctx.rest ? (ctx.answerAt ?? 0) * plan.speed : Math.max(2.2, plan.answer ?? Infinity);
    const t = ctx.rest ? ctx.r : n;
    sharp = view.answered ? clamp01((t - from - 0.02) / 0.34) : 0;
    if (ctx.rest && view.answered && ctx.answers > 1) sharp = 1;
  } else {
    sharp = ctx.rest ? 1 : clamp01((n - LEVEL_START[level] - 0.02) / 0.3);
  }
  if (sharp > 0 && sharp < 1) edge = DWIN_H * sharp;
  drawView(g, pics, TARGET[0], TARGET[1], field, sharp, 0.9);
  if (edge >= 0) {
    g.fillStyle = css(LOCK, 0.9);
    g.fillRect(0, edge - 0.75, DWIN_W, 1.5);
  }
  // Waiting for the answer at the closest zoom: a scan line with a sharp band above it.
  if (waiting && !ctx.reduced) {
    const y = ((ctx.r % 0.7) / 0.7) * DWIN_H;
    const band = DWIN_H * 0.09;
    g.save();
    g.beginPath();
    g.rect(0, y - band, DWIN_W, band);
    g.clip();
    g.globalAlpha = 0.55;
    drawView(g, pics, TARGET[0], TARGET[1], field, 1, 0);
    g.restore();
    g.fillStyle = css(LOCK, 0.8);
    g.fillRect(0, y, DWIN_W, 1);
  }
  // A fresh answer re-develops one sixth of the view.
  if (ctx.rest && view.answered && !silent && !ctx.reduced && ctx.pollAge < 0.5) {
    const band = ctx.answers % 6;
    const bh = DWIN_H / 6;
    const f = clamp01(ctx.pollAge / 0.5);
    g.fillStyle = css(VOID, 0.85);
    g.fillRect(0, band * bh + bh * f, DWIN_W, bh * (1 - f));
    g.fillStyle = css(LOCK, 0.9);
    g.fillRect(0, band * bh + bh * f - 0.75, DWIN_W, 1.5);
  }
  g.restore();
  // The chase view wipes in over the normal one.
  if (c && c.share > 0) {
    const track = TRACKS[c.track];
    const now = ctx.reduced ? (chase.firstAnswer ?? 0) + 3 * chase.step : ctx.r;
    const at = trackAt(track, now);
    g.save();
    g.beginPath();
    g.rect(0, 0, DWIN_W, DWIN_H * c.share);
    g.clip();
    g.fillStyle = css(VOID);
    g.fillRect(0, 0, DWIN_W, DWIN_H);
    drawView(g, pics, at.x, at.y, 180, 1, 0);
    const scale = DWIN_W / 180;
    const toWin = (x: number, y: number): [number, number] => [DWIN_W / 2 + (x - at.x) * scale, DWIN_H / 2 + (y - at.y) * scale];
    g.strokeStyle = css(WORLD_ICE, 0.55);
    g.lineWidth = 1.5;
    g.beginPath();
    for (let k = 12; k >= 0; k--) {
      const p = trackAt(track, now - 0.5 * k);
      const [x, y] = toWin(p.x, p.y);
      if (k === 12) g.moveTo(x, y);
      else g.lineTo(x, y);
    }
    g.stroke();
    g.fillStyle = css(WORLD_ICE, 1);
    g.fillRect(DWIN_W / 2 - 3, DWIN_H / 2 - 3, 6, 6);
    g.strokeStyle = css(WORLD_ICE, 1);
    g.beginPath();
    g.moveTo(DWIN_W / 2, DWIN_H / 2);
    g.lineTo(DWIN_W / 2 + 16 * Math.cos(at.heading), DWIN_H / 2 + 16 * Math.sin(at.heading));
    g.stroke();
    g.lineWidth = 1;
    brackets(g, DWIN_W / 2 - 22, DWIN_H / 2 - 22, 44, 44, 8);
    g.restore();
  }
  void DIM;
  return animating;
}
