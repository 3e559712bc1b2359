// The Mods page in Chromium with the fake shell: the set card's figures, the
// tiles, and each detail action calling its command and showing its refusal.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { openPage, readiness, snapshot, useBrowser } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../test-results/', import.meta.url));
mkdirSync(SHOTS, { recursive: true });

let browser;
let server;
useBrowser((b, s) => {
  browser = b;
  server = s;
});

const mod = (id, state, over = {}) => ({ id, name: `Mod ${id}`, state, local: '1.0', server: '1.1', workshop: null, ...over });
const passport = { kind: 'ACCEPTED', revision: 1, build: 'b', outdated: false };
const modsSnapshot = (mods, over = {}) =>
  snapshot(1, {
    readiness: readiness('alpha', { code: 'MODS_MISSING' }, { mods, passport }),
    mods_job: { supported: true, running: false, items: [], problem: null, steam_starting: false },
    ...over,
  });

async function withMods(snap, fn, answers = {}) {
  const { page, context, errors } = await openPage(browser, server, {
    query: '?screen=mods',
    answers: { get_snapshot: { ok: true, value: snap }, ...answers },
  });
  try {
    await page.waitForSelector('[data-c="mods-page"]');
    await fn(page);
    assert.deepEqual(errors.filter((e) => !e.includes('favicon') && !e.includes('404')), []);
  } finally {
    await context.close();
  }
}

const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).map((c) => c.args), name);
const txt = async (page, sel) => (await page.textContent(sel)).replace(/\s+/g, ' ').trim();

describe('mods page', () => {
  it('one missing mod of three: install figure, tile words and the install action', async () => {
    await withMods(modsSnapshot([mod('111', 'READY'), mod('222', 'MISSING'), mod('333', 'READY')]), async (page) => {
      assert.equal(await txt(page, '[data-c="count"]'), 'Alpha · 3 mods');
      assert.deepEqual(await page.locator('[data-c="figure"] > *').allTextContents(), ['1\u00a0mod', 'to install']);
      assert.equal(await page.getAttribute('[data-c="set"]', 'data-tone'), 'wait');
      assert.deepEqual(await page.locator('[data-c="tile"] [data-c="word"]').allTextContents(), ['ready', 'not downloaded', 'ready']);
      assert.match(await txt(page, '[data-c="tile"][data-id="111"]'), /Server mod · 1st/);
      await page.screenshot({ path: `${SHOTS}mods-set.png` });
      await page.click('[data-c="set"] [data-c="download"]');
      assert.deepEqual(await calls(page, 'download_mods'), [{}]);
    });
  });

  it('shows its lines whole in the page language', async () => {
    const snap = modsSnapshot([mod('111', 'READY'), mod('222', 'MISSING'), mod('333', 'READY')], { settings: { language: 'ru' } });
    await withMods(snap, async (page) => {
      await page.waitForFunction(() => document.documentElement.lang === 'ru');
      assert.equal(await txt(page, '[data-c="count"]'), 'Alpha · 3 мода');
      assert.equal(await txt(page, '[data-c="set"] > .lbl'), 'Набор · Alpha · 3 мода');
      assert.equal(await page.getAttribute('[data-c="set-bar"]', 'aria-label'), 'Набор · Alpha · 3\u00a0мода');
      assert.deepEqual(await page.locator('[data-c="tile"][data-id="222"] .lbl').allTextContents(), ['Мод сервера · 2-й', 'Мастерская · 222']);
      await page.click('[data-c="tile"][data-id="222"]');
      assert.match(await txt(page, '[data-c="detail"]'), /^2-й в порядке загрузки · обязательный/);
    });
  });

  it('a running job: share, two layers with the legend, and tile progress', async () => {
    const MB = 1000 * 1000;
    const snap = modsSnapshot([mod('1', 'DOWNLOADING'), mod('2', 'MISSING'), mod('3', 'READY')], {
      mods_job: {
        supported: true,
        running: true,
        problem: null,
        steam_starting: false,
        items: [
          { id: '1', phase: 'DOWNLOADING', downloaded: 50 * MB, total: 100 * MB },
          { id: '2', phase: 'INSTALLING', downloaded: 150 * MB, total: 300 * MB },
        ],
      },
    });
    await withMods(snap, async (page) => {
      assert.deepEqual(await page.locator('[data-c="figure"] > *').allTextContents(), ['50%', 'downloaded']);
      assert.equal(await page.getAttribute('[data-c="set-bar"]', 'data-layers'), '2');
      assert.equal(await page.locator('[data-c="legend"]').count(), 1);
      assert.deepEqual(await page.locator('[data-c="tile"] [data-c="word"]').allTextContents(), ['downloading · 50%', 'installing', 'ready']);
      assert.equal(await page.getAttribute('[data-c="set"]', 'data-tone'), 'busy');
      assert.notEqual(await txt(page, '[data-c="line"]'), '1 of 3 ready');
    });
  });

  it('each detail action calls its command and shows its refusal; Escape and the tile toggle the panel', async () => {
    const refusal = { ok: false, error: { code: 'BAD_WORKSHOP_ID' } };
    const snap = modsSnapshot([mod('111', 'UPDATE_PENDING'), mod('222', 'READY')], {
      mod_check: { id: '111', phase: 'DONE', faults: [{ kind: 'NO_ADDONS' }] },
    });
    const table = [
      ['act-download', 'download_mods', {}],
      ['act-workshop', 'open_workshop', { modId: '111' }],
      ['act-restart', 'restart_steam', {}],
      ['act-redownload', 'redownload_mod', { modId: '111' }],
      ['act-verify', 'check_mod_files', { modId: '111' }],
    ];
    const answers = Object.fromEntries(table.map(([, name]) => [name, refusal]));
    await withMods(
      snap,
      async (page) => {
        await page.click('[data-c="tile"][data-id="111"]');
        assert.equal(await page.getAttribute('[data-c="tile"][data-id="111"]', 'aria-pressed'), 'true');
        assert.match(await txt(page, '[data-c="detail"]'), /1st in load order · required/);
        assert.equal(await txt(page, '[data-c="check-faults"]'), "The mod's folder holds none of its files");
        for (const [button, name, args] of table) {
          await page.click(`[data-c="${button}"]`);
          assert.deepEqual((await calls(page, name)).at(-1), args, name);
          assert.equal(await txt(page, '[data-c="detail-error"]'), 'Invalid Workshop ID', name);
          assert.equal(await page.locator('[data-c="page-error"]').count(), 0, 'the error shows in the panel only');
        }
        await page.screenshot({ path: `${SHOTS}mods-detail.png` });
        await page.keyboard.press('Escape');
        assert.equal(await page.locator('[data-c="detail"]').count(), 0);
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-id')), '111');
        // With no mod chosen the last refusal moves to the set card.
        assert.equal(await txt(page, '[data-c="page-error"]'), 'Invalid Workshop ID');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[data-c="mods-page"]'));
      },
      answers,
    );
  });

  it('a check of another mod disables verifying on every mod', async () => {
    const snap = modsSnapshot([mod('111', 'READY'), mod('222', 'READY')], { mod_check: { id: '222', phase: 'CHECKING', faults: [] } });
    await withMods(snap, async (page) => {
      for (const id of ['111', '222']) {
        await page.click(`[data-c="tile"][data-id="${id}"]`);
        assert.equal(await page.isDisabled('[data-c="act-verify"]'), true, id);
      }
      assert.equal(await txt(page, '[data-c="act-verify"]'), 'Checking files…');
    });
  });
});
