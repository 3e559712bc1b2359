// Added to the real page by the page test, before the page's own scripts: it waits for the stage,
// reads the title bar, changes the language through the page's own picker, then shows News and
// Mods with posts and mods of its own, then the Voice page and the Settings page's checks. Each
// result goes to the test through "test_report"; "test_pause" holds the page still while the test
// takes a screenshot of what the page has drawn.
//
// The test may set beforehand `window.__testHomeOnly` (stop after the home screenshot).
(async () => {
  const shell = window.__KELO_SHELL__;
  const report = (step, value) => shell.invoke('test_report', { step, value });
  const pause = (step, value) => shell.invoke('test_pause', { step, value });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const q = (selector) => document.querySelector(selector);
  const errors = [];
  window.addEventListener('error', (e) => errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason)));
  // The page as it now stands, on screen: its transitions run to their end, then a frame of the
  // stage drawn after them has reached the window (the window paints before the test looks).
  // A transition may begin with a placeholder of no length and create its real animation only
  // when a frame has ended that one, so one look at the running animations is not enough: the
  // page is still once a whole frame has passed after the last of them without a new one.
  async function settled(ms = 30000) {
    const end = Date.now() + ms;
    const seen = new Set();
    const fresh = () => {
      const ending = document.getAnimations()
        .filter((a) => !seen.has(a) && Number.isFinite(a.effect?.getComputedTiming().endTime));
      ending.forEach((a) => seen.add(a));
      return ending;
    };
    for (let ending = fresh(); ; ending = fresh()) {
      const left = end - Date.now();
      if (left <= 0) throw new Error('timed out waiting for the transitions to end');
      await Promise.race([Promise.all(ending.map((a) => a.finished.catch(() => null))), sleep(left)]);
      await new Promise((resolve) => requestAnimationFrame(resolve));
      if (ending.length === 0) break;
    }
    await window.__shown();
  }
  // A screen's screenshot, with what the page held as it was taken: the screens in the page, each
  // with its animations (its transition's animation is taken away at the transition's end).
  async function shot(name) {
    const screens = [...document.querySelectorAll('main[data-c^="screen-"]')].map((el) => ({
      screen: el.dataset.c, animations: el.getAnimations().length, opacity: getComputedStyle(el).opacity,
    }));
    await report(`screens-${name}`, screens);
    await pause('shot', name);
  }
  async function until(test, what, ms = 30000) {
    const end = Date.now() + ms;
    while (!test()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }
  const bar = () => ({
    lang: document.documentElement.lang,
    code: q('#lang [data-c="lang"]')?.textContent.trim() ?? null,
    minimize: q('#minimize')?.title ?? null,
    close: q('#close')?.title ?? null,
    settings: q('#gear')?.title ?? null,
    nav: [...document.querySelectorAll('[data-nav]')].map((b) => b.textContent.trim()),
  });

  try {
    await until(() => window.__ready === true && document.documentElement.classList.contains('started'), 'the stage', 60000);
    await window.__seek(20);
    // The root's tier is the one drawn: a shader that does not build there switches to the soft tier.
    await report('start', { ...bar(), tier: document.documentElement.dataset.tier ?? null, renderer: window.__meta?.renderer ?? null,
                            shellRenderer: shell.renderer ?? null });
    await settled();
    await pause('shot', window.__testHomeOnly ? 'home-gpu' : 'home');
    if (window.__testHomeOnly) {
      await report('done', { errors });
      return;
    }

    q('#lang').click();
    await until(() => q('#lang-opt-pl'), 'the language list');
    q('#lang-opt-pl').click();
    await until(() => document.documentElement.lang === 'pl', 'the page in Polish');
    // The page speaks Polish at once; the launcher stores it when the command has run.
    let after = await shell.invoke('get_snapshot', {});
    for (let i = 0; i < 100 && after.ok && after.value.settings.language !== 'pl'; i++) {
      await sleep(100);
      after = await shell.invoke('get_snapshot', {});
    }
    await report('language', { ...bar(), stored: after.ok ? after.value.settings.language : after.error });

    // Posts and mods of our own, on a snapshot no later one from the launcher can replace.
    const text = (title) => ({ title, summary: `${title}: what changed on the server this week.`, fallback: false });
    const post = (id, source, title, unread) => ({
      id, source, date: 1760000000, en: text(title), ru: text(title), uk: text(title), pl: text(title),
      cs: text(title), de: text(title), cover: null, unread,
    });
    const loaded = { loaded: true, outdated: false, problem: null };
    const mod = (id, name, state) => ({ id, name, state, local: '1.0', server: '1.1', workshop: null });
    const fed = {
      ...after.value,
      seq: 2 ** 40,
      settings: { ...after.value.settings, server_id: 'alpha' },
      servers: [{ id: 'alpha', name: 'Alpha', address: '127.0.0.1:2302', live: null, checked: false, has_passport: true }],
      readiness: {
        server_id: 'alpha', state: 'MODS_NOT_READY', notice: { code: 'MODS_MISSING' },
        mods: [mod('111', 'Trader', 'READY'), mod('222', 'Vehicles', 'MISSING'), mod('333', 'Maps', 'OUTDATED')],
        server: null, mods_incomplete: false, client_version: '1.28', version_unchecked: false,
        steam_login_unchecked: false, passport: { kind: 'ACCEPTED', revision: 1, build: 'b', outdated: false },
      },
      mods_job: { supported: true, running: false, items: [], problem: null, steam_starting: false },
      news: {
        posts: [post('a', 'SITE', 'Wipe on Friday', true), post('b', 'SITE', 'New trader', false),
                post('c', 'STEAM', 'DayZ update 1.28', false), post('d', 'SITE', 'Event weekend', true)],
        site: loaded, steam: loaded, loading: false,
      },
    };
    window.__KELO_EMIT__('snapshot', fed);

    q('[data-nav="news"]').click();
    await until(() => document.querySelectorAll('[data-c="news"] [data-c="card"]').length === 4, 'the news cards');
    await settled();
    await shot('news');

    q('[data-nav="mods"]').click();
    await until(() => document.querySelectorAll('[data-c="mods-page"] [data-c="tile"]').length === 3, 'the mod tiles');
    await settled();
    await shot('mods');

    q('[data-nav="voice"]').click();
    await until(() => q('[data-c="voice-page"] [data-c="devices"]'), 'the voice page');
    await settled();
    await shot('voice');

    q('#gear').click();
    await until(() => q('[data-c="settings-page"] [data-c="panel"]'), 'the settings page');
    q('[data-c="section-game"]').click();
    await until(() => document.querySelectorAll('[data-c="check"]').length > 0, 'the check rows');
    await settled();
    await shot('settings');

    await report('done', { errors });
  } catch (e) {
    await report('failed', { error: `${e}\n${e?.stack ?? ''}`, errors });
  }
})();
