// Added to the real page by the window's exit test: once Play is ready it asks, as the mods panel
// does, for the server's mod to be checked and then downloaded again, and holds still while the
// launcher waits for Steam to close; the test then ends the session under it.
//
// The test sets beforehand `window.__testModId`, the server's mod.
localStorage.setItem('launcher.entry', 'off');
(async () => {
  const shell = window.__KELO_SHELL__;
  const report = (step, value) => shell.invoke('test_report', { step, value });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const q = (selector) => document.querySelector(selector);
  async function until(test, what, ms) {
    const end = Date.now() + ms;
    while (!test()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }
  const play = () => q('[data-c="play"]');
  const playReady = () => play()?.classList.contains('on') === true && play().getAttribute('aria-disabled') === 'false';
  try {
    await until(() => window.__ready === true && document.documentElement.classList.contains('started'), 'the stage', 60000);
    await until(playReady, 'Play to be ready', 90000);
    const modId = window.__testModId;
    const checked = await shell.invoke('check_mod_files', { modId });
    // Not awaited: the re-download waits for Steam to close, and the session ends meanwhile.
    shell.invoke('redownload_mod', { modId }).catch(() => {});
    await shell.invoke('test_pause', { step: 'redownloading', value: { checked } });
  } catch (e) {
    await report('failed', { error: `${e}\n${e?.stack ?? ''}` });
  }
})();
