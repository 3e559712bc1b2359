// Added to the real page by the page test: with the game running (the test started a process of
// its name), it records which frames the stage draws at rest on the home screen, while the
// launcher rests (the window lost the focus) and once the window has it again. Frame times are
// the stage's own drawn frames (`__drawn`), as grain frames since the stage's start.
(async () => {
  const shell = window.__KELO_SHELL__;
  const report = (step, value) => shell.invoke('test_report', { step, value });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  let resting = null;
  await shell.listen('snapshot', { kind: 'Any' }, (e) => { resting = e.payload?.resting === true; });
  async function until(test, what, ms = 60000) {
    const end = Date.now() + ms;
    while (!test()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  }
  const grainFrames = async (ms) => {
    const from = performance.now();
    await sleep(ms);
    return window.__drawn().filter((t) => t >= from).map((t) => Math.floor((24 * (t - window.__meta.start)) / 1000));
  };
  try {
    const root = document.documentElement.classList;
    await until(() => window.__ready === true && root.contains('started') && !root.contains('entry'), 'the stage at rest');
    await sleep(2500);
    const awake = await grainFrames(2000);
    await shell.invoke('test_window_focus', { focused: false });
    await until(() => resting === true, 'the snapshot to say resting');
    await sleep(1200);
    const resting_ = await grainFrames(3000);
    await shell.invoke('test_window_focus', { focused: true });
    await until(() => resting === false, 'the snapshot to end resting');
    await sleep(500);
    const back = await grainFrames(2000);
    await report('done', { tier: document.documentElement.dataset.tier, awake, resting: resting_, back });
  } catch (error) {
    await report('failed', String(error));
  }
})();
