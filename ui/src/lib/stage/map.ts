// The map picture's geometry: 2200 × 1260 pixels at 4 metres per pixel, with a
// 1-km grid every 250 pixels, and the places that carry a label.
export const MAP_W = 2200;
export const MAP_H = 1260;
export const GRID_STEP = 250;
export const GRID_X0 = 150;
export const GRID_Y0 = 40;
export const AIRFIELD: [number, number] = [1007, 335.2];
export const TARGET: [number, number] = [1212, 678];

export const worldX = (px: number) => Math.round(400 + 4 * px);
export const worldZ = (py: number) => Math.round(11520 - 4 * py);

const two = (n: number) => String(n).padStart(2, '0');

/** "0506" for the pixel (1212, 678). */
export function squareName(px: number, py: number): string {
  const i = Math.floor((400 + 4 * px) / 1000);
  const j = Math.floor((15360 - 11520 + 4 * py) / 1000);
  return two(i) + two(j);
}

export type PlaceKind = 'city' | 'village' | 'local' | 'camp';

export interface Place {
  en: string;
  ru: string;
  kind: PlaceKind;
  x: number;
  y: number;
}

export const PLACES: Place[] = [
  { en: 'Staryy Sobor', ru: 'Старый Собор', kind: 'city', x: 1428.5, y: 917.8 },
  { en: 'Vybor', ru: 'Выбор', kind: 'city', x: 877.5, y: 625.1 },
  { en: 'Novyy Sobor', ru: 'Новый Собор', kind: 'village', x: 1680.9, y: 936.3 },
  { en: 'Kabanino', ru: 'Кабанино', kind: 'village', x: 1225.2, y: 718.5 },
  { en: 'Guglovo', ru: 'Гуглово', kind: 'village', x: 2011.2, y: 1235.2 },
  { en: 'Grishino', ru: 'Гришино', kind: 'village', x: 1395, y: 315.8 },
  { en: 'Rogovo', ru: 'Рогово', kind: 'village', x: 1100.5, y: 1193 },
  { en: 'Pustoshka', ru: 'Пустошка', kind: 'village', x: 684.5, y: 907.3 },
  { en: 'Myshkino', ru: 'Мышкино', kind: 'village', x: 412, y: 1065.5 },
  { en: 'Lopatino', ru: 'Лопатино', kind: 'village', x: 600.2, y: 372.8 },
  { en: 'Vavilovo', ru: 'Вавилово', kind: 'village', x: 465.8, y: 104.2 },
  { en: 'Bogatyrka', ru: 'Богатырка', kind: 'village', x: 263.4, y: 662.3 },
  { en: 'Zabolote', ru: 'Заболотье', kind: 'village', x: 214.2, y: 381.7 },
  { en: 'Galkino', ru: 'Галкино', kind: 'local', x: 175.7, y: 680.4 },
  { en: 'Romashka', ru: 'Ромашка', kind: 'camp', x: 1944.4, y: 134.9 },
  { en: 'Nadezhda', ru: 'Надежда', kind: 'camp', x: 1720, y: 1126.4 },
  { en: 'Metallurg', ru: 'Металлург', kind: 'camp', x: 158.9, y: 1210.7 },
  { en: 'Dishina', ru: 'Дишина', kind: 'local', x: 1054.5, y: 924.8 },
  { en: 'Starye Luga', ru: 'Старые луга', kind: 'local', x: 1629.8, y: 631.2 },
  { en: 'Chernyy Les', ru: 'Черный лес', kind: 'local', x: 2157.8, y: 929.2 },
  { en: 'Radio Zenit', ru: 'Радио Зенит', kind: 'local', x: 1920, y: 544.6 },
  { en: 'Lesnoy Khrebet', ru: 'Лесной хребет', kind: 'local', x: 1930.7, y: 926.1 },
  { en: 'Sosnovyy Pereval', ru: 'Сосновый перевал', kind: 'local', x: 571.9, y: 1232.4 },
  { en: 'Adamovka', ru: 'Адамовка', kind: 'local', x: 1235.2, y: 35 },
  { en: 'Kalinka', ru: 'Калинка', kind: 'local', x: 736.6, y: 57 },
  { en: 'Rostoki', ru: 'Ростоки', kind: 'local', x: 86.1, y: 718 },
  { en: 'Dubnik', ru: 'Дубник', kind: 'local', x: 724.6, y: 297.3 },
  { en: 'Matveevo', ru: 'Матвеево', kind: 'local', x: 970.2, y: 1035 },
  { en: 'Kotka', ru: 'Котька', kind: 'local', x: 1368.4, y: 1159.2 },
  { en: 'Voennaya Baza', ru: 'военная база', kind: 'local', x: 1024.2, y: 807.2 },
  { en: 'Aviatsionnaya Baza Vybor', ru: 'Авиационная база Выбор', kind: 'local', x: 1007, y: 335.2 },
];

/** Camera centre in picture pixels; it drifts slowly around its rest point after the intro. */
export function cameraAt(n: number, end: number, still: boolean): { cx: number; cy: number } {
  const k = still ? 0 : Math.sin((n - end) / 60);
  return { cx: 1110 + 25 * k, cy: 600 + 150 * k };
}

/** Map ramp (grey level → colour) and the ripple ramp, as linear stops. */
export const MAP_RAMP: [number, [number, number, number]][] = [
  [0, [0x04, 0x05, 0x06]],
  [0.45, [0x1e, 0x24, 0x29]],
  [0.8, [0x60, 0x6c, 0x73]],
  [1, [0xb2, 0xbe, 0xc4]],
];
export const LIT_RAMP: [number, [number, number, number]][] = [
  [0, [0x0a, 0x0e, 0x12]],
  [0.5, [0x5a, 0x82, 0x96]],
  [1, [0xe6, 0xf6, 0xff]],
];

export function ramp(stops: [number, [number, number, number]][], v: number): [number, number, number] {
  for (let i = 1; i < stops.length; i++) {
    const [b, cb] = stops[i];
    if (v <= b || i === stops.length - 1) {
      const [a, ca] = stops[i - 1];
      const f = Math.max(0, Math.min(1, (v - a) / (b - a)));
      return [0, 1, 2].map((c) => ca[c] + (cb[c] - ca[c]) * f) as [number, number, number];
    }
  }
  return stops[stops.length - 1][1];
}

/** The night look: a per-channel power curve with a cool tint, applied last. */
export const LOOK = [0.750864, 0.799834, 0.881449];
export const lookChannel = (v: number, c: number) => Math.max(0, Math.min(1, LOOK[c] * Math.pow(Math.max(v, 0), 1.25)));
export const lookAlpha = (a: number) => 1 - Math.pow(1 - a, 1.25);
export function lookRgb(rgb: [number, number, number]): [number, number, number] {
  return rgb.map((v, c) => Math.round(lookChannel(v / 255, c) * 255)) as [number, number, number];
}
