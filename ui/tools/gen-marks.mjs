// Draws the page's four marks, ← → ↗ ✓, as a small variable TrueType face, in the strokes the
// icons use: straight strokes with square ends and mitred corners. Neither embedded family has
// these characters, so both take them from this face; its weight axis follows theirs, so a mark
// is as heavy as the text around it.
// Run from ui/: `node tools/gen-marks.mjs`. The output, src/assets/fonts/marks.ttf, is committed.
import { writeFileSync, mkdirSync } from 'node:fs';

const OUT = new URL('../src/assets/fonts/', import.meta.url).pathname;

const UPM = 1000;
const ADVANCE = 700;
const ASCENT = 900;
const DESCENT = 200;
// The weight axis: the default and both ends, with the stroke width at each (in font units).
const AXIS = { min: 100, def: 400, max: 1000 };
const STROKE = { min: 40, def: 100, max: 190 };

// ---- outlines --------------------------------------------------------------

/** The outline of a stroke along a polyline: square ends, mitred corners, width 2h. */
function stroke(points, h) {
  const normals = [];
  for (let i = 0; i + 1 < points.length; i++) {
    const [x0, y0] = points[i];
    const [x1, y1] = points[i + 1];
    const len = Math.hypot(x1 - x0, y1 - y0);
    normals.push([-(y1 - y0) / len, (x1 - x0) / len]);
  }
  const side = (sign) => {
    const out = [];
    for (let i = 0; i < points.length; i++) {
      const [x, y] = points[i];
      if (i === 0 || i === points.length - 1) {
        const [nx, ny] = normals[Math.min(i, normals.length - 1)];
        out.push([x + sign * h * nx, y + sign * h * ny]);
      } else {
        const [ax, ay] = normals[i - 1];
        const [bx, by] = normals[i];
        const k = (sign * h) / (1 + ax * bx + ay * by);
        out.push([x + k * (ax + bx), y + k * (ay + by)]);
      }
    }
    return out;
  };
  return [...side(1), ...side(-1).reverse()];
}

/** TrueType fills the right of the direction of travel: every contour runs clockwise. */
function clockwise(contour) {
  let area = 0;
  for (let i = 0; i < contour.length; i++) {
    const [x0, y0] = contour[i];
    const [x1, y1] = contour[(i + 1) % contour.length];
    area += x0 * y1 - x1 * y0;
  }
  return area > 0 ? [...contour].reverse() : contour;
}

/** Turned and scaled about a centre. */
const turn = (contours, degrees, scale, [cx, cy]) => {
  const a = (degrees * Math.PI) / 180;
  const [c, s] = [Math.cos(a) * scale, Math.sin(a) * scale];
  return contours.map((contour) => contour.map(([x, y]) => [cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c]));
};

// The shaft sits on the minus sign's axis; the head's outer point stays put at every weight.
const AXIS_Y = 350;
function rightArrow(h) {
  const tip = 660 - h * Math.SQRT2;
  const arm = 260;
  return [
    stroke([[40, AXIS_Y], [tip, AXIS_Y]], h),
    stroke([[tip - arm, AXIS_Y + arm], [tip, AXIS_Y], [tip - arm, AXIS_Y - arm]], h),
  ];
}

const GLYPHS = [
  { code: 0x2190, outline: (h) => rightArrow(h).map((c) => c.map(([x, y]) => [ADVANCE - x, y])) },
  { code: 0x2192, outline: rightArrow },
  // Turned, the arrow would stand smaller than the others: it grows back to their height, its
  // stroke kept as thick as theirs.
  { code: 0x2197, outline: (h) => turn(rightArrow(h / 1.15), 45, 1.15, [ADVANCE / 2, AXIS_Y]) },
  { code: 0x2713, outline: (h) => [stroke([[70, 350], [250, 130 + h * 0.4], [640, 600]], h)] },
];

/** Whole-unit contours at one stroke width. */
const contoursAt = (glyph, width) => glyph.outline(width / 2).map((c) => clockwise(c).map(([x, y]) => [Math.round(x), Math.round(y)]));

// ---- binary writing ---------------------------------------------------------

class Writer {
  constructor() {
    this.bytes = [];
  }
  u8(v) {
    this.bytes.push(v & 0xff);
    return this;
  }
  u16(v) {
    return this.u8(v >> 8).u8(v);
  }
  i16(v) {
    return this.u16(v < 0 ? v + 0x10000 : v);
  }
  u32(v) {
    return this.u16(Math.floor(v / 0x10000) & 0xffff).u16(v & 0xffff);
  }
  fixed(v) {
    return this.u32(Math.round(v * 0x10000) >>> 0);
  }
  tag(s) {
    for (const ch of s) this.u8(ch.charCodeAt(0));
    return this;
  }
  pad4() {
    while (this.bytes.length % 4) this.u8(0);
    return this;
  }
  get length() {
    return this.bytes.length;
  }
  buffer() {
    return Buffer.from(this.bytes);
  }
}

function checksum(buf) {
  let sum = 0;
  const padded = Buffer.concat([buf, Buffer.alloc((4 - (buf.length % 4)) % 4)]);
  for (let i = 0; i < padded.length; i += 4) sum = (sum + padded.readUInt32BE(i)) >>> 0;
  return sum;
}

// ---- the font ---------------------------------------------------------------

export function buildMarks() {
  const outlines = GLYPHS.map((g) => ({
    code: g.code,
    def: contoursAt(g, STROKE.def),
    min: contoursAt(g, STROKE.min),
    max: contoursAt(g, STROKE.max),
  }));
  const numGlyphs = outlines.length + 1;
  const bounds = (contours) => {
    const pts = contours.flat();
    return [Math.min(...pts.map((p) => p[0])), Math.min(...pts.map((p) => p[1])), Math.max(...pts.map((p) => p[0])), Math.max(...pts.map((p) => p[1]))];
  };
  const boxes = outlines.map((o) => bounds(o.def));
  const all = [Math.min(...boxes.map((b) => b[0])), Math.min(...boxes.map((b) => b[1])), Math.max(...boxes.map((b) => b[2])), Math.max(...boxes.map((b) => b[3]))];

  // glyf and loca: glyph 0 is the empty .notdef; every point is on the curve.
  const glyf = new Writer();
  const loca = [0, 0];
  for (const o of outlines) {
    const [xMin, yMin, xMax, yMax] = bounds(o.def);
    glyf.i16(o.def.length).i16(xMin).i16(yMin).i16(xMax).i16(yMax);
    let end = -1;
    for (const c of o.def) glyf.u16((end += c.length));
    glyf.u16(0);
    const pts = o.def.flat();
    // On the curve; the first flag also says that the contours overlap.
    for (let i = 0; i < pts.length; i++) glyf.u8(i === 0 ? 0x41 : 0x01);
    let prev = 0;
    for (const [x] of pts) glyf.i16(x - prev), (prev = x);
    prev = 0;
    for (const [, y] of pts) glyf.i16(y - prev), (prev = y);
    glyf.pad4();
    loca.push(glyf.length);
  }
  const locaW = new Writer();
  for (const off of loca) locaW.u32(off);

  // gvar: one tuple toward each end of the axis, deltas for every point and the four phantoms.
  const gvar = new Writer();
  const dataStart = 20 + 4 * (numGlyphs + 1);
  gvar.u16(1).u16(0).u16(1).u16(0).u32(dataStart).u16(numGlyphs).u16(1).u32(dataStart);
  const variations = [Buffer.alloc(0)];
  for (const o of outlines) {
    const def = o.def.flat();
    const tuples = [
      [-1, o.min.flat()],
      [1, o.max.flat()],
    ].map(([peak, pts]) => {
      const d = new Writer();
      const deltas = (axis) => [...pts.map((p, i) => p[axis] - def[i][axis]), 0, 0, 0, 0];
      for (const axis of [0, 1]) {
        const values = deltas(axis);
        for (let i = 0; i < values.length; i += 64) {
          const run = values.slice(i, i + 64);
          d.u8(0x40 | (run.length - 1));
          for (const v of run) d.i16(v);
        }
      }
      return { peak, data: d.buffer() };
    });
    const v = new Writer();
    const headerSize = 4 + tuples.length * 6;
    v.u16(0x8000 | tuples.length).u16(headerSize);
    for (const t of tuples) v.u16(t.data.length).u16(0x8000).i16(t.peak * 0x4000);
    v.u8(0); // shared point numbers: all points
    for (const t of tuples) for (const b of t.data) v.u8(b);
    v.pad4();
    variations.push(v.buffer());
  }
  let at = 0;
  for (const v of variations) {
    gvar.u32(at);
    at += v.length;
  }
  gvar.u32(at);
  for (const v of variations) for (const b of v) gvar.u8(b);

  const fvar = new Writer();
  fvar.u16(1).u16(0).u16(16).u16(2).u16(1).u16(20).u16(0).u16(8);
  fvar.tag('wght').fixed(AXIS.min).fixed(AXIS.def).fixed(AXIS.max).u16(0).u16(256);

  const maxPoints = Math.max(...outlines.map((o) => o.def.flat().length));
  const maxContours = Math.max(...outlines.map((o) => o.def.length));
  const maxp = new Writer().u32(0x00010000).u16(numGlyphs).u16(maxPoints).u16(maxContours).u16(0).u16(0).u16(2);
  for (let i = 0; i < 8; i++) maxp.u16(0);

  const hmtx = new Writer().u16(ADVANCE).i16(0);
  for (const b of boxes) hmtx.u16(ADVANCE).i16(b[0]);

  const hhea = new Writer().u32(0x00010000).i16(ASCENT).i16(-DESCENT).i16(0).u16(ADVANCE);
  hhea.i16(Math.min(...boxes.map((b) => b[0]))).i16(Math.min(...boxes.map((b) => ADVANCE - b[2]))).i16(Math.max(...boxes.map((b) => b[2])));
  hhea.i16(1).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0).u16(numGlyphs);

  const codes = outlines.map((o) => o.code);
  const os2 = new Writer().u16(4).i16(ADVANCE).u16(AXIS.def).u16(5).u16(0);
  os2.i16(650).i16(600).i16(0).i16(75).i16(650).i16(600).i16(0).i16(350).i16(50).i16(300).i16(0);
  for (let i = 0; i < 10; i++) os2.u8(0);
  // Unicode ranges: Arrows (bit 37) and Dingbats (bit 47).
  os2.u32(0).u32((1 << 5) | (1 << 15)).u32(0).u32(0).tag('NONE');
  os2.u16(0x40 | 0x80).u16(Math.min(...codes)).u16(Math.max(...codes));
  os2.i16(ASCENT).i16(-DESCENT).i16(0).u16(ASCENT).u16(DESCENT).u32(0).u32(0);
  os2.i16(600).i16(800).u16(0).u16(0x20).u16(0);

  const post = new Writer().u32(0x00030000).u32(0).i16(-100).i16(50).u32(1).u32(0).u32(0).u32(0).u32(0);

  // cmap: one format 4 subtable for the Windows BMP encoding, a segment per mark.
  const segs = [...codes.map((c, i) => ({ start: c, end: c, delta: (i + 1 - c) & 0xffff })), { start: 0xffff, end: 0xffff, delta: 1 }];
  const segX2 = segs.length * 2;
  const search = 2 * 2 ** Math.floor(Math.log2(segs.length));
  const sub = new Writer().u16(4).u16(16 + segs.length * 8).u16(0).u16(segX2).u16(search).u16(Math.log2(search / 2)).u16(segX2 - search);
  for (const s of segs) sub.u16(s.end);
  sub.u16(0);
  for (const s of segs) sub.u16(s.start);
  for (const s of segs) sub.u16(s.delta);
  for (let i = 0; i < segs.length; i++) sub.u16(0);
  const cmap = new Writer().u16(0).u16(1).u16(3).u16(1).u32(12);
  for (const b of sub.buffer()) cmap.u8(b);

  const names = [
    [1, 'KELO Marks'],
    [2, 'Regular'],
    [3, 'KELO Marks Regular 1.000'],
    [4, 'KELO Marks Regular'],
    [5, 'Version 1.000'],
    [6, 'KELOMarks-Regular'],
    [256, 'Weight'],
  ];
  const strings = names.map(([, s]) => Buffer.from(s, 'utf16le').swap16());
  const name = new Writer().u16(0).u16(names.length).u16(6 + names.length * 12);
  let offset = 0;
  names.forEach(([id], i) => {
    name.u16(3).u16(1).u16(0x409).u16(id).u16(strings[i].length).u16(offset);
    offset += strings[i].length;
  });
  for (const s of strings) for (const b of s) name.u8(b);

  const head = new Writer().u32(0x00010000).u32(0x00010000).u32(0).u32(0x5f0f3cf5).u16(0x000b).u16(UPM);
  head.u32(0).u32(0).u32(0).u32(0);
  head.i16(all[0]).i16(all[1]).i16(all[2]).i16(all[3]).u16(0).u16(8).i16(2).i16(1).i16(0);

  const tables = {
    'OS/2': os2,
    cmap,
    fvar,
    glyf,
    gvar,
    head,
    hhea,
    hmtx,
    loca: locaW,
    maxp,
    name,
    post,
  };
  const tags = Object.keys(tables).sort();
  const out = new Writer();
  const entry = 2 ** Math.floor(Math.log2(tags.length));
  out.u32(0x00010000).u16(tags.length).u16(entry * 16).u16(Math.log2(entry)).u16(tags.length * 16 - entry * 16);
  let place = 12 + tags.length * 16;
  const bodies = tags.map((t) => tables[t].buffer());
  tags.forEach((t, i) => {
    out.tag(t.padEnd(4)).u32(checksum(bodies[i])).u32(place).u32(bodies[i].length);
    place += Math.ceil(bodies[i].length / 4) * 4;
  });
  for (const body of bodies) {
    for (const b of body) out.u8(b);
    out.pad4();
  }
  const font = out.buffer();
  const headIndex = tags.indexOf('head');
  const headOffset = font.readUInt32BE(12 + headIndex * 16 + 8);
  font.writeUInt32BE((0xb1b0afba - checksum(font)) >>> 0, headOffset + 8);
  return font;
}

if (process.argv[1] && new URL(import.meta.url).pathname === process.argv[1]) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(`${OUT}marks.ttf`, buildMarks());
}
