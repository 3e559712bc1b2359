// Pixel work done once: the map picture tinted through a colour ramp and the
// night look, its blurred copy, and the grain tiles.
import { LIT_RAMP, MAP_RAMP, lookChannel, ramp } from './map';
import { mulberry32 } from './rng';

export interface MapPictures {
  grey: Uint8ClampedArray;
  width: number;
  height: number;
  sat: HTMLCanvasElement;
  blur: HTMLCanvasElement;
  lit: HTMLCanvasElement | null;
}

export async function loadImage(src: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.src = src;
  await img.decode();
  return img;
}

function canvasOf(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

/** A 256-entry lookup: grey level → graded colour. */
function table(stops: typeof MAP_RAMP): Uint8ClampedArray {
  const out = new Uint8ClampedArray(256 * 3);
  for (let i = 0; i < 256; i++) {
    const c = ramp(stops, i / 255);
    for (let k = 0; k < 3; k++) out[i * 3 + k] = Math.round(lookChannel(c[k] / 255, k) * 255);
  }
  return out;
}

function tinted(grey: Uint8ClampedArray, w: number, h: number, stops: typeof MAP_RAMP): HTMLCanvasElement {
  const lut = table(stops);
  const c = canvasOf(w, h);
  const g = c.getContext('2d')!;
  const data = g.createImageData(w, h);
  for (let i = 0, p = 0; i < grey.length; i++, p += 4) {
    const v = grey[i] * 3;
    data.data[p] = lut[v];
    data.data[p + 1] = lut[v + 1];
    data.data[p + 2] = lut[v + 2];
    data.data[p + 3] = 255;
  }
  g.putImageData(data, 0, 0);
  return c;
}

export function readGrey(img: HTMLImageElement): { grey: Uint8ClampedArray; width: number; height: number } {
  const c = canvasOf(img.naturalWidth, img.naturalHeight);
  const g = c.getContext('2d', { willReadFrequently: true })!;
  g.drawImage(img, 0, 0);
  const { width, height } = c;
  const rgba = g.getImageData(0, 0, width, height).data;
  // The full-size copy was only needed to read the pixels: let its memory go now, not at the
  // next collection.
  c.width = 0;
  c.height = 0;
  const grey = new Uint8ClampedArray(width * height);
  for (let i = 0; i < grey.length; i++) grey[i] = rgba[i * 4];
  return { grey, width, height };
}

export function buildPictures(img: HTMLImageElement): MapPictures {
  const { grey, width, height } = readGrey(img);
  const sat = tinted(grey, width, height, MAP_RAMP);
  const blur = canvasOf(Math.round(width / 12), Math.round(height / 12));
  const bg = blur.getContext('2d')!;
  bg.imageSmoothingQuality = 'high';
  bg.drawImage(sat, 0, 0, blur.width, blur.height);
  return { grey, width, height, sat, blur, lit: null };
}

export function litOf(p: MapPictures): HTMLCanvasElement {
  p.lit ??= tinted(p.grey, p.width, p.height, LIT_RAMP);
  return p.lit;
}

let tiles: HTMLCanvasElement[] | null = null;

/** Four 256 × 256 grain tiles of grey noise through the look. */
export function grainTiles(): HTMLCanvasElement[] {
  if (tiles) return tiles;
  const r = mulberry32(3);
  tiles = [];
  for (let k = 0; k < 4; k++) {
    const c = canvasOf(256, 256);
    const g = c.getContext('2d')!;
    const data = g.createImageData(256, 256);
    for (let p = 0; p < data.data.length; p += 4) {
      const v = r();
      data.data[p] = lookChannel(v, 0) * 255;
      data.data[p + 1] = lookChannel(v, 1) * 255;
      data.data[p + 2] = lookChannel(v, 2) * 255;
      data.data[p + 3] = 255;
    }
    g.putImageData(data, 0, 0);
    tiles.push(c);
  }
  return tiles;
}
