export interface FrameStats {
  frames: number;
  median: number;
  p95: number;
  p99: number;
  max: number;
  over33: number;
  over50: number;
}

const round1 = (n: number) => Math.round(n * 10) / 10;

/** Summary of frame intervals in milliseconds. */
export function frameStats(intervals: number[]): FrameStats {
  const sorted = [...intervals].sort((a, b) => a - b);
  const n = sorted.length;
  const q = (p: number) => (n === 0 ? 0 : round1(sorted[Math.min(n - 1, Math.floor(p * n))]));
  return {
    frames: n,
    median: q(0.5),
    p95: q(0.95),
    p99: q(0.99),
    max: n === 0 ? 0 : round1(sorted[n - 1]),
    over33: sorted.filter((x) => x > 33.4).length,
    over50: sorted.filter((x) => x > 50).length,
  };
}

/** Frame intervals recorded for `ms` milliseconds. */
export function recordFrames(ms: number): Promise<number[]> {
  return new Promise((resolve) => {
    const out: number[] = [];
    const start = performance.now();
    let last = start;
    const step = (t: number) => {
      out.push(t - last);
      last = t;
      if (t - start >= ms) resolve(out);
      else requestAnimationFrame(step);
    };
    requestAnimationFrame((t) => {
      last = t;
      requestAnimationFrame(step);
    });
  });
}
