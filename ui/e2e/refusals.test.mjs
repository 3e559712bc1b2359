// Refusals where they appear on the home screen, in every language at the window's smallest size
// and a common one: the player's sentence and the system's exact words under it stay inside the
// window, clear of the drone window and above the footer.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { aliveAlpha as live, openPage, readiness, snapshot, useBrowser } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../test-results/refusals/', import.meta.url));
mkdirSync(SHOTS, { recursive: true });

let browser;
let server;
useBrowser((b, s) => {
  browser = b;
  server = s;
});

const LANGUAGES = ['en', 'de', 'ru', 'cs', 'pl', 'uk'];
const SIZES = [
  [1280, 720],
  [1600, 900],
];
const FOLDER = '/home/ann/.local/share/com.tamsu.kelolauncher';
const DETAIL = 'No space left on device (os error 28)';
// A save refused by a full disk, as the core answers it.
const refusedSave = {
  ok: false,
  error: { code: 'ACTION_FAILED', action: 'SAVE_SETTINGS', detail: DETAIL, folder: FOLDER, folder_fault: 'DISK_FULL' },
};

const servers = ['alpha', 'beta'].map((id) => ({ id, name: id[0].toUpperCase() + id.slice(1), address: '127.0.0.1:2302', live: null, checked: true, has_passport: true }));
const homeSnapshot = (language, over = {}) =>
  snapshot(1, {
    servers,
    readiness: readiness('alpha', { code: 'READY' }, { server: live, passport: { kind: 'ACCEPTED', revision: 1, build: 'b', outdated: false } }),
    settings: { profile_name: 'Wolf', language },
    ...over,
  });

async function withHome(language, [width, height], answers, fn) {
  const { page, context } = await openPage(browser, server, { answers: { get_snapshot: { ok: true, value: homeSnapshot(language) }, ...answers } });
  try {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => window.__seek(20));
    await fn(page);
  } finally {
    await context.close();
  }
}

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const box = (page, selector) => page.locator(selector).first().evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
});
const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
const inside = (a, w, h) => a.left >= 0 && a.top >= 0 && a.right <= w && a.bottom <= h;
const round = (r) => Object.values(r).map(Math.round).join(',');

// The sentence carries the player's words, the line under it the system's exact detail once.
async function sentenceAndDetail(page, sentence, detail) {
  const said = await page.locator(sentence).first().textContent();
  const exact = await page.locator(detail).first().textContent();
  return { said, exact };
}

describe('a refused settings save on the home screen', () => {
  for (const language of LANGUAGES) {
    for (const size of SIZES) {
      const at = `${language} ${size.join('×')}`;
      it(`${at}: the callsign's refusal stays clear of the drone window, inside the window`, async () => {
        await withHome(language, size, { set_profile_name: refusedSave }, async (page) => {
          await page.locator('button.pen').click();
          await page.locator('.editor input').fill('Wolf-2');
          await page.keyboard.press('Enter');
          await page.waitForSelector('[data-c="cs-detail"]', { timeout: 3000 }).catch(() => {});
          await frames(page);
          await page.screenshot({ path: `${SHOTS}callsign-${language}-${size.join('x')}.png` });
          const message = await box(page, '[data-c="cs-msg"]');
          const drone = await box(page, '[data-b="dwin"]');
          const droneShown = await page.locator('[data-b="dwin"]').evaluate((el) => getComputedStyle(el).visibility !== 'hidden');
          assert.ok(!droneShown || apart(message, drone), `${at}: the message ${round(message)} lies under the drone window ${round(drone)}`);
          assert.ok(inside(message, ...size), `${at}: the message ${round(message)} leaves the window`);
          // Nothing lies over the message: at each of its lines' ends the message itself is hit.
          const covered = await page.locator('[data-c="cs-msg"]').evaluate((el) => {
            const out = [];
            for (const line of el.querySelectorAll('p')) {
              const range = document.createRange();
              range.selectNodeContents(line);
              for (const r of range.getClientRects()) {
                for (const x of [r.left + 2, (r.left + r.right) / 2, r.right - 2]) {
                  const hit = document.elementFromPoint(x, (r.top + r.bottom) / 2);
                  if (!hit || !el.contains(hit)) out.push(`${Math.round(x)},${Math.round(r.top)}: ${hit?.tagName}.${hit?.className}`);
                }
              }
            }
            return out;
          });
          assert.deepEqual(covered, [], `${at}: the message is covered`);
          const { said, exact } = await sentenceAndDetail(page, '[data-c="cs-msg"] [data-c="said"]', '[data-c="cs-msg"] [data-c="detail"]');
          assert.equal(exact, DETAIL, at);
          assert.ok(!said.includes(DETAIL), `${at}: the sentence repeats the detail: ${said}`);
          assert.ok(said.includes(FOLDER), `${at}: the sentence names the folder: ${said}`);
        });
      });

      it(`${at}: a refused change of server keeps the status line above the footer`, async () => {
        await withHome(language, size, { select_server: refusedSave }, async (page) => {
          await page.locator('[data-c="change-server"]').click();
          await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'select_server'));
          await page.waitForSelector('[data-c="why-detail"]', { timeout: 3000 }).catch(() => {});
          await frames(page);
          await page.screenshot({ path: `${SHOTS}server-${language}-${size.join('x')}.png` });
          const why = await box(page, '[data-b="why"]');
          const foot = await box(page, '#foot');
          assert.ok(why.bottom <= foot.top, `${at}: the status line ${round(why)} runs into the footer ${round(foot)}`);
          assert.ok(inside(why, ...size), `${at}: the status line ${round(why)} leaves the window`);
          const { said, exact } = await sentenceAndDetail(page, '[data-c="why"]', '[data-c="why-detail"]');
          assert.equal(exact, DETAIL, at);
          assert.ok(!said.includes(DETAIL), `${at}: the sentence repeats the detail: ${said}`);
        });
      });
    }
  }
});

// What the home screen's status line says of a settings file waiting for a free kept name (the
// longest refusal) and of a server list the data folder cannot keep: all of it above the footer.
describe('long folder problems on the home screen', () => {
  const unread = { ok: false, error: { code: 'ACTION_FAILED', action: 'SAVE_SETTINGS', detail: 'settings.json.bad to settings.json.bad.9 are all taken', folder: FOLDER, folder_fault: 'UNREAD_NAMES_TAKEN' } };
  const unkept = {
    code: 'CATALOG_REJECTED',
    error: { code: 'STATE_UNAVAILABLE', detail: 'Read-only file system (os error 30)', folder: FOLDER, folder_fault: 'READ_ONLY' },
  };
  for (const language of LANGUAGES) {
    it(`${language} 1280×720: the unreadable settings file's advice and the unkept server list stay above the footer`, async () => {
      await withHome(language, [1280, 720], { select_server: unread }, async (page) => {
        await page.locator('[data-c="change-server"]').click();
        await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'select_server'));
        await frames(page);
        await page.screenshot({ path: `${SHOTS}unread-${language}.png` });
        const why = await box(page, '[data-b="why"]');
        const foot = await box(page, '#foot');
        assert.ok(why.bottom <= foot.top, `${language}: the status line ${round(why)} runs into the footer ${round(foot)}`);
        assert.ok((await page.locator('[data-c="why"]').textContent()).includes('settings.json.bad.9'), language);
        assert.equal(await page.locator('[data-c="why-detail"]').count(), 0, `${language}: the sentence already says what the core's text says`);
      });
      const { page, context } = await openPage(browser, server, {
        answers: { get_snapshot: { ok: true, value: homeSnapshot(language, { config_error: unkept, catalog_problem: unkept.error, readiness: readiness('', { code: 'CONFIG', error: unkept }, { state: 'CONFIG_ERROR', client_version: null }), servers: [] }) } },
      });
      try {
        await page.setViewportSize({ width: 1280, height: 720 });
        await page.evaluate(() => window.__seek(20));
        await frames(page);
        await page.screenshot({ path: `${SHOTS}catalog-${language}.png` });
        const why = await box(page, '[data-b="why"]');
        const foot = await box(page, '#foot');
        assert.ok(why.bottom <= foot.top, `${language}: the status line ${round(why)} runs into the footer ${round(foot)}`);
        assert.ok((await page.locator('[data-c="why"]').textContent()).includes(FOLDER), `${language}: the folder is named`);
        assert.equal(await page.locator('[data-c="why-detail"]').textContent(), 'Read-only file system (os error 30)', language);
      } finally {
        await context.close();
      }
    });
  }

  // A file written as a list is shown the form it must have; the example does not break.
  it('en 1280×720: the example of a server list file stays on one line', async () => {
    const error = { code: 'INVALID', file: 'servers.json', detail: 'invalid type: map, expected a string at line 1 column 2' };
    const { page, context } = await openPage(browser, server, {
      answers: { get_snapshot: { ok: true, value: homeSnapshot('en', { config_error: error, readiness: readiness('', { code: 'CONFIG', error }, { state: 'CONFIG_ERROR', client_version: null }), servers: [] }) } },
    });
    try {
      await page.setViewportSize({ width: 1280, height: 720 });
      await page.evaluate(() => window.__seek(20));
      await frames(page);
      await page.screenshot({ path: `${SHOTS}one-object-en.png` });
      const lines = await page.locator('[data-c="why"]').evaluate((el) => {
        const node = el.firstChild;
        const at = node.textContent.indexOf('{');
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, node.textContent.lastIndexOf('}') + 1);
        return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
      });
      assert.equal(lines, 1);
    } finally {
      await context.close();
    }
  });
});

// On the Settings page a refused callsign says why beside the field, the exact text under it.
describe('a refused callsign on the Settings page', () => {
  for (const language of LANGUAGES) {
    it(`${language} 1280×720: the sentence and the exact text stand apart, inside the window`, async () => {
      const { page, context } = await openPage(browser, server, {
        query: '?screen=settings',
        answers: { get_snapshot: { ok: true, value: homeSnapshot(language) }, set_profile_name: refusedSave },
      });
      try {
        await page.setViewportSize({ width: 1280, height: 720 });
        await page.click('[data-c="section-profile"]');
        await page.fill('[data-c="callsign-field"]', 'Wolf-2');
        await page.click('[data-c="apply"]');
        await page.waitForSelector('[data-c="callsign-error"]');
        await frames(page);
        await page.screenshot({ path: `${SHOTS}settings-${language}.png` });
        const { said, exact } = await sentenceAndDetail(page, '[data-c="callsign-error"]', '[data-c="callsign-detail"]');
        assert.equal(exact, DETAIL, language);
        assert.ok(!said.includes(DETAIL) && said.includes(FOLDER), `${language}: ${said}`);
        for (const selector of ['[data-c="callsign-error"]', '[data-c="callsign-detail"]']) {
          const at = await box(page, selector);
          assert.ok(inside(at, 1280, 720), `${language}: ${selector} ${round(at)} leaves the window`);
        }
      } finally {
        await context.close();
      }
    });
  }
});
