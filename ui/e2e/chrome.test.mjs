import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, readiness, snapshot, useBrowser } from './harness.mjs';

let browser;
let server;
useBrowser((b, s) => {
  browser = b;
  server = s;
});

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const OTHER_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)';

async function withPage(setup, body) {
  const opened = await openPage(browser, server, setup);
  try {
    await body(opened.page, opened);
  } finally {
    await opened.context.close();
  }
}

const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).map((c) => c.args), name);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? null);
const activeOption = (page) => page.evaluate(() => document.querySelector('#lang-list li.active')?.dataset.lang ?? null);
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

describe('language picker', () => {
  it('moves with the arrow, Home and End keys and chooses with Enter', async () => {
    await withPage({ languages: ['de-DE'] }, async (page) => {
      await page.locator('#lang').click();
      assert.equal(await focusedId(page), 'lang-list');
      assert.equal(await activeOption(page), 'de', 'the current language is the active item');
      assert.deepEqual(
        await page.locator('#lang-list li').evaluateAll((els) => els.map((e) => e.textContent)),
        ['EN', 'RU', 'PL', 'CS', 'DE', 'UK'],
      );
      const steps = [
        ['ArrowDown', 'uk'],
        ['ArrowDown', 'uk'],
        ['Home', 'en'],
        ['ArrowUp', 'en'],
        ['ArrowDown', 'ru'],
        ['End', 'uk'],
        ['ArrowUp', 'de'],
        ['ArrowUp', 'cs'],
      ];
      for (const [key, expected] of steps) {
        await page.keyboard.press(key);
        assert.equal(await activeOption(page), expected, `after ${key}`);
      }
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'cs', 'the page switches at once');
      assert.equal(await page.locator('#lang-list').count(), 0);
      assert.equal(await focusedId(page), 'lang');
      assert.deepEqual(await calls(page, 'set_language'), [{ language: 'cs' }]);
    });
  });

  it('closes on Escape with the focus back on the button, and on Tab letting the focus move on', async () => {
    await withPage({}, async (page) => {
      await page.locator('#lang').click();
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#lang-list').count(), 0);
      assert.equal(await focusedId(page), 'lang');
      await page.locator('#lang').click();
      await page.keyboard.press('Tab');
      assert.equal(await page.locator('#lang-list').count(), 0);
      assert.deepEqual(await calls(page, 'set_language'), []);
    });
  });

  it('chooses with Space and by click, sending the language even when it is already current', async () => {
    await withPage({ languages: ['en-GB'] }, async (page) => {
      await page.locator('#lang').click();
      await page.keyboard.press(' ');
      await page.locator('#lang').click();
      await page.locator('#lang-list li[data-lang="pl"]').click();
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'pl');
      assert.deepEqual(await calls(page, 'set_language'), [{ language: 'en' }, { language: 'pl' }]);
    });
  });

  it('turns the open page into the picked language before the core confirms it', async () => {
    const pages = [
      { screen: 'news', sel: '[data-c="screen-title"]', de: 'Neuigkeiten' },
      { screen: 'mods', sel: '[data-c="empty"]', de: 'Der Server hat seine Mod-Liste noch nicht gesendet.' },
      { screen: 'settings', sel: '[data-c="screen-title"]', de: 'Einstellungen' },
    ];
    for (const { screen, sel, de } of pages) {
      await withPage({ languages: ['en-GB'], query: `?screen=${screen}`, answers: { get_snapshot: { ok: true, value: snapshot(1) } } }, async (page) => {
        await page.waitForSelector(sel);
        const english = await page.locator(sel).first().textContent();
        await page.locator('#lang').click();
        await page.locator('#lang-list li[data-lang="de"]').click();
        await page.waitForFunction(() => document.documentElement.lang === 'de');
        await frames(page);
        assert.equal((await page.locator(sel).first().textContent()).trim(), de, `${screen} (was ${english})`);
      });
    }
  });

  it('goes back to the store\'s language when the change is refused', async () => {
    const setup = {
      languages: ['en-GB'],
      answers: {
        get_snapshot: { ok: true, value: snapshot(1, { settings: { language: 'ru' } }) },
        set_language: { ok: false, error: { code: 'ACTION_FAILED', action: 'SAVE_SETTINGS', detail: 'disk full' } },
      },
    };
    await withPage(setup, async (page) => {
      await page.waitForFunction(() => document.documentElement.lang === 'ru');
      await page.locator('#lang').click();
      await page.locator('#lang-list li[data-lang="de"]').click();
      await page.waitForFunction(() => document.documentElement.lang === 'ru');
      assert.equal(await page.locator('[data-c="why"]').textContent(), 'Не удалось сохранить настройки. Подробности в\u00a0журнале');
    });
  });

  it('is open from the start when the address asks for it', async () => {
    await withPage({ query: '?langlist=1' }, async (page) => {
      assert.equal(await page.locator('#lang-list').count(), 1);
    });
  });
});

describe('screens and Escape', () => {
  it('opens a screen with its title focused and comes back home with the focus where it was', async () => {
    await withPage({}, async (page) => {
      await page.locator('[data-nav="news"]').click();
      await page.waitForFunction(() => document.documentElement.dataset.screen === 'news');
      assert.equal(await focusedId(page), 'screen-title');
      assert.equal(await page.locator('[data-nav="news"]').getAttribute('aria-current'), 'page');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.documentElement.classList.contains('on-screen'));
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.nav), 'news');
    });
  });

  it('keeps the entering screen\'s own Escape step after a direct move from another screen', async () => {
    const t = { title: 'Wipe', summary: 'Friday', fallback: false };
    const post = { id: 'p1', source: 'SITE', date: 1760000000, en: t, ru: t, uk: t, pl: t, cs: t, de: t, cover: null, unread: false };
    const loaded = { loaded: true, outdated: false, problem: null };
    const snap = snapshot(1, {
      news: { posts: [post], site: loaded, steam: loaded, loading: false },
      readiness: readiness('alpha', { code: 'MODS_MISSING' }, {
        mods: [{ id: '111', name: 'Mod 111', state: 'MISSING', local: null, server: '1', workshop: null }],
      }),
    });
    // The leaving screen fades out for 120 ms after the entering one has set up.
    const settle = (page) => page.waitForTimeout(400);
    const moves = [
      {
        from: 'news',
        to: 'mods',
        open: (page) => page.click('[data-c="tile"][data-id="111"]'),
        isOpen: (page) => page.locator('[data-c="detail"]').count(),
      },
      {
        from: 'mods',
        to: 'news',
        open: (page) => page.click('[data-c="card"][data-id="p1"]'),
        isOpen: (page) => page.locator('[data-c="post"]').count(),
      },
    ];
    for (const move of moves) {
      await withPage({ query: `?screen=${move.from}`, answers: { get_snapshot: { ok: true, value: snap } } }, async (page) => {
        await page.waitForSelector(`[data-c="screen-${move.from}"]`);
        await page.locator(`[data-nav="${move.to}"]`).click();
        await settle(page);
        await move.open(page);
        assert.equal(await move.isOpen(page), 1, `${move.to}: opened`);
        await page.keyboard.press('Escape');
        await frames(page);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.screen), move.to, `${move.from} → ${move.to}: still open`);
        assert.equal(await move.isOpen(page), 0, `${move.from} → ${move.to}: the inner view closed`);
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.documentElement.classList.contains('on-screen'));
      });
    }
  });

  it('does nothing when the screen asked for is already open', async () => {
    await withPage({}, async (page) => {
      await page.locator('[data-nav="mods"]').click();
      await page.waitForFunction(() => document.activeElement?.id === 'screen-title');
      await page.evaluate(() => document.querySelector('[data-nav="home"]').focus());
      await page.evaluate(() => document.querySelector('[data-nav="mods"]').click());
      await frames(page);
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.nav), 'home');
    });
  });

  it('leaves Escape to a field the player is typing in, and does nothing on home', async () => {
    await withPage({}, async (page) => {
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.screen ?? 'home'), 'home');
      await page.locator('#gear').click();
      await page.waitForFunction(() => document.documentElement.dataset.screen === 'settings');
      for (const markup of ['<input class="field" id="typing">', '<div class="form"><button id="typing">x</button></div>']) {
        await page.evaluate((html) => {
          document.querySelector('main.scr').insertAdjacentHTML('beforeend', html);
          document.getElementById('typing').focus();
        }, markup);
        await page.keyboard.press('Escape');
        await frames(page);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.screen), 'settings', markup);
        await page.evaluate(() => document.getElementById('typing').closest('.form, input').remove());
      }
      await page.locator('#screen-title').focus();
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.documentElement.dataset.screen);
    });
  });

  it('toggles the settings page with the gear and opens it for support with help', async () => {
    await withPage({}, async (page) => {
      await page.locator('#gear').click();
      await page.waitForFunction(() => document.documentElement.dataset.screen === 'settings');
      assert.equal(await page.locator('#gear').getAttribute('aria-pressed'), 'true');
      await page.locator('#gear').click();
      await page.waitForFunction(() => !document.documentElement.dataset.screen);
      await page.locator('#help').click();
      await page.waitForFunction(() => document.documentElement.dataset.screen === 'settings');
    });
  });

  it('starts on the screen the address names, home for any other name', async () => {
    await withPage({ query: '?screen=mods&state=bogus' }, async (page) => {
      assert.equal(await page.evaluate(() => document.documentElement.dataset.screen), 'mods');
      const m = await page.evaluate(() => window.__measure());
      assert.equal(m.state, 'ready');
      assert.equal(m.case, 'fast');
    });
    await withPage({ query: '?screen=mods&state=unknown' }, async (page) => {
      const m = await page.evaluate(() => window.__measure());
      assert.deepEqual([m.state, m.case], ['booting', 'none']);
    });
    await withPage({ query: '?screen=lobby' }, async (page) => {
      assert.equal(await page.evaluate(() => document.documentElement.dataset.screen ?? 'home'), 'home');
    });
  });
});

describe('server line', () => {
  const servers = ['a', 'b', 'c'].map((id) => ({ id, name: id.toUpperCase(), address: '127.0.0.1:1', live: null, checked: false, has_passport: false }));

  it('selects the next server, wrapping to the first, and offers nothing with a single one', async () => {
    for (const [list, chosen, expected] of [
      [servers, 'c', [{ id: 'a' }]],
      [servers, 'a', [{ id: 'b' }]],
      [servers, 'gone', [{ id: 'a' }]],
      [servers.slice(0, 1), 'a', []],
    ]) {
      const s = snapshot(1, { servers: list, settings: { server_id: chosen } });
      await withPage({ answers: { get_snapshot: { ok: true, value: s } } }, async (page) => {
        await page.waitForFunction(() => document.querySelector('[data-c="online"]'));
        await frames(page);
        if (list.length < 2) {
          assert.equal(await page.locator('[data-c="change-server"]').count(), 0);
          assert.deepEqual(await calls(page, 'select_server'), []);
          return;
        }
        await page.locator('[data-c="change-server"]').click();
        await frames(page);
        assert.deepEqual(await calls(page, 'select_server'), expected, `${list.length} servers, ${chosen} chosen`);
      });
    }
  });
});

describe('window frame', () => {
  it('has eight resize handles on Linux that start a resize drag, hidden while maximized', async () => {
    await withPage({ userAgent: LINUX_UA }, async (page) => {
      const dirs = await page.locator('.rh').evaluateAll((els) => els.map((e) => e.dataset.dir));
      assert.deepEqual(dirs, ['North', 'South', 'West', 'East', 'NorthWest', 'NorthEast', 'SouthWest', 'SouthEast']);
      await page.mouse.move(1595, 450);
      await page.mouse.down();
      await page.mouse.up();
      await page.mouse.move(1598, 898);
      await page.mouse.down({ button: 'right' });
      await page.mouse.up({ button: 'right' });
      await page.mouse.down();
      await page.mouse.up();
      const ops = await page.evaluate(() => window.__fake.windowCalls.filter((c) => c.op === 'start_resize_dragging'));
      assert.deepEqual(ops.map((c) => c.args.direction), ['East', 'SouthEast']);

      await page.evaluate(() => window.__fake.emit('window-state', { maximized: true, fullscreen: false }));
      await page.waitForFunction(() => document.documentElement.classList.contains('win-max'));
      assert.equal(await page.locator('.rh-e').isVisible(), false);
      assert.equal(await page.locator('#maximize').getAttribute('title'), 'Restore down');
    });
    await withPage({ userAgent: OTHER_UA }, async (page) => {
      assert.equal(await page.locator('.rh').count(), 0);
    });
  });

  it('switches fullscreen once per F11 press, not on key repeat', async () => {
    await withPage({}, async (page) => {
      await page.keyboard.down('F11');
      await page.evaluate(() =>
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F11', repeat: true, bubbles: true })),
      );
      await page.keyboard.up('F11');
      await page.waitForFunction(() => window.__fake.windowCalls.filter((c) => c.op === 'is_fullscreen').length >= 3);
      const ops = await page.evaluate(() => window.__fake.windowCalls.filter((c) => c.op === 'set_fullscreen'));
      assert.deepEqual(ops.map((c) => c.args), [{ on: true }]);
      await page.waitForFunction(() => document.querySelector('#maximize').title === 'Exit full screen (F11)');
      await page.locator('#maximize').click();
      await page.waitForFunction(() => document.querySelector('#maximize').title === 'Maximize');
      const after = await page.evaluate(() => window.__fake.windowCalls.filter((c) => c.op === 'set_fullscreen'));
      assert.deepEqual(after.map((c) => c.args), [{ on: true }, { on: false }], 'the button leaves fullscreen first');
    });
  });

  it('drives the window from its buttons and the community from its own', async () => {
    await withPage({}, async (page) => {
      await page.locator('#minimize').click();
      await page.locator('#maximize').click();
      await page.locator('#close').click();
      await page.locator('#discord').click();
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === 'open_community'));
      const ops = await page.evaluate(() => window.__fake.windowCalls.map((c) => c.op).filter((op) => !op.startsWith('is_')));
      assert.deepEqual(ops, ['minimize', 'toggle_maximize', 'close']);
      assert.deepEqual(await calls(page, 'open_community'), [{ place: 'INVITE' }]);
      assert.equal(await page.locator('#bell').isDisabled(), true);
    });
  });

  it('shows no error when the page runs without the shell and its buttons are pressed', async () => {
    await withPage({ noShell: true }, async (page, { errors }) => {
      await page.locator('#minimize').click();
      await page.locator('#maximize').click();
      await page.keyboard.press('F11');
      await frames(page);
      assert.deepEqual(errors.filter((e) => !e.includes('not available')), []);
    });
  });
});
