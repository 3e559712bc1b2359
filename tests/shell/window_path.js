// Added to the real page by the window path test, before the page's own scripts: it plays the
// main path as a player does (the home screen, Play, or Enter) and holds the page still at each
// step ("test_pause") while the test looks at the window and at what reached Steam. Every
// snapshot event the page gets is recorded beside the page's own listener, as {seq, state}.
// The test's game server answers only once the page has had its first look (the first step), so
// that the launcher gets ready while the page listens and READY has to come as an event.
//
// The test sets beforehand `window.__testIntro`: true runs the entry intro as on a first start;
// otherwise the player has switched it off.
if (!window.__testIntro) localStorage.setItem('launcher.entry', 'off');
(async () => {
  const shell = window.__KELO_SHELL__;
  const report = (step, value) => shell.invoke('test_report', { step, value });
  const pause = (step, value) => shell.invoke('test_pause', { step, value });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const q = (selector) => document.querySelector(selector);
  const text = (selector) => q(selector)?.textContent.trim() ?? null;
  const errors = [];
  window.addEventListener('error', (e) => errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason)));
  const events = [];
  shell.listen('snapshot', { kind: 'Any' }, ({ payload }) =>
    events.push({ seq: payload?.seq ?? null, state: payload?.readiness?.state ?? null }));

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
  async function until(test, what, ms) {
    const end = Date.now() + ms;
    while (!test()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }
  const play = () => q('[data-c="play"]');
  // The Play button as the player finds it ready: lit, enabled and offering Enter.
  const playReady = () =>
    play()?.classList.contains('on') === true && play().getAttribute('aria-disabled') === 'false' && q('[data-c="enter"]') !== null;
  const launching = () => play()?.classList.contains('launched') === true;
  const introRunning = () => q('#skip') !== null && document.documentElement.classList.contains('entry');
  const enter = () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  const screen = () => ({
    name: text('[data-c="server-name"]'),
    online: text('[data-c="online"]'),
    ping: text('[data-c="ping"]'),
    caption: play()?.textContent.trim() ?? null,
    ready: playReady(),
    launching: launching(),
    intro: introRunning(),
    events: events.slice(),
  });

  try {
    await until(() => window.__ready === true && document.documentElement.classList.contains('started'), 'the stage', 60000);
    // The first look: the catalog's server by name, which only a snapshot brings. The intro's
    // clock is held near its start meanwhile, so that the intro step finds it running.
    await until(() => {
      if (introRunning()) window.__seek(1);
      return text('[data-c="server-name"]') === 'Alpha';
    }, "the catalog's server", 60000);
    if (!window.__testIntro) {
      await pause('first-look', screen());
      await until(() => screen().online !== '—' && screen().ping !== '—', 'the server on the home screen', 90000);
      await pause('home', screen());
      await until(playReady, 'Play to be ready', 90000);
      await settled();
      await pause('ready', screen());
      play().click();
      await until(launching, 'the launching state', 30000);
      await settled();
      await pause('launching', screen());
    } else {
      await pause('intro', { mode: window.__meta?.entryMode ?? null, ...screen() });
      // The launcher here gets ready at its own pace; the intro's clock is held near its start
      // until then, as on a machine where everything answers at once.
      await until(() => {
        if (introRunning()) window.__seek(1);
        return playReady() || !introRunning();
      }, 'Play to be ready during the intro', 90000);
      const before = screen();
      enter();
      await sleep(1500);
      await pause('intro-enter', { before, after: screen() });
      await until(() => !introRunning(), "the intro's end", 20000);
      await until(playReady, 'Play to be ready at rest', 30000);
      enter();
      await until(launching, 'the launching state', 30000);
      // Enter again while launching: still the one launch.
      enter();
      await sleep(1500);
      await pause('rest-enter', screen());
    }
    await report('done', { errors });
  } catch (e) {
    const { events: _, ...shown } = screen();
    await report('failed', { error: `${e}\n${e?.stack ?? ''}`, errors, screen: shown, events: events.slice(-10) });
  }
})();
