import { describe, expect, it } from 'vitest';
import { frameStats } from '../src/lib/frames';

describe('frame statistics', () => {
  it('is all zeros for no frames', () => {
    expect(frameStats([])).toEqual({ frames: 0, median: 0, p95: 0, p99: 0, max: 0, over33: 0, over50: 0 });
  });

  it('takes quantiles by index and counts slow frames above 33.4 and 50 ms', () => {
    // 20 intervals: 16.66 ×17, 33.4, 40.04, 60
    const intervals = [...Array(17).fill(16.66), 60, 33.4, 40.04];
    expect(frameStats(intervals)).toEqual({
      frames: 20,
      median: 16.7,
      p95: 60, // index floor(0.95 × 20) = 19
      p99: 60,
      max: 60,
      over33: 2, // 33.4 itself is not above
      over50: 1,
    });
    expect(frameStats([10, 30, 20]).median).toBe(20);
  });
});
