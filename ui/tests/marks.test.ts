import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { buildMarks } from '../tools/gen-marks.mjs';

describe('the marks face', () => {
  it('is committed as the tool draws it', () => {
    const committed = readFileSync(new URL('../src/assets/fonts/marks.ttf', import.meta.url));
    expect(Buffer.compare(committed, buildMarks())).toBe(0);
  });
});
