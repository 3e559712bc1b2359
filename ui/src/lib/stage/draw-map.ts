// The map layer: the tinted picture (by shader or by canvas drawing), the
// ripple on each fresh answer, grain, the labels canvas and the tracks.
import type { FrameContext } from '../stage.svelte';
import { AIRFIELD, GRID_STEP, GRID_X0, GRID_Y0, LOOK, PLACES, TARGET, lookAlpha, lookRgb, MAP_RAMP, LIT_RAMP } from './map';
import { grainTiles, litOf, type MapPictures } from './paint';
import { clamp01, inOut, settleBase } from './intro';
import { hash2 } from './rng';
import { TRACKS, trackAt } from './tracks';
import { droneCaptions, trackCaptions } from '../texts/captions';

export const VOID = lookRgb([5, 5, 6]);
export const css = (rgb: number[], a = 1) => `rgba(${rgb[0]},${rgb[1]},${rgb[2]},${lookAlpha(a).toFixed(3)})`;
export const INK = lookRgb([0xec, 0xeb, 0xe6]);
export const DIM = lookRgb([0x8a, 0x8d, 0x90]);
export const LOCK = lookRgb([0xff, 0x2a, 0x3c]);
export const ICE = lookRgb([0x8f, 0xdb, 0xff]);
export const WORLD_ICE = lookRgb([0xb6, 0xf4, 0xff]);

const TARGET_CELL = [Math.floor((TARGET[0] - GRID_X0) / GRID_STEP), Math.floor((TARGET[1] - GRID_Y0) / GRID_STEP)];

export function revealOf(ctx: FrameContext): number {
  return ctx.rest ? 1 : inOut(clamp01(ctx.t / 0.35));
}

export function rippleAge(ctx: FrameContext): number {
  if (!ctx.view.answered || ctx.view.silent || ctx.reduced || ctx.answerAt === null) return -1;
  return ctx.r - ctx.answerAt;
}

function hitOf(age: number, i: number, j: number): number {
  if (age < 0) return 0;
  const d = Math.max(Math.abs(i - TARGET_CELL[0]), Math.abs(j - TARGET_CELL[1]));
  return Math.max(0, 1 - Math.abs(6 * age - d) / 1.2) * (1 - clamp01((age - 1.2) / 0.8));
}

/** Screen units of a picture point. */
export const toScreen = (ctx: FrameContext, px: number, py: number): [number, number] => [800 + px - ctx.cam.cx, 450 + py - ctx.cam.cy];

function sizeCanvas(c: HTMLCanvasElement, w: number, h: number) {
  if (c.width !== w || c.height !== h) {
    c.width = w;
    c.height = h;
  }
}

// ---- soft tier ------------------------------------------------------------

export function drawSoft(canvas: HTMLCanvasElement, pics: MapPictures, ctx: FrameContext): void {
  sizeCanvas(canvas, ctx.w, ctx.h);
  const g = canvas.getContext('2d')!;
  const u = ctx.u;
  const H = Math.max(900, ctx.h / u);
  const reveal = revealOf(ctx);
  const wakeY = H * reveal;
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.fillStyle = css(VOID);
  g.fillRect(0, 0, ctx.w, ctx.h);
  g.save();
  g.scale(u, u);
  g.beginPath();
  g.rect(0, 0, 1600, wakeY);
  g.clip();
  const ox = 800 - ctx.cam.cx;
  const oy = 450 - ctx.cam.cy;
  g.globalAlpha = Math.pow(ctx.view.silent ? 0.5 : 0.95, 1.25);
  g.drawImage(pics.sat, ox, oy);
  const age = rippleAge(ctx);
  if (age >= 0 && age < 2) {
    const lit = litOf(pics);
    for (let i = 0; i < 9; i++) {
      for (let j = 0; j < 5; j++) {
        const hit = hitOf(age, i, j);
        if (hit <= 0) continue;
        const x = GRID_X0 + i * GRID_STEP;
        const y = GRID_Y0 + j * GRID_STEP;
        g.globalAlpha = 0.32 * hit;
        g.drawImage(lit, x, y, GRID_STEP, GRID_STEP, ox + x, oy + y, GRID_STEP, GRID_STEP);
      }
    }
  }
  g.restore();
  if (!ctx.reduced && !ctx.lean) {
    const f = Math.floor(24 * ctx.r);
    const tile = grainTiles()[f % 4];
    g.save();
    g.globalAlpha = 0.07 * reveal;
    g.scale(u, u);
    const sx = -Math.floor(256 * hash2(f, 1));
    const sy = -Math.floor(256 * hash2(f, 2));
    const pattern = g.createPattern(tile, 'repeat');
    if (pattern) {
      g.translate(sx, sy);
      g.fillStyle = pattern;
      g.fillRect(0, 0, 1600 + 256, wakeY + 256);
    }
    g.restore();
  }
}

// ---- GPU tier -------------------------------------------------------------

const VERTEX = `attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }`;

const rampGlsl = (name: string, stops: typeof MAP_RAMP) => {
  const c = (rgb: number[]) => `vec3(${rgb.map((v) => (v / 255).toFixed(5)).join(',')})`;
  let body = `vec3 ${name}(float v) {\n`;
  for (let i = 1; i < stops.length; i++) {
    const [a, ca] = stops[i - 1];
    const [b, cb] = stops[i];
    body += `  if (v <= ${b.toFixed(3)}) return mix(${c(ca)}, ${c(cb)}, clamp((v - ${a.toFixed(3)}) / ${(b - a).toFixed(3)}, 0.0, 1.0));\n`;
  }
  return body + `  return ${c(stops[stops.length - 1][1])};\n}\n`;
};

const FRAGMENT = `precision highp float;
uniform vec2 res; uniform float unit; uniform vec2 cam; uniform float alpha; uniform float wakeY;
uniform float ripple; uniform float grain; uniform float frame; uniform sampler2D pic; uniform vec2 picSize;
${rampGlsl('rampMap', MAP_RAMP)}${rampGlsl('rampLit', LIT_RAMP)}
float hash(vec2 q) { q = fract(q * vec2(0.1031, 0.1030)); q += dot(q, q.yx + 33.33); return fract((q.x + q.y) * q.x); }
vec3 look(vec3 c) { return clamp(vec3(${LOOK.map((v) => v.toFixed(6)).join(',')}) * pow(max(c, 0.0), vec3(1.25)), 0.0, 1.0); }
void main() {
  vec2 px = vec2(gl_FragCoord.x, res.y - gl_FragCoord.y);
  vec2 p = px / unit;
  vec3 col = vec3(${[5, 5, 6].map((v) => (v / 255).toFixed(5)).join(',')});
  float v = 0.0;
  vec2 crop = cam + (p - vec2(800.0, 450.0));
  if (p.y <= wakeY && crop.x >= 0.0 && crop.y >= 0.0 && crop.x < picSize.x && crop.y < picSize.y) {
    v = texture2D(pic, crop / picSize).r;
    col = mix(col, rampMap(v), alpha);
    if (ripple >= 0.0) {
      vec2 cell = floor((crop - vec2(150.0, 40.0)) / 250.0);
      vec2 dd = abs(cell - vec2(${TARGET_CELL[0].toFixed(1)}, ${TARGET_CELL[1].toFixed(1)}));
      float d = max(dd.x, dd.y);
      float hit = max(0.0, 1.0 - abs(6.0 * ripple - d) / 1.2) * (1.0 - clamp((ripple - 1.2) / 0.8, 0.0, 1.0));
      col = mix(col, rampLit(v), 0.32 * hit);
    }
  }
  vec2 q = floor(px) + frame * 17.31;
  col = mix(col, vec3(hash(q)), grain);
  gl_FragColor = vec4(look(col), 1.0);
}`;

export interface GpuMap {
  draw(ctx: FrameContext): void;
  lost: boolean;
}

function compile(gl: WebGLRenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type)!;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader) ?? 'shader did not compile');
  return shader;
}

/** Builds the shader program; throws when the GPU cannot run it. */
export function makeGpuMap(canvas: HTMLCanvasElement, pics: MapPictures, onFail: (error: unknown) => void): GpuMap {
  const gl = canvas.getContext('webgl', { antialias: false, preserveDrawingBuffer: false });
  if (!gl) throw new Error('no WebGL context');
  let program: WebGLProgram | null = null;
  let uniforms: Record<string, WebGLUniformLocation | null> = {};
  const state = { lost: false };

  const build = () => {
    const prog = gl.createProgram()!;
    gl.attachShader(prog, compile(gl, gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(prog, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
    gl.linkProgram(prog);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(prog) ?? 'program did not link');
    gl.useProgram(prog);
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    const at = gl.getAttribLocation(prog, 'p');
    gl.enableVertexAttribArray(at);
    gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
    const tex = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.LUMINANCE, pics.width, pics.height, 0, gl.LUMINANCE, gl.UNSIGNED_BYTE, new Uint8Array(pics.grey.buffer));
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    uniforms = {};
    for (const name of ['res', 'unit', 'cam', 'alpha', 'wakeY', 'ripple', 'grain', 'frame', 'pic', 'picSize']) {
      uniforms[name] = gl.getUniformLocation(prog, name);
    }
    program = prog;
  };
  build();

  canvas.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    state.lost = true;
  });
  canvas.addEventListener('webglcontextrestored', () => {
    try {
      build();
      state.lost = false;
    } catch (error) {
      onFail(error);
    }
  });

  return {
    get lost() {
      return state.lost;
    },
    draw(ctx: FrameContext) {
      if (state.lost || !program) return;
      sizeCanvas(canvas, ctx.w, ctx.h);
      gl.viewport(0, 0, ctx.w, ctx.h);
      const H = Math.max(900, ctx.h / ctx.u);
      gl.uniform2f(uniforms.res, ctx.w, ctx.h);
      gl.uniform1f(uniforms.unit, ctx.u);
      gl.uniform2f(uniforms.cam, ctx.cam.cx, ctx.cam.cy);
      gl.uniform1f(uniforms.alpha, ctx.view.silent ? 0.5 : 0.95);
      gl.uniform1f(uniforms.wakeY, H * revealOf(ctx));
      gl.uniform1f(uniforms.ripple, rippleAge(ctx));
      gl.uniform1f(uniforms.grain, ctx.reduced ? 0 : 0.07 * revealOf(ctx));
      gl.uniform1f(uniforms.frame, Math.floor(24 * ctx.r) % 97);
      gl.uniform1i(uniforms.pic, 0);
      gl.uniform2f(uniforms.picSize, pics.width, pics.height);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    },
  };
}

// ---- labels ---------------------------------------------------------------

const widths = new Map<string, number>();
export const clearWidthCache = () => widths.clear();

function measureText(g: CanvasRenderingContext2D, font: string, text: string): number {
  const key = `${font}|${text}`;
  let w = widths.get(key);
  if (w === undefined) {
    g.font = font;
    w = g.measureText(text).width;
    widths.set(key, w);
  }
  return w;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const meets = (a: Box, b: Box, pad = 6) =>
  a.x < b.x + b.w + pad && b.x - pad < a.x + a.w && a.y < b.y + b.h + pad && b.y - pad < a.y + a.h;

/** Measured home block rectangles in units, read again at each relayout. */
export function blockBoxes(u: number): Box[] {
  return [...document.querySelectorAll<HTMLElement>('.home-blocks [data-b]')]
    .filter((el) => el.offsetParent !== null)
    .map((el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left / u, y: r.top / u, w: r.width / u, h: r.height / u };
    });
}

export function marksTime(ctx: FrameContext): number {
  const base = ctx.plan.lock !== null ? ctx.plan.lock + 0.5 : ctx.plan.anchor + 0.4;
  return ctx.rest ? 1 : clamp01((ctx.t - base) / 0.9);
}

export function drawLabels(canvas: HTMLCanvasElement, ctx: FrameContext, blocks: Box[], tags: Box[]): void {
  sizeCanvas(canvas, ctx.w, ctx.h);
  const g = canvas.getContext('2d')!;
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, ctx.w, ctx.h);
  g.scale(ctx.u, ctx.u);
  const H = Math.max(900, ctx.h / ctx.u);
  const reveal = revealOf(ctx);
  const wakeY = H * reveal;
  const silent = ctx.view.silent ? 0.4 : 1;
  if (!ctx.rest && ctx.t < 0.4) {
    g.fillStyle = css(INK, 0.55);
    g.fillRect(0, wakeY, 1600, 1);
  }
  const age = rippleAge(ctx);
  g.lineWidth = 1;
  g.font = "400 9px 'Martian Mono', monospace";
  for (let i = 0; i < 10; i++) {
    for (let j = 0; j < 6; j++) {
      const [x, y] = toScreen(ctx, GRID_X0 + i * GRID_STEP, GRID_Y0 + j * GRID_STEP);
      if (x < 0 || x > 1600 || y < 0 || y > Math.min(wakeY, H)) continue;
      const hit = Math.max(hitOf(age, i, j), hitOf(age, i - 1, j - 1));
      g.strokeStyle = css(INK, (0.22 + 0.5 * hit) * reveal);
      g.beginPath();
      g.moveTo(x - 6.5, y);
      g.lineTo(x + 6.5, y);
      g.moveTo(x, y - 6.5);
      g.lineTo(x, y + 6.5);
      g.stroke();
      if (i % 2 === 0 && j % 2 === 0) {
        const si = Math.floor((400 + 4 * (GRID_X0 + i * GRID_STEP)) / 1000);
        const sj = Math.floor((3840 + 4 * (GRID_Y0 + j * GRID_STEP)) / 1000);
        g.fillStyle = css(INK, 0.3 * reveal);
        g.fillText(String(si).padStart(2, '0') + String(sj).padStart(2, '0'), x + 5, y + 12);
      }
    }
  }
  const fade = marksTime(ctx);
  if (fade > 0) {
    const sq = targetBox(ctx);
    const avoid = [...blocks, sq, ...tags];
    for (const place of PLACES) {
      const [x, y] = toScreen(ctx, place.x, place.y);
      if (x < 30 || x > 1570 || y < 60 || y > Math.max(200, H - 60)) continue;
      const city = place.kind === 'city';
      const font = city ? "500 11px 'Martian Mono', monospace" : "400 9.5px 'Martian Mono', monospace";
      const name = (ctx.lang === 'ru' ? place.ru : place.en).toUpperCase();
      const box = { x: x - 4, y: y - 17, w: measureText(g, font, name) + 15, h: 24 };
      if (avoid.some((b) => meets(box, b))) continue;
      const a = (city ? 0.85 : 0.55) * fade * silent;
      g.strokeStyle = css(INK, a);
      g.beginPath();
      g.moveTo(x - 4, y);
      g.lineTo(x + 4, y);
      g.moveTo(x, y - 4);
      g.lineTo(x, y + 4);
      g.stroke();
      g.font = font;
      g.fillStyle = css(INK, a);
      g.fillText(name, x + 7, y - 5);
    }
    // The guarded airfield: corner brackets and a caption.
    const [ax, ay] = toScreen(ctx, AIRFIELD[0], AIRFIELD[1]);
    const bx = ax - 70;
    const by = ay - 120;
    g.save();
    g.beginPath();
    g.rect(0, 48, 1600, H);
    g.clip();
    g.strokeStyle = css(WORLD_ICE, 0.6 * fade);
    brackets(g, bx, by, 170, 260, 12);
    g.fillStyle = css(WORLD_ICE, 0.6 * fade);
    g.font = "500 9px 'Martian Mono', monospace";
    g.fillText(droneCaptions[ctx.lang].guarded, bx, by < 64 ? by + 260 + 14 : by - 6);
    g.restore();
  }
}

export function brackets(g: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, arm: number): void {
  g.beginPath();
  g.moveTo(x, y + arm);
  g.lineTo(x, y);
  g.lineTo(x + arm, y);
  g.moveTo(x + w - arm, y);
  g.lineTo(x + w, y);
  g.lineTo(x + w, y + arm);
  g.moveTo(x + w, y + h - arm);
  g.lineTo(x + w, y + h);
  g.lineTo(x + w - arm, y + h);
  g.moveTo(x + arm, y + h);
  g.lineTo(x, y + h);
  g.lineTo(x, y + h - arm);
  g.stroke();
}

export function targetBox(ctx: FrameContext): Box {
  const [x, y] = toScreen(ctx, TARGET[0], TARGET[1]);
  return { x: x - 90, y: y - 54, w: 180, h: 108 };
}

// ---- tracks ---------------------------------------------------------------

/** Real time of a track step: the first answer's time plus 3 s per step. */
export function trackStep(ctx: FrameContext, firstAnswer: number, firstChase: number | null): number {
  if (ctx.reduced) return Math.max(1, Math.floor(((firstChase ?? firstAnswer + 3) + 2 - firstAnswer) / 3));
  return ctx.answers - 1;
}

export function drawTracks(
  canvas: HTMLCanvasElement,
  ctx: FrameContext,
  step: number,
  firstAnswer: number,
  blocks: Box[],
): Box[] {
  const tags: Box[] = [];
  const shown = ctx.rest && ctx.view.answered && !ctx.view.silent && step >= 1;
  // An empty layer stays untouched, so the compositor has nothing new to take; it holds no
  // pixels either until tracks show.
  if (!shown && canvas.dataset.empty === '1') return tags;
  if (!shown) {
    sizeCanvas(canvas, 0, 0);
    canvas.dataset.empty = '1';
    return tags;
  }
  sizeCanvas(canvas, ctx.w, ctx.h);
  const g = canvas.getContext('2d')!;
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, ctx.w, ctx.h);
  canvas.dataset.empty = '0';
  g.scale(ctx.u, ctx.u);
  const H = Math.max(900, ctx.h / ctx.u);
  const c = clamp01((ctx.t - 4.05) / 0.6);
  const l = ctx.reduced ? 0.85 : 0.72 + 0.28 * (1 - clamp01(ctx.pollAge / 1.1));
  const glide = ctx.reduced ? 1 : inOut(clamp01(ctx.pollAge / 0.25));
  for (const track of TRACKS) {
    // The trail: the last 24 steps, older ones fainter.
    g.lineCap = 'round';
    for (let k = Math.max(1, step - 23); k <= step; k++) {
      const a = trackAt(track, firstAnswer + 3 * (k - 1));
      const b = trackAt(track, firstAnswer + 3 * k);
      const [x0, y0] = toScreen(ctx, a.x, a.y);
      const [x1, y1] = toScreen(ctx, b.x, b.y);
      const age = Math.pow(0.91, step - k);
      g.strokeStyle = css(WORLD_ICE, 0.22 * age * c * l);
      g.lineWidth = 9;
      g.beginPath();
      g.moveTo(x0, y0);
      g.lineTo(x1, y1);
      g.stroke();
      g.strokeStyle = css(WORLD_ICE, 0.95 * age * c * l);
      g.lineWidth = 2.6;
      g.stroke();
    }
    const from = trackAt(track, firstAnswer + 3 * (step - 1));
    const to = trackAt(track, firstAnswer + 3 * step);
    const [x, y] = toScreen(ctx, from.x + (to.x - from.x) * glide, from.y + (to.y - from.y) * glide);
    if (x < 20 || x > 1580 || y < 56 || y > Math.max(200, H - 50)) continue;
    g.fillStyle = css(WORLD_ICE, c * l);
    g.fillRect(x - 1.5, y - 1.5, 3, 3);
    const size = track.kind === 'vehicle' ? 22 : 16;
    g.strokeStyle = css(WORLD_ICE, c * l);
    g.lineWidth = 1;
    brackets(g, x - size / 2, y - size / 2, size, size, 5);
    const tag = `${track.id} · ${trackCaptions[ctx.lang][track.kind]}`;
    const box = { x: x + size / 2 + 4, y: y - size / 2 - 24, w: 150, h: 24 };
    if (blocks.some((b) => meets(box, b, 0))) continue;
    tags.push(box);
    g.font = "500 9px 'Martian Mono', monospace";
    g.fillText(tag, box.x, box.y + 14);
  }
  return tags;
}

export const settleOf = settleBase;
