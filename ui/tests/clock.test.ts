import { describe, expect, it } from 'vitest';
import { SUNRISE, SUNSET, clockFromReport, clockMinuteAt, dayPhase, isDay, mergeClock, nextTurn, clockParts } from '../src/lib/clock';

const report = (minute: number, day = 60, night = 20) => ({ minute, day_speed_x10: day, night_speed_x10: night });
const MIN = 60_000;

describe('sun model', () => {
  it('rises about minute 385.6 and sets about minute 1054.4', () => {
    expect(SUNRISE).toBeCloseTo(385.6, 1);
    expect(SUNSET).toBeCloseTo(1054.4, 1);
  });

  it.each([
    [720, 'day'],
    [360, 'dawn'],
    [1080, 'dusk'],
    [0, 'night'],
    [1440 + 720, 'day'],
  ])('minute %d is %s', (m, phase) => {
    expect(dayPhase(m)).toBe(phase);
  });

  it('day runs from sunrise up to, not including, sunset', () => {
    expect([isDay(SUNRISE - 0.01), isDay(SUNRISE), isDay(SUNSET - 0.01), isDay(SUNSET)]).toEqual([false, true, true, false]);
  });
});

describe('world clock', () => {
  it('multiplies the night factor by the day speed', () => {
    const c = clockFromReport(report(600, 60, 20), 0)!;
    expect([c.daySpeed, c.nightSpeed]).toEqual([6, 12]);
    expect(clockFromReport(null, 0)).toBeNull();
  });

  it('runs at day speed by day, switches at sunset, and wraps past midnight', () => {
    const c = clockFromReport(report(600), 0)!;
    expect(clockMinuteAt(c, 10 * MIN)).toBeCloseTo(660, 6);
    // 30 world minutes before sunset: 5 real minutes of day, then 5 of night at 12.
    const dusk = clockFromReport(report(SUNSET - 30), 0)!;
    expect(clockMinuteAt(dusk, 10 * MIN)).toBeCloseTo(SUNSET + 60, 4);
    const late = clockFromReport(report(1430), 0)!;
    expect(clockMinuteAt(late, 1 * MIN)).toBeCloseTo(2, 6);
    expect(clockMinuteAt(c, -5 * MIN)).toBe(600);
  });

  it('stops at a speed of zero', () => {
    expect(clockMinuteAt(clockFromReport(report(600, 0, 20), 0)!, 30 * MIN)).toBe(600);
  });

  it.each([
    ['the same report leaves the clock alone', 600, 10, 'previous'],
    ['2 minutes behind keeps running', 658, 10, 'running'],
    ['10 minutes behind resets to the report', 650, 10, 'report'],
    ['ahead of the running clock takes the report', 700, 10, 'report'],
  ] as const)('%s', (_name, minute, after, outcome) => {
    const previous = clockFromReport(report(600), 0)!;
    const at = after * MIN; // running clock reads 660
    const merged = mergeClock(previous, report(minute), at)!;
    if (outcome === 'previous') expect(merged).toBe(previous);
    if (outcome === 'running') expect([merged.minute, merged.sent, merged.at]).toEqual([clockMinuteAt(previous, at), minute, at]);
    if (outcome === 'report') expect([merged.minute, merged.at]).toEqual([minute, at]);
  });

  it('a change of speed takes the report', () => {
    const previous = clockFromReport(report(600), 0)!;
    expect(mergeClock(previous, report(659, 30), 10 * MIN)!.minute).toBe(659);
    expect(mergeClock(previous, null, 10 * MIN)).toBeNull();
  });

  it('tells the next turn in world and real minutes', () => {
    const c = clockFromReport(report(1000), 0)!;
    expect(nextTurn(c, 1000)).toEqual({ kind: 'sunset', world: 55, real: 9 });
    expect(nextTurn(c, 1200)).toEqual({ kind: 'sunrise', world: Math.ceil(1440 - 1200 + SUNRISE), real: Math.round(Math.ceil(1440 - 1200 + SUNRISE) / 12) });
  });

  it('shows hours, minutes and seconds', () => {
    expect(clockParts(845.62)).toEqual({ hm: '14:05', sec: '37' });
  });
});
