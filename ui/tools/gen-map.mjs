// Draws the stage's map picture and its labelled still versions: our own
// terrain from seeded noise, with roads and towns at the labelled places.
// Run from ui/: `node tools/gen-map.mjs` (needs ImageMagick's `convert` and
// the DejaVu fonts). The output in src/assets/map/ is committed.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const W = 2200;
const H = 1260;
const OUT = new URL('../src/assets/map/', import.meta.url).pathname;

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function lattice(seed, x, y) {
  let n = (Math.imul(x, 374761393) + Math.imul(y, 668265263) + Math.imul(seed, 982451653)) | 0;
  n = Math.imul(n ^ (n >>> 13), 1274126177);
  return ((n ^ (n >>> 16)) >>> 0) / 4294967296;
}

function valueNoise(seed, x, y) {
  const xi = Math.floor(x), yi = Math.floor(y);
  const fx = x - xi, fy = y - yi;
  const sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const a = lattice(seed, xi, yi), b = lattice(seed, xi + 1, yi);
  const c = lattice(seed, xi, yi + 1), d = lattice(seed, xi + 1, yi + 1);
  return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}

function fbm(seed, x, y, octaves) {
  let sum = 0, amp = 0.5, f = 1;
  for (let o = 0; o < octaves; o++) {
    sum += amp * valueNoise(seed + o * 17, x * f, y * f);
    amp *= 0.5;
    f *= 2.03;
  }
  return sum;
}

const PLACES = [
  ['Staryy Sobor', 'Старый Собор', 'city', 1428.5, 917.8], ['Vybor', 'Выбор', 'city', 877.5, 625.1],
  ['Novyy Sobor', 'Новый Собор', 'village', 1680.9, 936.3], ['Kabanino', 'Кабанино', 'village', 1225.2, 718.5],
  ['Guglovo', 'Гуглово', 'village', 2011.2, 1235.2], ['Grishino', 'Гришино', 'village', 1395, 315.8],
  ['Rogovo', 'Рогово', 'village', 1100.5, 1193], ['Pustoshka', 'Пустошка', 'village', 684.5, 907.3],
  ['Myshkino', 'Мышкино', 'village', 412, 1065.5], ['Lopatino', 'Лопатино', 'village', 600.2, 372.8],
  ['Vavilovo', 'Вавилово', 'village', 465.8, 104.2], ['Bogatyrka', 'Богатырка', 'village', 263.4, 662.3],
  ['Zabolote', 'Заболотье', 'village', 214.2, 381.7], ['Galkino', 'Галкино', 'local', 175.7, 680.4],
  ['Romashka', 'Ромашка', 'camp', 1944.4, 134.9], ['Nadezhda', 'Надежда', 'camp', 1720, 1126.4],
  ['Metallurg', 'Металлург', 'camp', 158.9, 1210.7], ['Dishina', 'Дишина', 'local', 1054.5, 924.8],
  ['Starye Luga', 'Старые луга', 'local', 1629.8, 631.2], ['Chernyy Les', 'Черный лес', 'local', 2157.8, 929.2],
  ['Radio Zenit', 'Радио Зенит', 'local', 1920, 544.6], ['Lesnoy Khrebet', 'Лесной хребет', 'local', 1930.7, 926.1],
  ['Sosnovyy Pereval', 'Сосновый перевал', 'local', 571.9, 1232.4], ['Adamovka', 'Адамовка', 'local', 1235.2, 35],
  ['Kalinka', 'Калинка', 'local', 736.6, 57], ['Rostoki', 'Ростоки', 'local', 86.1, 718],
  ['Dubnik', 'Дубник', 'local', 724.6, 297.3], ['Matveevo', 'Матвеево', 'local', 970.2, 1035],
  ['Kotka', 'Котька', 'local', 1368.4, 1159.2], ['Voennaya Baza', 'военная база', 'local', 1024.2, 807.2],
  ['Aviatsionnaya Baza Vybor', 'Авиационная база Выбор', 'local', 1007, 335.2],
];

// Terrain: rolling ground, darker forest patches and a few ponds.
const grey = new Float32Array(W * H);
for (let y = 0; y < H; y++) {
  for (let x = 0; x < W; x++) {
    const ground = fbm(1, x / 260, y / 260, 5);
    const forest = fbm(2, x / 140, y / 140, 4);
    const detail = fbm(3, x / 9, y / 9, 2);
    let v = 0.52 + (ground - 0.5) * 0.35 + (detail - 0.5) * 0.08;
    if (forest > 0.55) v -= Math.min(0.16, (forest - 0.55) * 1.2) + (detail - 0.5) * 0.05;
    if (ground < 0.3) v = 0.18 + detail * 0.05;
    grey[y * W + x] = v;
  }
}

function stamp(x, y, r, v, mix) {
  for (let dy = -r; dy <= r; dy++) {
    for (let dx = -r; dx <= r; dx++) {
      const px = Math.round(x + dx), py = Math.round(y + dy);
      if (px < 0 || py < 0 || px >= W || py >= H || dx * dx + dy * dy > r * r) continue;
      const i = py * W + px;
      grey[i] = grey[i] + (v - grey[i]) * mix;
    }
  }
}

// Roads: gently bent lines between nearby places, then the main line north to south.
const rand = mulberry32(7);
function road(a, b, width, v) {
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
  const bend = (rand() - 0.5) * len * 0.25;
  const nx = -(b[1] - a[1]) / len, ny = (b[0] - a[0]) / len;
  for (let s = 0; s <= len; s += 0.7) {
    const f = s / len;
    const off = Math.sin(f * Math.PI) * bend + (valueNoise(9, s / 40, a[0]) - 0.5) * 6;
    stamp(a[0] + (b[0] - a[0]) * f + nx * off, a[1] + (b[1] - a[1]) * f + ny * off, width, v, 0.85);
  }
}
const pts = PLACES.map((p) => [p[3], p[4]]);
for (let i = 0; i < pts.length; i++) {
  const near = pts
    .map((p, j) => [Math.hypot(p[0] - pts[i][0], p[1] - pts[i][1]), j])
    .filter(([d, j]) => j !== i && d < 420)
    .sort((a, b) => a[0] - b[0])
    .slice(0, 2);
  for (const [, j] of near) if (j > i) road(pts[i], pts[j], 1, 0.86);
}
road([1050, 0], [1245, 560], 2, 0.9);
road([900, 650], [1035, 810], 1, 0.88);
road([1160, 300], [1390, 360], 1, 0.88);

// Towns: clusters of small bright roofs; cities are larger.
for (const [, , kind, x, y] of PLACES) {
  const count = kind === 'city' ? 140 : kind === 'village' ? 45 : kind === 'camp' ? 14 : 8;
  const spread = kind === 'city' ? 55 : kind === 'village' ? 30 : 14;
  for (let k = 0; k < count; k++) {
    const a = rand() * Math.PI * 2, r = Math.sqrt(rand()) * spread;
    const bx = Math.round(x + Math.cos(a) * r), by = Math.round(y + Math.sin(a) * r);
    const w = 2 + Math.floor(rand() * 4), h = 2 + Math.floor(rand() * 4);
    for (let dy = 0; dy < h; dy++) for (let dx = 0; dx < w; dx++) {
      const px = bx + dx, py = by + dy;
      if (px >= 0 && py >= 0 && px < W && py < H) grey[py * W + px] = 0.93 + rand() * 0.07;
    }
  }
}

// The airfield: two long runways.
for (let s = -160; s <= 160; s++) {
  stamp(1007 + s * 0.28, 335.2 + s, 3, 0.92, 1);
  stamp(1007 + s * 0.9 - 40, 335.2 - s * 0.25 + 60, 2, 0.9, 1);
}

const tmp = mkdtempSync(join(tmpdir(), 'kelo-map-'));
const bytes = (v) => Math.max(0, Math.min(255, Math.round(v * 255)));

const pgm = Buffer.alloc(W * H);
for (let i = 0; i < W * H; i++) pgm[i] = bytes(grey[i]);
writeFileSync(join(tmp, 'map.pgm'), Buffer.concat([Buffer.from(`P5\n${W} ${H}\n255\n`), pgm]));
execFileSync('convert', [join(tmp, 'map.pgm'), '-strip', '-quality', '72', '-sampling-factor', '4:2:0', join(OUT, 'map.jpg')]);

// The still versions: the map as seen at rest, tinted and graded the way the stage draws it.
const RAMP = [[0, [4, 5, 6]], [0.45, [30, 36, 41]], [0.8, [96, 108, 115]], [1, [178, 190, 196]]];
const LOOK = [0.750864, 0.799834, 0.881449];
function tint(v) {
  let c = RAMP[RAMP.length - 1][1];
  for (let i = 1; i < RAMP.length; i++) {
    if (v <= RAMP[i][0]) {
      const f = (v - RAMP[i - 1][0]) / (RAMP[i][0] - RAMP[i - 1][0]);
      c = RAMP[i][1].map((b, k) => RAMP[i - 1][1][k] + (b - RAMP[i - 1][1][k]) * f);
      break;
    }
  }
  // 95 % map over the void, then the look.
  return c.map((x, k) => bytes(LOOK[k] * Math.pow((5 + (x - 5) * 0.95) / 255, 1.25)));
}
function tinted(x0, y0, w, h, file) {
  const out = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
    const px = x0 + x, py = y0 + y;
    const v = px >= 0 && py >= 0 && px < W && py < H ? grey[py * W + px] : 0;
    const [r, g, b] = tint(v);
    out.set([r, g, b], (y * w + x) * 3);
  }
  writeFileSync(file, Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`), out]));
}

const view = join(tmp, 'view.ppm');
tinted(1110 - 800, 600 - 450, 1600, 900, view);
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf';
const FONT_BOLD = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf';
for (const lang of ['en', 'ru']) {
  const args = [view, '-fill', 'rgba(236,235,230,0.55)', '-stroke', 'none'];
  // Grid crosses.
  for (let gx = 150; gx < W; gx += 250) for (let gy = 40; gy < H; gy += 250) {
    const x = gx - 310, y = gy - 150;
    if (x < 0 || y < 0 || x > 1600 || y > 900) continue;
    args.push('-draw', `line ${x - 6},${y} ${x + 6},${y}`, '-draw', `line ${x},${y - 6} ${x},${y + 6}`);
  }
  for (const [en, ru, kind, px, py] of PLACES) {
    const x = px - 310, y = py - 150;
    if (x < 30 || x > 1500 || y < 60 || y > 840) continue;
    const name = (lang === 'ru' ? ru : en).toUpperCase();
    const city = kind === 'city';
    args.push(
      '-fill', city ? 'rgba(236,235,230,0.85)' : 'rgba(236,235,230,0.55)',
      '-font', city ? FONT_BOLD : FONT, '-pointsize', city ? '13' : '11',
      '-draw', `line ${x - 4},${y} ${x + 4},${y}`, '-draw', `line ${x},${y - 4} ${x},${y + 4}`,
      '-draw', `text ${x + 7},${y - 5} '${name}'`,
    );
  }
  const full = join(tmp, `labelled-${lang}.png`);
  execFileSync('convert', [...args, full]);
  execFileSync('convert', [full, '-strip', '-quality', '70', join(OUT, `map-1600-${lang}.jpg`)]);
  execFileSync('convert', [full, '-resize', '1280x720', '-strip', '-quality', '70', join(OUT, `map-1280-${lang}.jpg`)]);
}

// The drone window's still view: the target square's surroundings at the closest level.
const drone = join(tmp, 'drone.ppm');
tinted(1212 - 360, 678 - 215, 720, 430, drone);
execFileSync('convert', [drone, '-resize', '722x432!', '-strip', '-quality', '70', join(OUT, 'drone.jpg')]);

rmSync(tmp, { recursive: true, force: true });
console.log('map pictures written to', OUT);
