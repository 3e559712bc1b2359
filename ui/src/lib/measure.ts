// Layout inspection on the design grid: what a tester asks of a loaded page
// through the window object. Nothing here changes launcher state.
import { pageParams, stage } from './stage.svelte';

declare global {
  interface Window {
    __measure?: typeof measure;
    __grid?: typeof gridCheck;
    __gridOverlay?: typeof gridOverlay;
  }
}

export const GRID = {
  width: 1600,
  columns: 12,
  column: 104.4,
  gutter: 24,
  margin: 41.6,
  rows: 6,
  row: 112,
  rowGutter: 24,
  top: 64,
  step: 8,
  sub: { from: 9, to: 12, cells: 3, cell: 147.2, gutter: 24 },
};

const round2 = (n: number) => Math.round(n * 100) / 100;
const round1 = (n: number) => Math.round(n * 10) / 10;

/** Every column's left and right edge and the sub-grid cells' edges, in design units. */
export function verticalLines(): number[] {
  const lines = new Set<number>();
  for (let c = 0; c < GRID.columns; c++) {
    const left = GRID.margin + c * (GRID.column + GRID.gutter);
    lines.add(round2(left));
    lines.add(round2(left + GRID.column));
  }
  const subLeft = GRID.margin + (GRID.sub.from - 1) * (GRID.column + GRID.gutter);
  for (let i = 0; i < GRID.sub.cells; i++) {
    const left = subLeft + i * (GRID.sub.cell + GRID.sub.gutter);
    lines.add(round2(left));
    lines.add(round2(left + GRID.sub.cell));
  }
  return [...lines].sort((a, b) => a - b);
}

function nearest(value: number, lines: number[]): number {
  return lines.reduce((best, line) => (Math.abs(line - value) < Math.abs(best - value) ? line : best), lines[0]);
}

function visible(el: Element): boolean {
  const style = getComputedStyle(el);
  if (style.display === 'none' || style.visibility === 'hidden') return false;
  const box = el.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
}

function blockName(el: Element): string {
  return el.getAttribute('data-b') ?? el.getAttribute('data-room') ?? el.id;
}

interface Edge {
  at: string;
  line: number;
  off: number;
}

/** Checks every visible block's edges against the grid (algorithm of the grid check). */
export function gridCheck() {
  const u = window.innerWidth / GRID.width;
  const tolU = 0.5 / u;
  const lines = verticalLines();
  const rise = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--chk-rise')) / u || 0;
  const markBox = document.querySelector('[data-b="mark"]')?.getBoundingClientRect();
  const blocks: { name: string; world: boolean; ok: boolean; edges: Edge[] }[] = [];

  for (const el of document.querySelectorAll('[data-b], [data-room]')) {
    if (!visible(el)) continue;
    const name = blockName(el);
    if (name === 'sq') continue;
    const r = el.getBoundingClientRect();
    const box = { left: r.left / u, right: r.right / u, top: r.top / u, bottom: r.bottom / u };
    const edges: Edge[] = [];
    const h = (at: 'left' | 'right') => {
      const line = nearest(box[at], lines);
      edges.push({ at, line, off: round2(box[at] - line) });
    };
    const v = (at: 'top' | 'bottom', anchor?: number) => {
      const line = anchor ?? Math.round(box[at] / GRID.step) * GRID.step;
      edges.push({ at, line: round2(line), off: round2(box[at] - line) });
    };
    if (name === 'nav' && markBox) {
      const line = markBox.right / u + 48;
      edges.push({ at: 'left', line: round2(line), off: round2(box.left - line) });
    } else if (el.classList.contains('r') || ['me', 'stats', 'steam'].includes(name)) h('right');
    else if (['play', 'chk', 'dwin'].includes(name)) {
      h('left');
      h('right');
    } else h('left');

    if (name === 'clock') v('top', 408 - rise);
    else if (name === 'dwin') {
      v('top', 128);
      v('bottom', 344 - rise);
    } else if (name === 'play') {
      v('top');
      v('bottom');
    } else if (name === 'chk') v('bottom');
    else v('top');

    blocks.push({ name, world: el.closest('.map-layer') !== null, ok: edges.every((e) => Math.abs(e.off) <= tolU), edges });
  }
  return { u, tolU, blocks, offGrid: blocks.filter((b) => !b.ok).map((b) => b.name) };
}

const ZONE_IDS = [
  'bar', 'drag', 'discord', 'bell', 'count', 'gear', 'help', 'sep1', 'lang', 'sep2', 'minimize', 'close', 'foot',
  'foot-l', 'foot-r', 'skip',
];

function markerPresent(code: string): boolean {
  for (const el of document.querySelectorAll(`[data-m="${code}"], [data-m2="${code}"]`)) {
    if (!visible(el)) continue;
    if (code === 'M32' && !(el.textContent ?? '').trim()) continue;
    return true;
  }
  return false;
}

/** The layout report: texts, cut-off and overflowing elements, near-overlaps and zones. */
export function measure() {
  const w = window.innerWidth;
  const h = window.innerHeight;
  const copy: Record<string, string> = {};
  let exCount = 0;
  const cuts: string[] = [];
  for (const el of document.querySelectorAll('[data-c], [data-b]')) {
    if (!visible(el)) continue;
    const c = el.getAttribute('data-c');
    const name = c ?? el.getAttribute('data-b') ?? '';
    if (c === 'ex') exCount++;
    else if (c) copy[c] = (el.textContent ?? '').trim();
    const style = getComputedStyle(el);
    const html = el as HTMLElement;
    if (style.overflow !== 'visible' && html.scrollWidth > html.clientWidth + 1) {
      cuts.push(`${name}: scroll ${html.scrollWidth} > ${html.clientWidth}`);
    }
    const r = el.getBoundingClientRect();
    if (r.left < -0.5 || r.top < -0.5 || r.right > w + 0.5 || r.bottom > h + 0.5) {
      cuts.push(
        `${name}: outside the window ${Math.round(r.left)},${Math.round(r.top)},${Math.round(r.right)},${Math.round(r.bottom)}`,
      );
    }
  }

  const boxes: [string, DOMRect][] = [];
  for (const el of document.querySelectorAll('[data-b], [data-room]')) if (visible(el)) boxes.push([blockName(el), el.getBoundingClientRect()]);
  const first = document.getElementById('discord')?.getBoundingClientRect();
  const last = document.getElementById('close')?.getBoundingClientRect();
  if (first && last) {
    boxes.push(['bar-buttons', new DOMRect(first.left, Math.min(first.top, last.top), last.right - first.left, Math.max(first.height, last.height))]);
  }
  for (const [id, name] of [['drag', 'bar-strip'], ['foot', 'foot'], ['skip', 'skip']] as const) {
    const el = document.getElementById(id);
    if (el) boxes.push([name, el.getBoundingClientRect()]);
  }
  const exempt = new Set(['bar-buttons|bar-strip', 'bar-strip|bar-buttons', 'foot|skip', 'skip|foot']);
  const overlaps: string[] = [];
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [an, a] = boxes[i];
      const [bn, b] = boxes[j];
      if (exempt.has(`${an}|${bn}`)) continue;
      const apart = Math.max(b.left - a.right, a.left - b.right, b.top - a.bottom, a.top - b.bottom);
      if (apart < 6) overlaps.push(`${an} × ${bn}`);
    }
  }

  const zone: Record<string, number[]> = {};
  for (const id of ZONE_IDS) {
    const el = document.getElementById(id);
    if (!el) continue;
    const r = el.getBoundingClientRect();
    zone[id] = [round1(r.left), round1(r.top), round1(r.width), round1(r.height)];
  }
  const present: Record<string, boolean> = {};
  for (let i = 1; i <= 32; i++) {
    const code = `M${String(i).padStart(2, '0')}`;
    present[code] = markerPresent(code);
  }
  const rects: Record<string, number[]> = {};
  for (const [name, r] of boxes) rects[name] = [round1(r.left), round1(r.top), round1(r.width), round1(r.height)];

  return {
    id: 'v1',
    lang: document.documentElement.lang,
    w,
    h,
    copy,
    exCount,
    cuts,
    overlaps,
    zone,
    present,
    rects,
    leader: document.querySelector('[data-leader]')?.getAttribute('d') ?? null,
    codeName: false,
    state: pageParams.homeState,
    case: pageParams.homeCase,
    tier: stage.tier,
    renderer: stage.renderer,
    mode: document.documentElement.dataset.mode ?? null,
    t: performance.now() / 1000,
  };
}

/** Draws the design grid over everything, replacing an earlier overlay. */
export function gridOverlay(): void {
  document.getElementById('grid-overlay')?.remove();
  const u = window.innerWidth / GRID.width;
  const layer = document.createElement('div');
  layer.id = 'grid-overlay';
  Object.assign(layer.style, { position: 'fixed', inset: '0', pointerEvents: 'none', zIndex: '9999' });
  const box = (left: number, top: number, width: number, height: number, css: Partial<CSSStyleDeclaration>, text = '') => {
    const el = document.createElement('div');
    Object.assign(el.style, { position: 'absolute', left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px`, ...css });
    el.textContent = text;
    layer.appendChild(el);
  };
  const fill = 'var(--color-debug-column)';
  const line = '1px solid var(--color-debug-line)';
  for (let c = 0; c < GRID.columns; c++) {
    const left = (GRID.margin + c * (GRID.column + GRID.gutter)) * u;
    box(left, 0, GRID.column * u, window.innerHeight, { background: fill, color: 'var(--color-debug-line)', fontSize: '10px' }, String(c + 1));
  }
  for (let r = 0; r < GRID.rows; r++) {
    const top = (GRID.top + r * (GRID.row + GRID.rowGutter)) * u;
    box(0, top, window.innerWidth, GRID.row * u, { borderTop: line, borderBottom: line });
  }
  for (let y = 0; y < window.innerHeight; y += GRID.step * u) {
    box(0, y, window.innerWidth, 0, { borderTop: '1px solid var(--color-debug-baseline)' });
  }
  box(0, 0, window.innerWidth, 40, { background: 'var(--color-debug-zone)' });
  const foot = document.getElementById('foot')?.getBoundingClientRect();
  if (foot) box(foot.left - 3, foot.top - 3, foot.width + 6, foot.height + 6, { outline: line });
  const subLeft = GRID.margin + (GRID.sub.from - 1) * (GRID.column + GRID.gutter);
  const thirdRow = GRID.top + 2 * (GRID.row + GRID.rowGutter);
  for (let i = 0; i < GRID.sub.cells; i++) {
    box((subLeft + i * (GRID.sub.cell + GRID.sub.gutter)) * u, thirdRow * u, GRID.sub.cell * u, GRID.row * u, { outline: line });
  }
  document.body.appendChild(layer);
}
