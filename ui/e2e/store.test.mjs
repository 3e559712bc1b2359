import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, readiness, snapshot, useBrowser } from './harness.mjs';

let browser;
let server;
useBrowser((b, s) => {
  browser = b;
  server = s;
});

const why = (page) => page.locator('[data-c="why"]').textContent();
// A ready server says nothing in the why line; the mode and the rows tell what was taken.
const mode = (page) => page.evaluate(() => document.documentElement.dataset.mode);
const whyCount = (page) => page.locator('[data-c="why"]').count();
const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n), name);

describe('snapshot intake', () => {
  it('subscribes before asking, and keeps the newest snapshot whatever order they arrive in', async () => {
    const { page, context } = await openPage(browser, server, { answers: { get_snapshot: 'hold' } });
    try {
      await page.waitForFunction(() => window.__fake.held.get('get_snapshot')?.length === 1);
      const [ask] = await calls(page, 'get_snapshot');
      assert.ok(ask.listening.includes('snapshot'), 'get_snapshot is asked only once the subscription stands');

      const ready = snapshot(5, { readiness: readiness('alpha', { code: 'READY' }) });
      await page.evaluate((m) => window.__fake.emit('snapshot', m), ready);
      await page.waitForFunction(() => document.documentElement.dataset.mode === 'ready');

      // The answer to get_snapshot comes late and is older: dropped.
      const stale = snapshot(4, { readiness: readiness('alpha', { code: 'STEAM_NOT_RUNNING' }) });
      await page.evaluate((m) => window.__fake.release('get_snapshot', { ok: true, value: m }), stale);
      // An event with the same seq but other content: dropped as well.
      const replay = snapshot(5, { readiness: readiness('alpha', { code: 'STEAM_NOT_FOUND' }) });
      await page.evaluate((m) => window.__fake.emit('snapshot', m), replay);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await mode(page), 'ready');
      assert.equal(await whyCount(page), 0);

      const newer = snapshot(6, { readiness: readiness('alpha', { code: 'STEAM_NOT_RUNNING' }) });
      await page.evaluate((m) => window.__fake.emit('snapshot', m), newer);
      await page.waitForFunction(() => document.querySelector('[data-c="why"]')?.textContent === 'Steam is not running');
    } finally {
      await context.close();
    }
  });

  it('takes the first snapshot whatever its seq, 0 included', async () => {
    const first = snapshot(0, { readiness: readiness('alpha', { code: 'DAYZ_NOT_FOUND' }) });
    const { page, context } = await openPage(browser, server, { answers: { get_snapshot: { ok: true, value: first } } });
    try {
      await page.waitForFunction(
        () => document.querySelector('[data-c="why"]')?.textContent === 'DayZ is not installed in any Steam library',
      );
    } finally {
      await context.close();
    }
  });

  it('does not show the readiness of the server it has just left', async () => {
    const s = snapshot(1, { settings: { server_id: 'beta' }, readiness: readiness('alpha', { code: 'STEAM_NOT_RUNNING' }) });
    const { page, context } = await openPage(browser, server, { answers: { get_snapshot: { ok: true, value: s } } });
    try {
      await page.waitForFunction(() => document.querySelector('[data-c="server-name"]')?.textContent === 'Beta');
      assert.equal(await page.locator('[data-c="dayz"]').textContent(), 'checking…', 'the default readiness, not Alpha\'s');
      assert.equal(await whyCount(page), 0);
    } finally {
      await context.close();
    }
  });
});

describe('outside texts', () => {
  it('renders a server name as text, never as markup', async () => {
    const name = '<img src=x onerror="window.__owned=1"><b>Alpha</b>';
    const s = snapshot(1, { readiness: readiness('alpha', { code: 'READY' }) });
    s.servers[0].name = name;
    const { page, context } = await openPage(browser, server, { answers: { get_snapshot: { ok: true, value: s } } });
    try {
      await page.waitForFunction((n) => document.querySelector('[data-c="server-name"]')?.textContent === n, name);
      assert.equal(await mode(page), 'ready');
      assert.equal(await page.locator('.stage img, .stage b').count(), 0);
      assert.equal(await page.evaluate(() => window.__owned), undefined);
    } finally {
      await context.close();
    }
  });
});

describe('language', () => {
  it('starts in the browser language and follows the language the player chose', async () => {
    const { page, context } = await openPage(browser, server, {
      languages: ['pt-BR', 'be-BY', 'pl'],
      answers: { get_snapshot: 'hold' },
    });
    try {
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
      assert.equal(await page.locator('#lang .code').textContent(), 'RU');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'set_tray_language'));
      assert.deepEqual((await calls(page, 'set_tray_language')).map((c) => c.args), [{ language: 'ru' }]);

      await page.evaluate((m) => window.__fake.release('get_snapshot', { ok: true, value: m }), snapshot(1, { settings: { language: 'de' } }));
      await page.waitForFunction(() => document.documentElement.lang === 'de');
      assert.equal(await page.locator('#lang .code').textContent(), 'DE');
      assert.equal(await page.locator('[data-nav="news"]').textContent(), 'Neuigkeiten');
      assert.equal(await page.evaluate(() => localStorage.getItem('launcher.lang')), 'de');
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === 'set_tray_language').length === 2);
      assert.deepEqual((await calls(page, 'set_tray_language')).map((c) => c.args.language), ['ru', 'de']);
    } finally {
      await context.close();
    }
  });

  it('falls back to English for a browser that speaks none of the six', async () => {
    const { page, context } = await openPage(browser, server, { languages: ['fr-FR', 'es'] });
    try {
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      assert.equal(await page.locator('#foot-l').textContent(), 'Unofficial. Not affiliated with Bohemia Interactive.');
    } finally {
      await context.close();
    }
  });
});

describe('error texts', () => {
  const base = snapshot(1, { readiness: readiness('alpha', { code: 'READY' }) });

  async function failChangeServer(error, languages) {
    const opened = await openPage(browser, server, {
      languages,
      answers: { get_snapshot: { ok: true, value: base }, select_server: { ok: false, error } },
    });
    await opened.page.waitForFunction(() => document.documentElement.dataset.mode === 'ready');
    await opened.page.locator('[data-c="change-server"]').click();
    return opened;
  }

  const cases = [
    [{ code: 'ACTION_FAILED', action: 'OPEN_LOG', detail: 'timed out' }, 'Could not open the log. Details are in the log', false],
    ['something broke', 'The launcher could not do that. Try again', true],
    [{ message: 'no code here' }, 'The launcher could not do that. Try again', true],
    [{ code: 'BAD_PROFILE_NAME', error: 'EMPTY' }, 'The callsign is empty', false],
  ];
  for (const [error, text, logged] of cases) {
    it(`renders ${JSON.stringify(error)} as "${text}"`, async () => {
      const { page, context, errors } = await failChangeServer(error, ['en-GB']);
      try {
        await page.waitForFunction((t) => document.querySelector('[data-c="why"]')?.textContent === t, text);
        assert.equal(errors.length > 0, logged, 'only a rejection without a code goes to the console');
        assert.deepEqual((await calls(page, 'select_server')).map((c) => c.args), [{ id: 'beta' }]);
      } finally {
        await context.close();
      }
    });
  }

  it('renders the shown error again when the language changes', async () => {
    const { page, context } = await failChangeServer({ code: 'ACTION_FAILED', action: 'OPEN_LOG', detail: 'x' }, ['en-GB']);
    try {
      await page.waitForFunction(() => document.querySelector('[data-c="why"]')?.textContent.startsWith('Could not'));
      await page.evaluate((m) => window.__fake.emit('snapshot', m), snapshot(2, { settings: { language: 'ru' }, readiness: base.readiness }));
      await page.waitForFunction(
        () => document.querySelector('[data-c="why"]')?.textContent === 'Не удалось открыть журнал. Подробности в\u00a0журнале',
      );
    } finally {
      await context.close();
    }
  });

  it('shows the generic failure without the shell and when the subscription is refused', async () => {
    for (const setup of [{ noShell: true }, { listenFails: true }]) {
      const { page, context } = await openPage(browser, server, setup);
      try {
        await page.waitForFunction(
          () => document.querySelector('[data-c="why"]')?.textContent === 'The launcher could not do that. Try again',
        );
        assert.deepEqual(await calls(page, 'get_snapshot'), [], 'nothing is asked without a subscription');
      } finally {
        await context.close();
      }
    }
  });
});
