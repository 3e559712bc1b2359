// The chosen server's world clock and a fixed-latitude sun. The server reports
// its minute of the day now and then; between reports the clock runs on at the
// day or night speed, and a report that trails a running clock by a little is
// not allowed to step it back.
import type { WorldTime } from './snapshot';

export interface WorldClock {
  /** Minute of the world day, 0 ≤ minute < 1440, fractional. */
  minute: number;
  /** World minutes per real minute by day and by night. */
  daySpeed: number;
  nightSpeed: number;
  /** Wall-clock milliseconds of the report. */
  at: number;
  /** The minute the server reported. */
  sent: number;
}

export type DayPhase = 'dawn' | 'day' | 'dusk' | 'night';

const LATITUDE = (56 * Math.PI) / 180;
const DECLINATION = (-5.3 * Math.PI) / 180;
const HORIZON = -0.83;

export function sunAltitude(minute: number): number {
  const h = ((minute / 60 - 12) * 15 * Math.PI) / 180;
  const s = Math.sin(LATITUDE) * Math.sin(DECLINATION) + Math.cos(LATITUDE) * Math.cos(DECLINATION) * Math.cos(h);
  return (Math.asin(Math.max(-1, Math.min(1, s))) * 180) / Math.PI;
}

const sunUp = (m: number) => sunAltitude(m) > HORIZON;

function findTurn(from: number, to: number, up: boolean): number {
  let m = from;
  while (m <= to && sunUp(m) !== up) m++;
  let lo = m - 1;
  let hi = m;
  while (hi - lo > 0.00001) {
    const mid = (lo + hi) / 2;
    if (sunUp(mid) === up) hi = mid;
    else lo = mid;
  }
  return hi;
}

export const SUNRISE = findTurn(0, 720, true);
export const SUNSET = findTurn(720, 1440, false);

const wrap = (m: number) => ((m % 1440) + 1440) % 1440;

export function isDay(minute: number): boolean {
  const m = wrap(minute);
  return SUNRISE <= m && m < SUNSET;
}

export function dayPhase(minute: number): DayPhase {
  const m = wrap(minute);
  const alt = sunAltitude(m);
  if (alt > 6) return 'day';
  if (alt > -6) return m < 720 ? 'dawn' : 'dusk';
  return 'night';
}

export function clockFromReport(world: WorldTime | null | undefined, at: number): WorldClock | null {
  if (!world) return null;
  const daySpeed = world.day_speed_x10 / 10;
  return { minute: world.minute, sent: world.minute, daySpeed, nightSpeed: (daySpeed * world.night_speed_x10) / 10, at };
}

export function clockMinuteAt(clock: WorldClock, now: number): number {
  let left = Math.max(0, (now - clock.at) / 60000);
  let m = wrap(clock.minute);
  for (let switches = 0; left > 0 && switches < 10000; switches++) {
    const day = isDay(m);
    const speed = day ? clock.daySpeed : clock.nightSpeed;
    if (speed <= 0) break;
    // World minutes until the next turn of day and night.
    const turn = day ? SUNSET - m : m < SUNRISE ? SUNRISE - m : 1440 - m + SUNRISE;
    const need = turn / speed;
    if (need >= left) {
      m += left * speed;
      left = 0;
    } else {
      m = day ? SUNSET : SUNRISE;
      left -= need;
    }
  }
  return wrap(m);
}

export function mergeClock(previous: WorldClock | null, world: WorldTime | null | undefined, at: number): WorldClock | null {
  const next = clockFromReport(world, at);
  if (!next) return null;
  if (!previous || previous.daySpeed !== next.daySpeed || previous.nightSpeed !== next.nightSpeed) return next;
  if (next.sent === previous.sent) return previous;
  const running = clockMinuteAt(previous, at);
  const ahead = ((running - next.sent + 2160) % 1440) - 720;
  const speed = isDay(next.sent) ? next.daySpeed : next.nightSpeed;
  if (ahead >= 0 && ahead <= speed * 0.5) return { ...next, minute: running };
  return next;
}

export interface Turn {
  kind: 'sunrise' | 'sunset';
  /** World minutes to the turn. */
  world: number;
  /** Real minutes to the turn. */
  real: number;
}

export function nextTurn(clock: WorldClock, minute: number): Turn | null {
  const m = wrap(minute);
  const day = isDay(m);
  const left = day ? SUNSET - m : m < SUNRISE ? SUNRISE - m : 1440 - m + SUNRISE;
  const w = Math.max(1, Math.ceil(left));
  if (w >= 1440) return null;
  const speed = day ? clock.daySpeed : clock.nightSpeed;
  return { kind: day ? 'sunset' : 'sunrise', world: w, real: speed > 0 ? Math.round(w / speed) : 0 };
}

/** "14:05" and "37" for minute 845.62. */
export function clockParts(minute: number): { hm: string; sec: string } {
  const m = wrap(minute);
  const whole = Math.floor(m);
  const two = (n: number) => String(n).padStart(2, '0');
  return { hm: `${two(Math.floor(whole / 60) % 24)}:${two(whole % 60)}`, sec: two(Math.floor(m * 60) % 60) };
}
