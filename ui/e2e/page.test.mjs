import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, snapshot, useBrowser } from './harness.mjs';

let browser;
let server;
useBrowser((b, s) => {
  browser = b;
  server = s;
});

describe('the built document', () => {
  it('is one self-contained page that asks for nothing but itself', async () => {
    const html = server.html.toString('utf8');
    const scripts = html.match(/<script\b[^>]*>/g) ?? [];
    assert.equal(scripts.length, 1, 'one inline script');
    assert.match(scripts[0], /type="module"/);
    assert.doesNotMatch(scripts[0], /\bsrc=/);
    assert.equal((html.match(/<style\b/g) ?? []).length, 1, 'one inline style sheet');
    assert.doesNotMatch(html, /<link\b[^>]*\bhref=/, 'no linked file');
    assert.doesNotMatch(html, /\b(src|href)\s*=\s*["']?(https?:|\/\/)/, 'no outside address in an attribute');
    assert.doesNotMatch(html, /url\(\s*["']?(https?:|\/\/)/, 'no outside address in the styles');
    assert.doesNotMatch(html, /@import/);
    const head = html.slice(0, html.indexOf('</head>'));
    const order = ['<meta charset="utf-8"', '<meta name="viewport"', '<meta http-equiv="Content-Security-Policy"', '<title>KELO</title>', '<script', '<style'];
    const at = order.map((m) => head.indexOf(m));
    assert.ok(at.every((p) => p >= 0), `head holds ${order.join(', ')}`);
    assert.deepEqual([...at].sort((a, b) => a - b), at, 'in this order');
    assert.match(html, /<html lang="ru">/);
    assert.match(html, /<body>\s*<div id="app"><\/div>\s*<\/body>/);

    const { page, context } = await openPage(browser, server, {});
    try {
      const csp = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
      assert.equal(
        csp,
        "default-src 'self' data: blob:; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; " +
          "img-src 'self' data: blob: cover: http://cover.localhost; font-src 'self' data:; " +
          "media-src 'self' blob: mediastream:; " +
          "connect-src 'self' ipc: http://ipc.localhost blob: https://voice.kelo.invalid wss://voice.kelo.invalid",
      );
      const faces = await page.evaluate(() =>
        [...document.fonts].map((f) => `${f.family.replace(/"/g, '')} ${f.status}`).sort(),
      );
      assert.deepEqual(
        faces,
        [
          'Martian Mono loaded', 'Martian Mono loaded', 'Martian Mono loaded', 'Martian Mono unloaded',
          'Roboto Flex loaded', 'Roboto Flex loaded', 'Roboto Flex loaded', 'Roboto Flex unloaded',
        ],
        'the embedded faces for Latin, Cyrillic and the marks are loaded before the stage shows; Latin Extended-A waits for a letter of its own',
      );
      await page.locator('[data-nav="news"]').click();
      await page.waitForFunction(() => document.documentElement.dataset.screen === 'news');
    } finally {
      await context.close();
    }
    // The browser asks for a favicon on its own; the page asks for nothing.
    const asked = server.requests.filter((u) => u !== '/' && u !== '/favicon.ico');
    assert.deepEqual(asked, [], 'only the document itself was fetched');
  });
});

describe('the embedded faces', () => {
  it('draw the Polish and Czech letters, not a fallback face', async () => {
    const { page, context } = await openPage(browser, server, { languages: ['pl'] });
    try {
      const served = await page.evaluate(async () => {
        const out = {};
        for (const family of ['Martian Mono', 'Roboto Flex']) {
          const faces = await document.fonts.load(`16px "${family}"`, 'łżąčřěůŁŻĄČŘĚŮ');
          out[family] = faces.map((f) => f.status);
        }
        return out;
      });
      assert.deepEqual(served, { 'Martian Mono': ['loaded'], 'Roboto Flex': ['loaded'] });
    } finally {
      await context.close();
    }
  });
});

// The browser's own report of the faces that drew a node's text.
async function facesOf(context, page, selector) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
  const out = [];
  for (const nodeId of nodeIds) {
    const { attributes } = await cdp.send('DOM.getAttributes', { nodeId });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    out.push({ what: attributes[attributes.indexOf('data-what') + 1], fonts });
  }
  await cdp.detach();
  return out;
}

describe('the arrows and the check mark', () => {
  it('draw in the embedded faces of both families at every weight, on a page and in its texts', async () => {
    const { page, context } = await openPage(browser, server, {
      query: '?screen=news',
      answers: {
        get_snapshot: {
          ok: true,
          value: snapshot(1, {
            news: {
              posts: [{ id: 'p1', source: 'SITE', date: 1760000000, cover: null, unread: true, ...Object.fromEntries(
                ['en', 'ru', 'uk', 'pl', 'cs', 'de'].map((l) => [l, { title: 'Wipe', summary: 'Friday', fallback: false }]),
              ) }],
              site: { loaded: true, outdated: false, problem: null },
              steam: { loaded: true, outdated: false, problem: null },
              loading: false,
            },
          }),
        },
      },
    });
    try {
      await page.waitForSelector('[data-c="mark-all"]');
      await page.evaluate(() => {
        const box = document.createElement('div');
        box.id = 'marks';
        for (const family of ['--font-ui', '--font-display']) {
          for (const weight of [100, 400, 800]) {
            for (const mark of ['←', '→', '↗', '✓']) {
              const span = document.createElement('span');
              span.textContent = mark;
              span.style.fontFamily = `var(${family})`;
              span.style.fontWeight = String(weight);
              span.dataset.what = `${mark} ${family} ${weight}`;
              box.append(span);
            }
          }
        }
        document.querySelector('[data-c="mark-all"]').dataset.what = 'mark all';
        document.querySelector('[data-c="all-posts"]').dataset.what = 'all posts';
        document.body.append(box);
      });
      await page.evaluate(() => document.fonts.ready);
      const report = await facesOf(context, page, '#marks span, [data-c="mark-all"], [data-c="all-posts"]');
      assert.equal(report.length, 26);
      const system = report.filter((r) => r.fonts.some((f) => !f.isCustomFont)).map((r) => `${r.what}: ${r.fonts.map((f) => f.familyName).join(', ')}`);
      assert.deepEqual(system, []);
      // A mark is as heavy as the text around it: the face follows the weight.
      const ink = await page.evaluate(async () => {
        const out = [];
        for (const weight of [100, 800]) {
          await document.fonts.load(`${weight} 80px "Martian Mono"`, '→');
          const canvas = document.createElement('canvas');
          canvas.width = canvas.height = 120;
          const g = canvas.getContext('2d');
          g.font = `${weight} 80px "Martian Mono"`;
          g.fillText('→', 10, 90);
          const data = g.getImageData(0, 0, 120, 120).data;
          let n = 0;
          for (let i = 3; i < data.length; i += 4) if (data[i] > 128) n++;
          out.push(n);
        }
        return out;
      });
      assert.ok(ink[0] > 100 && ink[1] > 2 * ink[0], `ink at 100 and 800: ${ink}`);
    } finally {
      await context.close();
    }
  });
});

describe('probe mode', () => {
  it('outside the shell writes its report to the console and invokes nothing', async () => {
    const { page, context } = await openPage(browser, server, { noShell: true, query: '?probe=1', entry: null });
    try {
      const message = await page.waitForEvent('console', {
        predicate: (m) => m.text().startsWith('KELO_PROBE'),
        timeout: 60_000,
      });
      const [word, json] = await Promise.all(message.args().map((a) => a.jsonValue()));
      assert.equal(word, 'KELO_PROBE');
      const report = JSON.parse(json);
      assert.deepEqual(Object.keys(report.screens), ['news', 'mods', 'voice', 'settings', 'home']);
      assert.equal(report.screens.news.title, 'News');
      assert.equal(report.screens.home.title, null);
      assert.deepEqual(report.screens.news.covers, { total: 0, post: 0, live: 0, baked: 0, broken: 0 });
      assert.equal(report.entryMode, 'full');
      assert.ok(report.rest.frames > 0 && report.entry.frames > 0);
      assert.equal(report.lang, 'en');
      assert.equal(report.codeName, false);
      assert.equal(report.main.why, 'The launcher could not do that. Try again');
      assert.equal(report.main.play, 'Checking…');
      assert.ok(!('voiceNative' in report), 'no voice questions without the shell');
      assert.deepEqual(await page.evaluate(() => window.__fake.calls), []);
      assert.deepEqual(await page.evaluate(() => window.__probeReport.screens.mods.title), 'Mods');
    } finally {
      await context.close();
    }
  });

  it('inside the shell hands the report to the core with the voice answers', async () => {
    const setup = {
      query: '?probe=1',
      answers: {
        voice_native_supported: { ok: true, value: true },
        voice_native_list_devices: { ok: false, error: 'no audio devices' },
      },
    };
    const { page, context } = await openPage(browser, server, setup);
    try {
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'probe'), null, { timeout: 60_000 });
      const [call] = await page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'probe'));
      const report = JSON.parse(call.args.report);
      assert.equal(report.voiceNative, true);
      assert.equal(report.voiceDevices, 'no audio devices');
    } finally {
      await context.close();
    }
  });
});
