// Names and titles with no place to break (a long address in a news title, a
// server name without spaces) in Chromium with the fake shell, at the window's
// smallest size: they wrap inside their boxes instead of running past the
// window or being cut through a letter.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, readiness, snapshot, useBrowser } from './harness.mjs';

let browser;
let server;
useBrowser((b, s) => {
  browser = b;
  server = s;
});

const URL_200 = `https://example.com/${'a1b2c3d4e5'.repeat(18)}`;
const SERVER = 'KELO_CHERNARUS_HARDCORE_FIRST_PERSON_ONLY_EU_WEST_NUMBER_01';
const passport = { kind: 'ACCEPTED', revision: 1, build: 'b', outdated: false };
const servers = [
  { id: 'alpha', name: SERVER, address: '127.0.0.1:2302', live: null, checked: true, has_passport: true },
  { id: 'beta', name: 'Beta', address: '127.0.0.1:2402', live: null, checked: true, has_passport: true },
];
const loaded = { loaded: true, outdated: false, problem: null };
const text = (title) => ({ title, summary: `Summary of ${title}`, fallback: false });
const post = (id, title) => ({ id, source: 'SITE', date: 1760000000, en: text(title), ru: text(title), uk: text(title), pl: text(title), cs: text(title), de: text(title), cover: null, unread: false });

/**
 * For every shown element of `selectors`: the parts of its text that lie outside
 * its own box or the window, and content wider than the element's box.
 */
function spills(page, selectors) {
  return page.evaluate((list) => {
    const found = [];
    const seen = {};
    for (const selector of list) {
      seen[selector] = 0;
      for (const el of document.querySelectorAll(selector)) {
        if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
        const box = el.getBoundingClientRect();
        seen[selector]++;
        if (el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) found.push(`${selector}: content ${el.scrollWidth} px in a box of ${el.clientWidth}`);
        const range = document.createRange();
        range.selectNodeContents(el);
        const right = Math.min(box.right, window.innerWidth);
        for (const r of range.getClientRects()) {
          if (r.width === 0) continue;
          if (r.right > right + 0.5 || r.left < Math.max(box.left, 0) - 0.5) {
            found.push(`${selector}: text at ${Math.round(r.left)}..${Math.round(r.right)} outside ${Math.round(box.left)}..${Math.round(right)}`);
          }
        }
      }
    }
    return { found, seen };
  }, selectors);
}

async function withPage(setup, fn) {
  const { page, context } = await openPage(browser, server, setup);
  try {
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.evaluate(async () => {
      const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
      await Promise.all(finite.map((a) => a.finished.catch(() => {})));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
    await fn(page);
  } finally {
    await context.close();
  }
}

describe('long unbroken texts', () => {
  it('wraps a news title holding a 200-character address in the list, the reading view and the next link', async () => {
    const posts = [post('p1', `Read the rules at ${URL_200}`), post('p2', URL_200), post('p3', 'Wipe on Friday'), post('p4', 'Update 1.28')];
    const snap = snapshot(1, { news: { posts, site: loaded, steam: loaded, loading: false } });
    await withPage({ query: '?screen=news', answers: { get_snapshot: { ok: true, value: snap } } }, async (page) => {
      await page.waitForSelector('[data-c="card"]');
      const list = await spills(page, ['.card .title']);
      assert.deepEqual(list.seen, { '.card .title': 4 }, 'every card shows its title');
      await page.click('[data-c="card"][data-id="p1"]');
      await page.waitForSelector('[data-c="next"]');
      const reading = await spills(page, ['.ptitle', '[data-c="next"]', 'aside .card .title']);
      assert.deepEqual(reading.seen, { '.ptitle': 1, '[data-c="next"]': 1, 'aside .card .title': 2 }, 'the title, the next link and the cards beside them');
      await page.click('[data-c="back"]');
      await page.click('[data-c="all-posts"]');
      await page.waitForSelector('.card.row');
      const all = await spills(page, ['.card.row .title']);
      assert.deepEqual(all.seen, { '.card.row .title': 4 }, 'every row shows its title');
      assert.deepEqual([...list.found, ...reading.found, ...all.found], []);
    });
  });

  it('wraps a server name without spaces on the home screen and the Mods page', async () => {
    const snap = snapshot(1, {
      servers,
      // The why line names the server too.
      readiness: readiness('alpha', { code: 'SERVER_CLOSED', reason: 'RESTART', open_at: null }, { mods: [{ id: '111', name: 'Mod 111', state: 'MISSING', local: null, server: '1.1', workshop: null }], passport }),
      mods_job: { supported: true, running: false, items: [], problem: null, steam_starting: false },
    });
    await withPage({ answers: { get_snapshot: { ok: true, value: snap } } }, async (page) => {
      await page.evaluate(() => window.__seek(20));
      const home = await spills(page, ['[data-c="server-name"]', '[data-c="why"]']);
      assert.deepEqual(home.seen, { '[data-c="server-name"]': 1, '[data-c="why"]': 1 }, 'the home screen shows the server name');
      assert.ok((await page.textContent('[data-c="why"]')).includes(SERVER), 'the why line names the server');
      assert.deepEqual(home.found, []);
      assert.deepEqual((await page.evaluate(() => window.__measure())).cuts, []);
    });
    await withPage({ query: '?screen=mods', answers: { get_snapshot: { ok: true, value: snap } } }, async (page) => {
      await page.waitForSelector('[data-c="set-caption"]');
      const mods = await spills(page, ['[data-c="count"]', '[data-c="set-caption"]']);
      assert.deepEqual(mods.seen, { '[data-c="count"]': 1, '[data-c="set-caption"]': 1 }, 'the Mods page names the server twice');
      assert.deepEqual(mods.found, []);
    });
  });
});
