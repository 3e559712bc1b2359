// Night-look copies of pictures shown as images: news covers (their grey level through the map
// ramp, then the look) and the map crops (each channel through the look). A copy is made once per
// (kind, size, address) and kept as a PNG blob address; until it is ready the raw picture shows
// under the SVG filter that gives the same result.
import { MAP_RAMP, lookChannel, ramp } from './stage/map';

/** `grey`: a cover, taken by its luminance through the ramp; `colour`: the map, each channel graded. */
export type TintKind = 'grey' | 'colour';

export const COVER_SIZE = 1280;
export const MAP_SIZE = 2200;
export const TINT_CACHE_LIMIT = 48;

/** The map ramp sampled at i/32 (33 entries), per channel, as fractions. */
export function rampSamples(): [number[], number[], number[]] {
  const out: [number[], number[], number[]] = [[], [], []];
  for (let i = 0; i <= 32; i++) {
    const c = ramp(MAP_RAMP, i / 32);
    for (let k = 0; k < 3; k++) out[k].push(c[k] / 255);
  }
  return out;
}

/** A table transfer as the SVG filter applies it: linear between the samples. */
export function tableAt(samples: number[], v: number): number {
  const n = samples.length - 1;
  const x = Math.max(0, Math.min(1, v)) * n;
  const k = Math.min(n - 1, Math.floor(x));
  return samples[k] + (x - k) * (samples[k + 1] - samples[k]);
}

let greyLut: Uint8ClampedArray | null = null;
let colourLut: Uint8ClampedArray | null = null;

/** Luminance (0–255) → graded colour, three bytes per entry. */
function greyTable(): Uint8ClampedArray {
  if (greyLut) return greyLut;
  const samples = rampSamples();
  greyLut = new Uint8ClampedArray(256 * 3);
  for (let l = 0; l < 256; l++)
    for (let k = 0; k < 3; k++) greyLut[l * 3 + k] = Math.round(lookChannel(tableAt(samples[k], l / 255), k) * 255);
  return greyLut;
}

/** Channel value → graded value, per channel. */
function colourTable(): Uint8ClampedArray {
  if (colourLut) return colourLut;
  colourLut = new Uint8ClampedArray(256 * 3);
  for (let v = 0; v < 256; v++) for (let k = 0; k < 3; k++) colourLut[v * 3 + k] = Math.round(lookChannel(v / 255, k) * 255);
  return colourLut;
}

export const luminance = (r: number, g: number, b: number) => Math.min(255, Math.round(0.2126 * r + 0.7152 * g + 0.0722 * b));

/** Tints RGBA pixels in place; alpha is kept. */
export function tintPixels(kind: TintKind, rgba: Uint8ClampedArray): void {
  if (kind === 'grey') {
    const lut = greyTable();
    for (let p = 0; p < rgba.length; p += 4) {
      const l = luminance(rgba[p], rgba[p + 1], rgba[p + 2]) * 3;
      rgba[p] = lut[l];
      rgba[p + 1] = lut[l + 1];
      rgba[p + 2] = lut[l + 2];
    }
  } else {
    const lut = colourTable();
    for (let p = 0; p < rgba.length; p += 4) {
      rgba[p] = lut[rgba[p] * 3];
      rgba[p + 1] = lut[rgba[p + 1] * 3 + 1];
      rgba[p + 2] = lut[rgba[p + 2] * 3 + 2];
    }
  }
}

/** The size a picture is tinted at: its longer side at most `limit`, never enlarged. */
export function fitSize(width: number, height: number, limit: number): [number, number] {
  const scale = Math.min(1, limit / Math.max(width, height, 1));
  return [Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale))];
}

export interface TintKey {
  kind: TintKind;
  size: number;
  url: string;
}

const keyText = (k: TintKey) => `${k.kind} ${k.size} ${k.url}`;

/**
 * Least recently used entries, at most `limit`. The full-size map is never dropped, and adding a
 * map entry drops no other map entry (the crops of one page share it); when nothing may go, the
 * cache grows past its limit until something may.
 */
export class TintCache<V> {
  private entries = new Map<string, { key: TintKey; value: V }>();

  constructor(
    private limit: number,
    private release: (value: V) => void = () => {},
  ) {}

  get size(): number {
    return this.entries.size;
  }

  keys(): TintKey[] {
    return [...this.entries.values()].map((e) => e.key);
  }

  get(key: TintKey): V | undefined {
    const text = keyText(key);
    const entry = this.entries.get(text);
    if (!entry) return undefined;
    this.entries.delete(text);
    this.entries.set(text, entry);
    return entry.value;
  }

  set(key: TintKey, value: V): void {
    const text = keyText(key);
    this.entries.delete(text);
    this.entries.set(text, { key, value });
    for (const [other, entry] of this.entries) {
      if (this.entries.size <= this.limit) break;
      if (other === text) continue;
      if (entry.key.kind === 'colour' && entry.key.size >= MAP_SIZE) continue;
      if (key.kind === 'colour' && entry.key.kind === 'colour') continue;
      this.entries.delete(other);
      this.release(entry.value);
    }
  }
}

async function makeCopy({ kind, size, url }: TintKey): Promise<string> {
  const img = new Image();
  if (!url.startsWith('data:') && !url.startsWith('blob:')) img.crossOrigin = 'anonymous';
  img.src = url;
  await img.decode();
  const [w, h] = fitSize(img.naturalWidth, img.naturalHeight, size);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  if (!g) throw new Error('no 2D canvas');
  g.drawImage(img, 0, 0, w, h);
  const pixels = g.getImageData(0, 0, w, h);
  tintPixels(kind, pixels.data);
  g.putImageData(pixels, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('the tinted copy could not be encoded');
  return URL.createObjectURL(blob);
}

const copies = new TintCache<Promise<string>>(TINT_CACHE_LIMIT, (made) => {
  made.then((url) => URL.revokeObjectURL(url), () => {});
});

/** The tinted copy's address, made once per kind, size and address. */
export function tintedCopy(kind: TintKind, size: number, url: string): Promise<string> {
  const key = { kind, size, url };
  const cached = copies.get(key);
  if (cached) return cached;
  const made = makeCopy(key);
  copies.set(key, made);
  return made;
}
