// The map's place names in Chromium with the fake shell: the labels are drawn
// on a canvas that the page's layout report cannot see, so the test records
// what the labels canvas draws and holds each name against the home blocks.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { aliveAlpha as live, openPage, readiness, snapshot, useBrowser } from './harness.mjs';

let browser;
let server;
useBrowser((b, s) => {
  browser = b;
  server = s;
});

// Keeps, for the labels canvas, the boxes of the glyphs of its latest drawing:
// every drawing starts by clearing the canvas.
function recordLabels() {
  const proto = CanvasRenderingContext2D.prototype;
  const fill = proto.fillText;
  const clear = proto.clearRect;
  window.__labels = [];
  proto.clearRect = function (...args) {
    if (this.canvas.classList?.contains('labels')) window.__labels = [];
    return clear.apply(this, args);
  };
  proto.fillText = function (text, x, y, ...rest) {
    if (this.canvas.classList?.contains('labels')) {
      const m = this.getTransform();
      const glyphs = this.measureText(text);
      window.__labels.push({
        text,
        left: m.a * (x - glyphs.actualBoundingBoxLeft) + m.e,
        right: m.a * (x + glyphs.actualBoundingBoxRight) + m.e,
        top: m.d * (y - glyphs.actualBoundingBoxAscent) + m.f,
        bottom: m.d * (y + glyphs.actualBoundingBoxDescent) + m.f,
      });
    }
    return fill.call(this, text, x, y, ...rest);
  };
}

const passport = { kind: 'ACCEPTED', revision: 1, build: 'b', outdated: false };

describe('map labels', () => {
  it('keeps every place name clear of the clock block at 1280×720 in every language, as the clock arrives and the language changes', async () => {
    // The server has not answered yet: the clock block holds only its placeholder.
    const waiting = snapshot(1, { readiness: readiness('alpha', { code: 'READY' }, { passport }) });
    const { page, context } = await openPage(browser, server, {
      init: recordLabels,
      answers: { get_snapshot: { ok: true, value: waiting } },
    });
    try {
      await page.setViewportSize({ width: 1280, height: 720 });
      await page.evaluate(() => window.__seek(20));
      let seq = 2;
      const crowded = {};
      for (const language of ['en', 'ru', 'pl', 'uk', 'cs', 'de']) {
        const answered = snapshot(seq++, {
          settings: { language },
          readiness: readiness('alpha', { code: 'READY' }, { server: live, passport }),
          weather: { temperature: -3, sky: 'OVERCAST', wind: 4, observed_at: 0 },
        });
        await page.evaluate((s) => window.__fake.emit('snapshot', s), answered);
        await page.waitForFunction((l) => document.documentElement.lang === l, language);
        // The stage at rest draws on its own timer; a few of its frames pass.
        await page.evaluate(() => window.__seek(20));
        await page.waitForTimeout(600);
        await page.evaluate(() => window.__seek(20));
        const found = await page.evaluate(() => {
          const el = document.querySelector('[data-b="clock"]');
          const r = el.getBoundingClientRect();
          return {
            phase: document.querySelector('[data-c="phase"]').textContent,
            clock: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
            labels: window.__labels,
          };
        });
        assert.match(found.phase, /\d:\d\d/, `${language}: the clock names the coming sunset`);
        // "in 3:29 world · 35 min real": no line of the clock ends on a number.
        assert.doesNotMatch(found.phase, /(^|\s)[\d:]+ /u, `${language}: "${found.phase}" may break after a number`);
        const names = found.labels.filter((l) => /[A-ZА-ЯІЇЄ]{3}/.test(l.text));
        assert.ok(names.length >= 5, `${language}: the map names its places (${names.map((l) => l.text)})`);
        const c = found.clock;
        const near = names.filter((l) => Math.max(c.left - l.right, l.left - c.right, c.top - l.bottom, l.top - c.bottom) < 4);
        const span = (b) => `${Math.round(b.left)}..${Math.round(b.right)} × ${Math.round(b.top)}..${Math.round(b.bottom)}`;
        if (near.length) crowded[language] = `clock ${span(c)}: ${near.map((l) => `${l.text} ${span(l)}`).join(', ')}`;
      }
      assert.deepEqual(crowded, {}, 'place names within 4 px of the clock block');
    } finally {
      await context.close();
    }
  });
});
