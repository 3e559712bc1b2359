import { describe, expect, it } from 'vitest';
import { MAP_SIZE, TintCache, fitSize, rampSamples, tableAt, tintPixels, type TintKey } from '../src/lib/tint';

// The night look written out from its definition: a · x^1.25 per channel.
const A = [0.750864, 0.799834, 0.881449];
const look = (rgb: number[]) => rgb.map((v, c) => Math.round(A[c] * Math.pow(v / 255, 1.25) * 255));
const tint = (kind: 'grey' | 'colour', ...px: number[][]) => {
  const data = new Uint8ClampedArray(px.flat());
  tintPixels(kind, data);
  return [...data];
};

describe('tinted pixels', () => {
  it('takes a cover by its luminance through the map ramp, then the look', () => {
    // The ramp's ends: #040506 for black, #b2bec4 for white.
    expect(tint('grey', [0, 0, 0, 255])).toEqual([...look([4, 5, 6]), 255]);
    expect(tint('grey', [255, 255, 255, 255])).toEqual([...look([0xb2, 0xbe, 0xc4]), 255]);
    // Only the luminance counts: a red and the grey of its luminance (round(0.2126 · 255) = 54) agree.
    expect(tint('grey', [255, 0, 0, 255])).toEqual(tint('grey', [54, 54, 54, 255]));
    // Alpha stays as it was.
    expect(tint('grey', [90, 120, 200, 17])[3]).toBe(17);
    // Brighter in, brighter out on every channel.
    const [dark, light] = [tint('grey', [60, 60, 60, 255]), tint('grey', [200, 200, 200, 255])];
    for (let c = 0; c < 3; c++) expect(light[c]).toBeGreaterThan(dark[c]);
  });

  it('takes the map through the look alone, channel by channel', () => {
    expect(tint('colour', [0, 0, 0, 255], [255, 255, 255, 128], [255, 0, 128, 255])).toEqual([
      0, 0, 0, 255, ...look([255, 255, 255]), 128, ...look([255, 0, 128]), 255,
    ]);
  });

  it('samples the ramp as the SVG table does: 33 entries at i/32, linear between', () => {
    const samples = rampSamples();
    expect(samples.map((s) => s.length)).toEqual([33, 33, 33]);
    expect(samples.map((s) => Math.round(s[0] * 255))).toEqual([4, 5, 6]);
    expect(samples.map((s) => Math.round(s[32] * 255))).toEqual([0xb2, 0xbe, 0xc4]);
    const red = samples[0];
    expect(tableAt(red, 5 / 32)).toBeCloseTo(red[5], 12);
    expect(tableAt(red, 5.5 / 32)).toBeCloseTo((red[5] + red[6]) / 2, 12);
    expect(tableAt(red, 2)).toBe(red[32]);
  });
});

describe('tint size', () => {
  it.each([
    [2560, 1440, 1280, [1280, 720]],
    [1000, 3000, 1280, [427, 1280]],
    [800, 600, 1280, [800, 600]], // never enlarged
    [2200, 1260, 2200, [2200, 1260]],
    [4400, 2520, 2200, [2200, 1260]],
  ])('%i × %i within %i', (w, h, limit, out) => {
    expect(fitSize(w, h, limit)).toEqual(out);
  });
});

describe('tint cache', () => {
  const grey = (n: number): TintKey => ({ kind: 'grey', size: 1280, url: `cover://localhost/${n}` });
  const crop = (n: number): TintKey => ({ kind: 'colour', size: 600 + n, url: 'map' });
  const fullMap: TintKey = { kind: 'colour', size: MAP_SIZE, url: 'map' };
  const names = (cache: TintCache<string>) => cache.keys().map((k) => `${k.kind[0]}${k.size}:${k.url.split('/').pop()}`);

  function filled(keys: TintKey[]) {
    const released: string[] = [];
    const cache = new TintCache<string>(48, (v) => released.push(v));
    for (const k of keys) cache.set(k, `${k.kind}:${k.size}:${k.url}`);
    return { cache, released };
  }

  it('drops the least recently used entry past 48, and releases it', () => {
    const { cache, released } = filled(Array.from({ length: 48 }, (_, i) => grey(i)));
    expect(cache.get(grey(0))).toBe('grey:1280:cover://localhost/0');
    cache.set(grey(48), 'new');
    expect(cache.size).toBe(48);
    expect(cache.get(grey(1))).toBeUndefined();
    expect(cache.get(grey(0))).toBeDefined();
    expect(released).toEqual(['grey:1280:cover://localhost/1']);
  });

  it('never drops the full-size map', () => {
    const { cache } = filled([fullMap, ...Array.from({ length: 48 }, (_, i) => grey(i))]);
    expect(cache.size).toBe(48);
    expect(cache.get(fullMap)).toBeDefined();
    expect(cache.get(grey(0))).toBeUndefined();
  });

  it('adding a map entry drops no other map entry, only covers', () => {
    const { cache } = filled([crop(1), grey(0), ...Array.from({ length: 46 }, (_, i) => crop(i + 2))]);
    cache.set(crop(100), 'c');
    expect(cache.size).toBe(48);
    expect(cache.get(grey(0))).toBeUndefined();
    expect(cache.get(crop(1))).toBeDefined();
    // With nothing else to drop it grows past its limit; adding a cover then drops the oldest
    // map entries (crop 1 was just used, so 2 and 3 go).
    cache.set(crop(101), 'c');
    expect(cache.size).toBe(49);
    cache.set(grey(7), 'g');
    expect(cache.size).toBe(48);
    expect(names(cache).slice(0, 2)).toEqual(['c604:map', 'c605:map']);
    expect(names(cache)).toContain('c601:map');
  });
});
