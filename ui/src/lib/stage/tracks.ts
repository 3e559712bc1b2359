// Objects the drone tracks after the intro: each runs back and forth along
// its route in map picture pixels.
export interface Track {
  id: string;
  kind: 'vehicle' | 'robot';
  speed: number;
  phase: number;
  route: [number, number][];
}

export const TRACKS: Track[] = [
  {
    id: 'T-01',
    kind: 'vehicle',
    speed: 3.75,
    phase: 0.8,
    route: [[1050, 0], [1080, 90], [1110, 125], [1125, 175], [1130, 225], [1140, 270], [1160, 300], [1205, 320], [1220, 350], [1230, 400], [1232, 450], [1240, 500], [1245, 560]],
  },
  {
    id: 'T-02',
    kind: 'vehicle',
    speed: 3.25,
    phase: 0.3,
    route: [[900, 650], [960, 677], [1000, 695], [1030, 700], [1040, 725], [1050, 770], [1047, 795], [1035, 810]],
  },
  {
    id: 'T-03',
    kind: 'robot',
    speed: 1.25,
    phase: 0.4,
    route: [[1180, 760], [1160, 790], [1150, 840], [1145, 880], [1140, 910], [1110, 940], [1075, 960], [1065, 990]],
  },
  {
    id: 'T-04',
    kind: 'robot',
    speed: 1.25,
    phase: 0.62,
    route: [[1160, 300], [1205, 320], [1250, 320], [1300, 325], [1360, 340], [1390, 360]],
  },
];

export const routeLength = (route: [number, number][]) =>
  route.slice(1).reduce((sum, p, i) => sum + Math.hypot(p[0] - route[i][0], p[1] - route[i][1]), 0);

/** Position and heading (radians) of a track at time τ seconds. */
export function trackAt(track: Track, tau: number): { x: number; y: number; heading: number } {
  const route = track.route;
  const total = routeLength(route);
  let d = (track.phase * total - 10 * track.speed + tau * track.speed) % (2 * total);
  if (d < 0) d += 2 * total;
  const back = d > total;
  if (back) d = 2 * total - d;
  for (let i = 1; i < route.length; i++) {
    const [ax, ay] = route[i - 1];
    const [bx, by] = route[i];
    const len = Math.hypot(bx - ax, by - ay);
    if (d <= len || i === route.length - 1) {
      const f = len > 0 ? Math.min(1, d / len) : 0;
      const heading = Math.atan2(by - ay, bx - ax) + (back ? Math.PI : 0);
      return { x: ax + (bx - ax) * f, y: ay + (by - ay) * f, heading };
    }
    d -= len;
  }
  return { x: route[0][0], y: route[0][1], heading: 0 };
}
