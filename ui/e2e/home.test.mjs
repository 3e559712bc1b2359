// The home screen and the map stage in Chromium with the fake shell: one
// screenshot per drawing tier, the home screen ready, blocked with its fix and
// with several servers, and the entry intro's skip and seen flag.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { aliveAlpha as live, launch, openPage, readiness, snapshot, useBrowser } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../test-results/', import.meta.url));
mkdirSync(SHOTS, { recursive: true });

let browser;
let server;
useBrowser((b, s) => {
  browser = b;
  server = s;
});

const servers = ['alpha', 'beta', 'gamma'].map((id) => ({ id, name: id[0].toUpperCase() + id.slice(1), address: '127.0.0.1:2302', live: null, checked: true, has_passport: true }));

const readySnapshot = (over = {}) =>
  snapshot(1, {
    servers,
    readiness: readiness('alpha', { code: 'READY' }, { server: live, passport: { kind: 'ACCEPTED', revision: 1, build: 'b', outdated: false } }),
    weather: { temperature: -3, sky: 'OVERCAST', wind: 4, observed_at: 0 },
    settings: { profile_name: 'Wolf' },
    ...over,
  });

// Chromium here renders WebGL in software; a hardware name makes the stage take the shader path.
function hardwareRenderer() {
  const real = WebGLRenderingContext.prototype.getParameter;
  WebGLRenderingContext.prototype.getParameter = function (p) {
    if (p === 0x9246 || p === 0x1f01) return 'Test Radeon RX 7600 (radeonsi)';
    return real.call(this, p);
  };
}

function noCanvas() {
  const real = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    return kind === '2d' ? null : real.call(this, kind, ...rest);
  };
}

async function withPage(setup, fn) {
  const { page, context, errors } = await openPage(browser, server, setup);
  try {
    await fn(page, errors);
  } finally {
    await context.close();
  }
}

const text = (page, c) => page.locator(`[data-c="${c}"]`).first().textContent();
const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).map((c) => c.args), name);
const settle = (page) => page.evaluate(() => window.__seek(20));

describe('drawing tiers', () => {
  it('draws the map with the shader on a GPU', async () => {
    await withPage({ init: hardwareRenderer, answers: { get_snapshot: { ok: true, value: readySnapshot() } } }, async (page, errors) => {
      assert.equal(await page.evaluate(() => document.documentElement.dataset.tier), 'gpu');
      await settle(page);
      await page.screenshot({ path: `${SHOTS}tier-gpu.png` });
      // The shader drew the map: the canvas holds more than the void colour.
      // Read the WebGL canvas in the task that drew it, before its buffer is handed to the
      // compositor: at rest the stage draws on its own timer, so a frame is forced here.
      const lit = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
        void window.__seek(20);
        const c = document.querySelector('.map-layer canvas.map');
        const probe = document.createElement('canvas');
        probe.width = c.width;
        probe.height = c.height;
        const g = probe.getContext('2d');
        g.drawImage(c, 0, 0);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        let bright = 0;
        for (let i = 0; i < d.length; i += 4 * 97) if (d[i] + d[i + 1] + d[i + 2] > 60) bright++;
        resolve(bright);
      }))));
      assert.ok(lit > 100, `map pixels lit: ${lit}`);
      assert.deepEqual(errors.filter((e) => !e.includes('404')), []);
    });
  });

  it('draws on a 2D canvas with a software renderer, and shows the ready home screen with several servers', async () => {
    await withPage({ answers: { get_snapshot: { ok: true, value: readySnapshot({ queue: 2 }) } } }, async (page, errors) => {
      assert.equal(await page.evaluate(() => document.documentElement.dataset.tier), 'soft');
      await settle(page);
      await page.screenshot({ path: `${SHOTS}tier-soft-ready.png` });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.mode), 'ready');
      assert.deepEqual(
        await Promise.all(['dayz', 'mods', 'server', 'play', 'enter', 'online', 'ping', 'callsign', 'change-server'].map((c) => text(page, c))),
        ['ready', 'none required', 'responding', 'Play', 'Enter', '31 / 60 · 2\u00a0in queue', '42 ms', 'Wolf', 'Change server'],
      );
      assert.match(await text(page, 'clock'), /^\d\d:\d\d$/);
      assert.match(await text(page, 'phase'), /^(day|dusk) · Sunset in \d+:\d\d\u00a0world · \d+\u00a0min real$/);
      assert.equal(await text(page, 'weather'), '−3° · overcast · wind 4\u00a0m/s');
      assert.equal(await page.locator('[data-c="why"]').count(), 0, 'a ready server says nothing');

      // Enter launches once; a second press while the call is unanswered does nothing.
      await page.evaluate(() => (window.__fake.answers.launch = 'hold'));
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
      assert.deepEqual(await calls(page, 'launch'), [{}]);
      await page.evaluate(() => window.__fake.release('launch', { ok: true, value: null }));

      await page.locator('[data-c="change-server"]').click();
      assert.deepEqual(await calls(page, 'select_server'), [{ id: 'beta' }]);
      assert.deepEqual(errors.filter((e) => !e.includes('404')), []);
    });
  });

  it('shows the labelled still picture without a canvas, in English for Polish', async () => {
    await withPage(
      { init: noCanvas, languages: ['pl-PL'], answers: { get_snapshot: { ok: true, value: readySnapshot() } } },
      async (page) => {
        assert.equal(await page.evaluate(() => document.documentElement.dataset.tier), 'none');
        await settle(page);
        await page.screenshot({ path: `${SHOTS}tier-none.png` });
        const still = page.locator('.map-layer img.still');
        const src = await still.getAttribute('src');
        assert.equal(await still.getAttribute('data-still'), '1600-en');
        assert.ok(src.startsWith('data:image/jpeg;base64,'));
        assert.equal(await page.locator('canvas.map, canvas.labels, canvas.tracks, canvas.overlay').count(), 0);
        assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.map-layer')).filter), 'url("#look-night")');
      },
    );
  });
});

describe('home screen', () => {
  it('explains a blocked start with its one fix, and the fix calls its command', async () => {
    const blocked = readySnapshot({
      readiness: readiness('alpha', { code: 'STEAM_NOT_RUNNING' }, { state: 'STEAM_NOT_RUNNING', server: live }),
    });
    await withPage({ answers: { get_snapshot: { ok: true, value: blocked } } }, async (page) => {
      await settle(page);
      await page.screenshot({ path: `${SHOTS}home-blocked.png` });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.mode), 'blocked');
      assert.deepEqual(await Promise.all(['dayz', 'play', 'fix'].map((c) => text(page, c))), ['Steam not running', 'Play', 'Start Steam']);
      assert.equal(await page.locator('[data-c="play"]').getAttribute('aria-disabled'), 'true');
      assert.equal(await page.locator('[data-c="enter"]').count(), 0);
      await page.locator('[data-c="play"]').click({ force: true });
      assert.deepEqual(await calls(page, 'launch'), [], 'a disabled Play does nothing');
      await page.locator('[data-c="fix"]').click();
      assert.deepEqual(await calls(page, 'start_steam'), [{}]);
    });
  });

  it('without Steam shows the players and ping the server list heard, and the Steam fault as the reason', async () => {
    const noSteam = readySnapshot({
      servers: servers.map((s, i) => (i === 0 ? { ...s, live: { ...live, players: 7, ping_ms: 35 } } : s)),
      readiness: readiness('alpha', { code: 'STEAM_NOT_FOUND' }, { state: 'STEAM_NOT_FOUND' }),
    });
    await withPage({ answers: { get_snapshot: { ok: true, value: noSteam } } }, async (page) => {
      await settle(page);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.mode), 'blocked');
      assert.deepEqual(
        await Promise.all(['dayz', 'server', 'online', 'ping', 'why'].map((c) => text(page, c))),
        ['Steam not found', 'responding', '7 / 60', '35 ms', 'Steam not found'],
      );
    });
  });

  it('keeps its blocks apart with a queue, a why line and the Steam chip, at both window sizes', async () => {
    // A wrapping server line, a why line with its fix, and the callsign block at its fullest.
    const crowded = readySnapshot({
      queue: 12,
      readiness: readiness('alpha', { code: 'STEAM_NOT_RUNNING' }, { state: 'STEAM_NOT_RUNNING', server: live }),
      sign_in: { available: true, state: 'SIGNED_IN', problem: null },
      steam_account: { id: '76561198000000001', name: 'Scout of the north', avatar: null, verified: true },
      played: { seconds: 123 * 3600, last_seen: 1760000000 },
      settings: { profile_name: 'Wolf-of-Chernarus-2' },
    });
    const cases = [
      ['en-GB', 1280, 720],
      ['uk', 1280, 720],
      ['de-DE', 1280, 720],
      ['de-DE', 1600, 900],
    ];
    for (const [language, width, height] of cases) {
      await withPage({ languages: [language], answers: { get_snapshot: { ok: true, value: crowded } } }, async (page) => {
        await page.setViewportSize({ width, height });
        await settle(page);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const at = `${language} ${width}×${height}`;
        assert.ok(await page.locator('[data-c="why"]').isVisible(), `${at}: the why line shows`);
        assert.ok(await page.locator('[data-c="account"]').isVisible(), `${at}: the Steam chip shows`);
        assert.match(await text(page, 'online'), /12/, `${at}: the queue shows`);
        const m = await page.evaluate(() => window.__measure());
        assert.deepEqual(m.overlaps, [], at);
        assert.deepEqual(m.cuts, [], at);
      });
    }
  });

  it('checks a callsign before sending it and sends blanks as a cleared name', async () => {
    await withPage({ answers: { get_snapshot: { ok: true, value: readySnapshot() } } }, async (page) => {
      await page.locator('button.pen').click();
      const field = page.locator('.editor input');
      await field.fill('x'.repeat(33));
      await page.keyboard.press('Enter');
      assert.equal(await text(page, 'cs-msg'), 'The callsign is longer than 32\u00a0characters');
      assert.equal(await field.getAttribute('aria-invalid'), 'true');
      await field.fill('   ');
      await page.keyboard.press('Enter');
      assert.deepEqual(await calls(page, 'set_profile_name'), [{ name: null }]);
      assert.equal(await page.locator('.editor').count(), 0);
    });
  });
});

describe('entry intro', () => {
  it('runs in full on a first start, is skipped by a key whose default is prevented, and stores that it was seen', async () => {
    await withPage({ entry: null, answers: { get_snapshot: { ok: true, value: readySnapshot() } } }, async (page) => {
      assert.equal(await page.evaluate(() => window.__meta.entryMode), 'full');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('entry')), true);
      assert.equal(await page.evaluate(() => localStorage.getItem('launcher.entry.seen')), null);
      const prevented = await page.evaluate(
        () =>
          new Promise((resolve) => {
            window.addEventListener('keydown', (e) => resolve(e.defaultPrevented), { once: true });
            window.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', cancelable: true }));
          }),
      );
      assert.equal(prevented, true);
      await page.waitForFunction(() => !document.documentElement.classList.contains('entry'));
      assert.equal(await page.evaluate(() => localStorage.getItem('launcher.entry.seen')), '1');
      assert.deepEqual(await page.evaluate(() => window.__plan()), { lock: 2.6, anchor: 4, entry: 4.05 });
      // The inspection facts follow the plan: the answer came before 2.2 s, so the drone window
      // developed at 2.2; the first chase is an answer time at least 4 s after the end.
      const meta = await page.evaluate(() => ({ ...window.__meta }));
      assert.deepEqual([meta.keys.map((k) => +k.toFixed(2)), meta.dev, meta.clip, meta.state, meta.case], [[1.6, 2.6, 3.75, 9.05], 2.2, 12, 'ready', 'fast']);
      const peak = await page.evaluate(() => ({ ...window.__peak }));
      assert.equal(peak.name, 'C');
      assert.ok(peak.first >= 4.05 + 4 && peak.first < 4.05 + 7, `first chase at ${peak.first}`);
      assert.deepEqual([peak.key - peak.first, peak.first - peak.from, peak.to - peak.first, peak.every].map((v) => +v.toFixed(6)), [1.2, 3, 4, 60]);
    });
  });

  it('shows its skip hint bottom right; Enter during the intro only skips it, Enter after it launches', async () => {
    await withPage({ entry: null, answers: { get_snapshot: { ok: true, value: readySnapshot() } } }, async (page) => {
      await page.evaluate(() => document.activeElement?.blur());
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('entry')), true, 'the intro runs');
      const hint = await page.locator('[data-c="skip"]').boundingBox();
      assert.equal(await text(page, 'skip'), 'Any key — skip');
      // The viewport is 1600 × 900; the side padding is at most 52 px.
      assert.ok(hint.x > 1200 && hint.x + hint.width >= 1600 - 60 && hint.x + hint.width <= 1600, `hint at x ${hint.x}..${hint.x + hint.width}`);
      assert.ok(hint.y > 800, `hint at y ${hint.y}`);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.documentElement.classList.contains('entry'));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.deepEqual(await calls(page, 'launch'), [], 'the skipping key launched nothing');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'launch'));
      assert.deepEqual(await calls(page, 'launch'), [{}]);
    });
  });

  it('takes the short intro once the full one was seen, and none with the still map', async () => {
    const init = () => localStorage.setItem('launcher.entry.seen', '1');
    await withPage({ entry: null, init, answers: { get_snapshot: { ok: true, value: readySnapshot() } } }, async (page) => {
      assert.deepEqual(await page.evaluate(() => [window.__meta.entryMode, window.__meta.speed]), ['short', 2.5]);
    });
    const still = () => localStorage.setItem('launcher.light', '1');
    await withPage({ entry: 'full', init: still, answers: { get_snapshot: { ok: true, value: readySnapshot() } } }, async (page) => {
      assert.equal(await page.evaluate(() => window.__meta.entryMode), 'off');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('entry')), false);
    });
  });
});
