// The Settings page in Chromium with the fake shell: staging and its counts,
// the apply order, the callsign check, the update card, the account rows, the
// check rows, the checkup's findings and the support row's report copy.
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

const base = snapshot(1);
const withLauncher = (over) => ({ ...base.launcher, ...over });

async function withSettings(snap, fn, setup = {}) {
  const { page, context, errors } = await openPage(browser, server, {
    query: '?screen=settings',
    ...setup,
    answers: { get_snapshot: { ok: true, value: snap }, ...(setup.answers || {}) },
  });
  try {
    await page.waitForSelector('[data-c="settings-page"]');
    await fn(page, context);
    // The store writes rejections that are no `Problem` to the console.
    const expected = setup.consoleErrors ?? [];
    assert.deepEqual(errors.filter((e) => !e.includes('favicon') && !e.includes('404') && !expected.includes(e)), []);
  } finally {
    await context.close();
  }
}

const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).map((c) => c.args), name);
const commandOrder = (page) =>
  page.evaluate(() => window.__fake.calls.map((c) => c.name).filter((n) => n.startsWith('set_') && n !== 'set_tray_language'));
const txt = async (page, sel) => ((await page.textContent(sel)) ?? '').replace(/\s+/g, ' ').trim();
const count = async (page) => ((await page.locator('[data-c="change-count"]').count()) ? txt(page, '[data-c="change-count"]') : null);
const push = (page, snap) => page.evaluate((s) => window.__fake.emit('snapshot', s), snap);
const section = (page, id) => page.click(`[data-c="section-${id}"]`);

describe('settings page', () => {
  it('counts staged changes in every section, drops values that match the launcher again, and cancels them all', async () => {
    await withSettings(snapshot(1, { mods_job: { ...base.mods_job, supported: true } }), async (page) => {
      assert.equal(await count(page), null);
      await page.click('[data-c="language"][data-code="en"] input');
      assert.equal(await count(page), '1 change');
      assert.equal(await txt(page, '[data-c="section-general"] [data-c="section-hint"]'), '1 change');
      assert.equal(await page.locator('[data-c="language"][data-code="en"] [data-c="changed"]').count(), 1);
      // The system default is what the launcher holds: no change left.
      await page.click('[data-c="language"][data-code=""] input');
      assert.equal(await count(page), null);
      assert.equal(await txt(page, '[data-c="section-general"] [data-c="section-hint"]'), 'language, animation');

      await page.click('[data-c="language"][data-code="de"] input');
      await page.click('[data-c="entry"][data-value="full"] input');
      assert.equal(await count(page), '2 changes');
      // A still map has no entry: the entry choice stops counting.
      await page.click('[data-c="switch-light"]');
      assert.equal(await count(page), '2 changes');
      assert.equal(await txt(page, '[data-c="entry-hint"]'), 'A still map has no entry.');
      assert.equal(await page.locator('[data-c="entry"] input:disabled').count(), 3);

      await section(page, 'game');
      await page.click('[data-c="switch-autoRestartSteam"]');
      await page.click('[data-c="switch-autoDownloadMods"]');
      assert.equal(await count(page), '4 changes');
      await page.screenshot({ path: `${SHOTS}settings-changes.png` });
      // The launcher reaches a staged value by itself: it is no change any more.
      await push(page, snapshot(2, { mods_job: { ...base.mods_job, supported: true }, settings: { steam_restart_auto: true } }));
      await page.waitForFunction(() => document.querySelector('[data-c="change-count"]')?.textContent === '3\u00a0changes');

      await page.click('[data-c="cancel"]');
      assert.equal(await count(page), null);
      assert.equal(await page.isChecked('[data-c="switch-autoDownloadMods"]'), true);
    });
  });

  it('applies in the fixed order and stops at the first refusal, keeping that setting and the later ones staged', async () => {
    const snap = snapshot(1, {
      settings: { profile_name: 'Old' },
      launcher: withLauncher({ self_update: true, ru_relay_available: true }),
    });
    const refused = { ok: false, error: { code: 'ACTION_FAILED', action: 'SAVE_SETTINGS' } };
    await withSettings(
      snap,
      async (page) => {
        await page.click('[data-c="language"][data-code="en"] input');
        await page.click('[data-c="entry"][data-value="full"] input');
        await section(page, 'profile');
        await page.fill('[data-c="callsign-field"]', 'Bob');
        await section(page, 'updates');
        await page.click('[data-c="switch-autoUpdate"]');
        await section(page, 'game');
        await page.click('[data-c="switch-ruRelay"]');
        await page.click('[data-c="switch-autoRestartSteam"]');
        assert.equal(await count(page), '6 changes');

        await page.click('[data-c="apply"]');
        await page.waitForSelector('[data-c="settings-error"]');
        assert.deepEqual(await commandOrder(page), ['set_language', 'set_profile_name', 'set_auto_update']);
        assert.deepEqual(await calls(page, 'set_profile_name'), [{ name: 'Bob' }]);
        assert.equal(await txt(page, '[data-c="settings-error"]'), 'Could not save the settings. Details are in the log');
        // Language and callsign went through; the refused one and every later one wait, local ones too.
        assert.equal(await count(page), '4 changes');
        assert.equal(await page.evaluate(() => localStorage.getItem('launcher.entry')), 'off');

        await page.evaluate(() => delete window.__fake.answers.set_auto_update);
        await page.click('[data-c="apply"]');
        await page.waitForSelector('[data-c="apply-bar"]', { state: 'detached' });
        assert.deepEqual(await commandOrder(page), [
          'set_language', 'set_profile_name', 'set_auto_update', 'set_auto_update', 'set_auto_restart_steam', 'set_ru_relay',
        ]);
        assert.equal(await page.evaluate(() => localStorage.getItem('launcher.entry')), 'full');
        assert.equal(await page.locator('[data-c="settings-error"]').count(), 0);
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.c), 'section-game');
      },
      { answers: { set_auto_update: refused } },
    );
  });

  it('checks the callsign before sending anything: too long, bad characters, blank clears, trimmed text is sent', async () => {
    const cases = [
      { typed: 'A'.repeat(33), error: 'The callsign is longer than 32 characters' },
      { typed: 'Bad"Name', error: 'Quotes, backslashes and control characters are not allowed in a callsign' },
      { typed: 'Back\\slash', error: 'Quotes, backslashes and control characters are not allowed in a callsign' },
      { typed: '   ', sent: null },
      { typed: '  Ghost  ', sent: 'Ghost' },
      { typed: 'Ж'.repeat(32), sent: 'Ж'.repeat(32) },
    ];
    await withSettings(snapshot(1, { settings: { profile_name: 'Old' } }), async (page) => {
      await section(page, 'profile');
      const sent = [];
      for (const c of cases) {
        await section(page, 'profile');
        await page.fill('[data-c="callsign-field"]', c.typed);
        // Apply from another section: a refused callsign brings the player back to Profile.
        await section(page, 'general');
        await page.click('[data-c="apply"]');
        if (c.error) {
          await page.waitForSelector('[data-c="callsign-error"]');
          assert.equal(await txt(page, '[data-c="callsign-error"]'), c.error, c.typed);
          assert.equal(await page.getAttribute('[data-c="panel"]', 'data-section'), 'profile');
          assert.equal(await page.inputValue('[data-c="callsign-field"]'), c.typed);
          assert.equal(await page.getAttribute('[data-c="callsign-field"]', 'aria-invalid'), 'true');
        } else {
          await page.waitForSelector('[data-c="apply-bar"]', { state: 'detached' });
          sent.push({ name: c.sent });
        }
      }
      assert.deepEqual(await calls(page, 'set_profile_name'), sent);

      // The field takes up to 64 characters; Enter applies.
      await section(page, 'profile');
      await page.fill('[data-c="callsign-field"]', 'x'.repeat(70));
      assert.equal((await page.inputValue('[data-c="callsign-field"]')).length, 64);
      // A refusal from the launcher shows under the field, not as the page's alert.
      await page.evaluate(() => (window.__fake.answers.set_profile_name = { ok: false, error: { code: 'BAD_PROFILE_NAME', error: 'EMPTY' } }));
      await page.fill('[data-c="callsign-field"]', 'Valid');
      await page.press('[data-c="callsign-field"]', 'Enter');
      await page.waitForSelector('[data-c="callsign-error"]');
      assert.equal(await txt(page, '[data-c="callsign-error"]'), 'The callsign is empty');
      assert.equal(await page.locator('[data-c="settings-error"]').count(), 0);
    });
  });

  it('update card: title, line and buttons for each state of the launcher update', async () => {
    const at = Date.UTC(2026, 2, 15, 12, 0) / 1000;
    const cases = [
      { l: {}, title: 'Launcher 0.1.5', line: /^This build does not update automatically\./, last: /^This build does not update automatically/, blocked: true },
      { l: { self_update: true }, title: 'Launcher 0.1.5\u00a0— updates not checked yet', line: null, last: /^not yet$/, blocked: false },
      { l: { self_update: true, checked: true, checked_at: at }, title: 'Launcher 0.1.5\u00a0— up to date', line: /^Checked 15 March/, last: /^15 March/, blocked: false },
      { l: { self_update: true, check_failed: true }, title: 'Launcher 0.1.5\u00a0— could not check for updates', line: null, last: /^failed$/, blocked: false },
      { l: { self_update: true, check_failed: true, checked_at: at }, title: 'Launcher 0.1.5\u00a0— could not check for updates', line: /^Checked 15 March/, last: /^failed; last successful 15 March/, blocked: false },
      { l: { self_update: true, checking: true, required: '0.2.0' }, title: 'Launcher 0.1.5\u00a0— updates not checked yet', line: /^Checking for updates…$/, last: /^not yet$/, blocked: true, required: 'Version 0.2.0 or newer is required to play.' },
      { l: { self_update: true, update: '0.2.0', install_failed: true }, title: 'Version 0.2.0\u00a0is available', line: null, last: /^not yet$/, blocked: false, failed: true, updateNow: 'Update now' },
      { l: { self_update: true, update: '0.2.0', installing: true, install_failed: true }, title: 'Version 0.2.0\u00a0is available', line: /^Installing the update\. The launcher will restart$/, last: /^not yet$/, blocked: true, updateNow: 'Installing the update. The launcher will restart' },
    ];
    await withSettings(snapshot(1), async (page) => {
      await section(page, 'updates');
      let seq = 1;
      for (const c of cases) {
        seq += 1;
        await push(page, snapshot(seq, { launcher: withLauncher(c.l) }));
        await page.waitForFunction((t) => document.querySelector('[data-c="update-title"]')?.textContent === t, c.title);
        const label = JSON.stringify(c.l);
        const line = (await page.locator('[data-c="update-line"]').count()) ? await txt(page, '[data-c="update-line"]') : null;
        if (c.line) assert.match(line ?? '', c.line, label);
        else assert.equal(line, null, label);
        assert.match(await txt(page, '[data-c="last-check"]'), c.last, label);
        assert.equal(await page.isDisabled('[data-c="check-now"]'), c.blocked, label);
        assert.equal(await page.isDisabled('[data-c="switch-autoUpdate"]'), !c.l.self_update, label);
        assert.equal(await page.locator('[data-c="install-failed"]').count(), c.failed ? 1 : 0, label);
        assert.equal((await page.locator('[data-c="required"]').count()) ? await txt(page, '[data-c="required"]') : undefined, c.required, label);
        assert.equal((await page.locator('[data-c="update-now"]').count()) ? await txt(page, '[data-c="update-now"]') : undefined, c.updateNow, label);
        if (c.updateNow === 'Update now') {
          await page.screenshot({ path: `${SHOTS}settings-update.png` });
          await page.click('[data-c="update-now"]');
          assert.deepEqual(await calls(page, 'install_update'), [{}]);
        }
      }
      assert.equal(await txt(page, '[data-c="section-updates"] [data-c="section-hint"]'), 'Version 0.2.0 is available');
      await push(page, snapshot(seq + 1, { launcher: withLauncher({ self_update: true }) }));
      await page.waitForFunction(() => document.querySelector('[data-c="section-updates"] [data-c="section-hint"]')?.textContent === '0.1.5');
    });
  });

  it('Steam account and staff rows for each sign-in state', async () => {
    const cases = [
      { sign_in: { available: false, state: 'SIGNED_OUT', problem: null }, hint: 'Not required: the launcher works without signing in.', button: ['sign-in', 'Sign in through Steam', false] },
      { sign_in: { available: true, state: 'SIGNED_OUT', problem: null }, hint: 'Not required: the launcher works without signing in.', button: ['sign-in', 'Sign in through Steam', true] },
      { sign_in: { available: true, state: 'SIGNED_OUT', problem: 'DENIED' }, hint: 'Sign-in cancelled.', button: ['sign-in', 'Sign in through Steam', true] },
      { sign_in: { available: true, state: 'SIGNED_OUT', problem: 'FAILED' }, hint: 'Sign-in failed. Try again.', button: ['sign-in', 'Sign in through Steam', true] },
      {
        sign_in: { available: true, state: 'SIGNED_IN', problem: null },
        steam_account: { id: '76561198000000001', name: 'Scout', avatar: null, verified: true },
        staff: { superadmin: true, categories: ['Cars', 'Bans'], actions: ['a'] },
        hint: 'Signed in through Steam.', value: 'Scout', staffValue: 'main admin, Cars, Bans', button: ['sign-out', 'Sign out', true],
      },
      {
        sign_in: { available: true, state: 'SIGNED_IN', problem: null },
        steam_account: { id: '76561198000000001', name: null, avatar: null, verified: false },
        staff: { superadmin: false, categories: [], actions: ['a', 'b'] },
        hint: "Signed in, but the site has not answered yet: the account is from Steam's files on this computer.",
        value: '76561198000000001', staffValue: 'actions allowed: 2', button: ['sign-out', 'Sign out', true],
      },
    ];
    await withSettings(snapshot(1), async (page) => {
      await section(page, 'profile');
      let seq = 1;
      for (const c of cases) {
        seq += 1;
        await push(page, snapshot(seq, { sign_in: c.sign_in, steam_account: c.steam_account ?? null, staff: c.staff ?? null }));
        await page.waitForFunction((h) => document.querySelector('[data-c="steam-hint"]')?.textContent === h, c.hint);
        const label = JSON.stringify(c.sign_in);
        const [which, text, enabled] = c.button;
        assert.equal(await txt(page, `[data-c="${which}"]`), text, label);
        assert.equal(await page.isEnabled(`[data-c="${which}"]`), enabled, label);
        if (!enabled) assert.equal(await page.getAttribute(`[data-c="${which}"]`, 'title'), 'later');
        assert.equal((await page.locator('[data-c="steam-name"]').count()) ? await txt(page, '[data-c="steam-name"]') : undefined, c.value, label);
        assert.equal((await page.locator('[data-c="staff-value"]').count()) ? await txt(page, '[data-c="staff-value"]') : undefined, c.staffValue, label);
        if (enabled) await page.click(`[data-c="${which}"]`);
      }
      assert.deepEqual(await calls(page, 'sign_in'), [{ language: 'en' }, { language: 'en' }, { language: 'en' }]);
      assert.equal((await calls(page, 'sign_out')).length, 2);
    });
  });

  it('check rows follow the readiness of the chosen server', async () => {
    const live = (version) => ({ name: 'Alpha', map: 'chernarusplus', players: 1, max_players: 60, ping_ms: 30, version, world_time: null });
    const rowsOf = (page) =>
      page.evaluate(() =>
        [...document.querySelectorAll('[data-c="check"]')].map((r) => [
          r.dataset.row,
          r.querySelector('[data-c="check-value"]').textContent,
          r.dataset.tone,
          r.querySelector('.hint')?.textContent ?? null,
        ]),
      );
    const cases = [
      {
        name: 'no server chosen',
        over: { settings: { server_id: 'gone' } },
        rows: [
          ['steam', 'unknown', 'busy', 'Steam client on this computer'],
          ['dayz', 'unknown', 'wait', 'Found in the Steam libraries'],
          ['battleye', 'unknown', 'wait', 'Anti-cheat in the DayZ folder'],
          ['version', 'unknown', 'wait', null],
          ['mapCount', 'unknown', 'wait', null],
        ],
      },
      {
        name: 'Steam not running',
        over: { readiness: readiness('alpha', { code: 'STEAM_NOT_RUNNING' }, { state: 'STEAM_NOT_RUNNING', client_version: null }) },
        rows: [
          ['steam', 'not running', 'wait', 'Steam client on this computer'],
          ['dayz', 'found', 'ok', 'Found in the Steam libraries'],
          ['battleye', 'unknown', 'wait', 'Anti-cheat in the DayZ folder'],
          ['version', 'unknown', 'wait', null],
          ['mapCount', 'unknown', 'wait', null],
        ],
      },
      {
        name: 'ready and matching',
        over: { readiness: readiness('alpha', { code: 'READY' }, { server: live('1.28') }) },
        rows: [
          ['steam', 'running', 'ok', 'Steam client on this computer'],
          ['dayz', 'found', 'ok', 'Found in the Steam libraries'],
          ['battleye', 'fine', 'ok', 'Anti-cheat in the DayZ folder'],
          ['version', '1.28', 'ok', 'Matches the server: 1.28'],
          ['mapCount', 'fine', 'ok', 'Linux only'],
        ],
        hint: '',
      },
      {
        name: 'version mismatch and a low map count',
        over: {
          readiness: readiness('alpha', { code: 'MAP_COUNT_LOW', have: 65530, need: 1048576 }, { state: 'GAME_VERSION_MISMATCH', server: live('1.29') }),
        },
        rows: [
          ['steam', 'running', 'ok', 'Steam client on this computer'],
          ['dayz', 'found', 'ok', 'Found in the Steam libraries'],
          ['battleye', 'fine', 'ok', 'Anti-cheat in the DayZ folder'],
          ['version', '1.28', 'bad', 'Server: 1.29'],
          ['mapCount', 'too low', 'bad', 'Linux only · now 65530, need 1048576\u00a0— DayZ may crash on start.'],
        ],
        hint: '2 problems',
      },
    ];
    await withSettings(snapshot(1), async (page) => {
      await section(page, 'game');
      let seq = 1;
      for (const c of cases) {
        seq += 1;
        await push(page, snapshot(seq, c.over));
        await page.waitForFunction(
          (first) => document.querySelector('[data-c="check"] [data-c="check-value"]')?.textContent === first,
          c.rows[0][1],
        );
        await page.waitForTimeout(30);
        assert.deepEqual(await rowsOf(page), c.rows, c.name);
        if (c.hint !== undefined) {
          const hint = (await page.locator('[data-c="section-game"] [data-c="section-hint"]').count())
            ? await txt(page, '[data-c="section-game"] [data-c="section-hint"]')
            : '';
          assert.equal(hint, c.hint, c.name);
        }
      }
      await page.screenshot({ path: `${SHOTS}settings-game.png` });
    });
  });

  it('away from Linux the map count row shows only with its notice', async () => {
    const ua = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';
    await withSettings(
      snapshot(1, { readiness: readiness('alpha', { code: 'READY' }) }),
      async (page) => {
        await section(page, 'game');
        assert.equal(await page.locator('[data-c="check"][data-row="mapCount"]').count(), 0);
        await push(page, snapshot(2, { readiness: readiness('alpha', { code: 'MAP_COUNT_LOW', have: 1, need: 2 }) }));
        await page.waitForSelector('[data-c="check"][data-row="mapCount"]');
      },
      { userAgent: ua },
    );
  });

  it('findings carry their tone and action, with the checkup figures below; names stay text', async () => {
    const checkup = {
      phase: 'DONE',
      server_id: 'alpha',
      findings: [
        { kind: 'BATTLEYE_SERVICE', state: 'DISABLED' },
        { kind: 'BATTLEYE_SERVICE', state: 'BROKEN' },
        { kind: 'MOD_DAMAGED', id: '1559212036', name: '<i>CF</i>' },
        { kind: 'HIGH_PING', ms: 180 },
        { kind: 'PAGE_FILE_OFF' },
        { kind: 'GAME_STUCK' },
      ],
      link: { sent: 10, lost: 2, ping_ms: 48, spread_ms: 5 },
      vpn_checked: false,
      at: 0,
    };
    const lastLink = { from: 1000, to: 2800, stalls: 2, longest_stall: 4, rx_bad: 3, weakest_signal: null, gaps: false, switches: 1 };
    await withSettings(
      snapshot(1, { launcher: withLauncher({ diagnostics: true }), checkup, last_link: lastLink }),
      async (page) => {
        await section(page, 'support');
        const findings = await page.evaluate(() =>
          [...document.querySelectorAll('[data-c="finding"]')].map((f) => {
            const b = f.querySelector('[data-c="finding-action"]');
            return [f.dataset.kind, f.dataset.tone, b?.textContent ?? null, b?.getAttribute('title') ?? null];
          }),
        );
        assert.deepEqual(findings, [
          ['BATTLEYE_SERVICE', 'bad', 'Fix', 'Windows will ask for permission'],
          ['BATTLEYE_SERVICE', 'bad', 'Verify game files', null],
          ['MOD_DAMAGED', 'bad', 'Download again', 'Steam closes, downloads the whole mod and starts again.'],
          ['HIGH_PING', 'wait', null, null],
          ['PAGE_FILE_OFF', 'wait', 'Fix', 'Windows will ask for permission. Takes effect after a restart'],
          ['GAME_STUCK', 'bad', 'End the game', null],
        ]);
        assert.match(await txt(page, '[data-c="finding"][data-kind="MOD_DAMAGED"]'), /<i>CF<\/i>/);
        assert.equal(await page.locator('[data-c="finding"] i').count(), 0);
        assert.deepEqual((await page.locator('[data-c="checkup-meta"] p').allTextContents()).map((s) => s.trim()), [
          'Ping 48\u00a0ms, 2\u00a0of 10\u00a0lost',
          'In the last game (30\u00a0min) link stalls: 2, longest 4\u00a0s',
          'Packets dropped by the adapter: 3',
          'The network to the server changed during the game (1\u00a0time): that drops the game off the server',
          'VPNs are not looked for on this system yet.',
        ]);
        await page.screenshot({ path: `${SHOTS}settings-support.png` });
        const buttons = page.locator('[data-c="finding-action"]');
        for (let i = 0; i < (await buttons.count()); i++) await buttons.nth(i).click();
        assert.deepEqual(await calls(page, 'fix_as_admin'), [{ fix: 'BATTLEYE_SERVICE' }, { fix: 'PAGE_FILE' }, { fix: 'STOP_GAME' }]);
        assert.deepEqual(await calls(page, 'validate_game'), [{}]);
        assert.deepEqual(await calls(page, 'redownload_mod'), [{ modId: '1559212036' }]);

        await push(page, snapshot(2, { launcher: withLauncher({ diagnostics: true }), checkup: { ...checkup, phase: 'RUNNING', findings: [] } }));
        await page.waitForSelector('[data-c="checkup-running"]');
        assert.equal(await txt(page, '[data-c="checkup-row"] [data-c="check"]'), 'Checking…');
        assert.equal(await page.isDisabled('[data-c="checkup-row"] [data-c="check"]'), true);
        await push(page, snapshot(3, { launcher: withLauncher({ diagnostics: true }), checkup: { ...checkup, findings: [], link: null } }));
        await page.waitForSelector('[data-c="finding-none"]');
        assert.equal(await txt(page, '[data-c="finding-none"]'), 'No problems found.');
      },
    );
  });

  it('copies a real report, never copies "diagnostics timed out", and shows the report when no clipboard takes it', async () => {
    const report = '{\n  "launcher": "0.1.5",\n  "log": ["line"]\n}';
    await withSettings(snapshot(1), async (page, context) => {
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.replace(/\/$/, '') });
      await section(page, 'support');
      await page.click('[data-c="copy"]');
      await page.waitForSelector('[data-c="copy-status"]');
      assert.equal(await txt(page, '[data-c="copy-status"]'), 'Copied');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), report);

      for (const answer of [
        { ok: true, value: 'diagnostics timed out' },
        { ok: false, error: 'diagnostics timed out' },
      ]) {
        await page.evaluate((a) => (window.__fake.answers.get_diagnostics = a), answer);
        await page.evaluate(() => navigator.clipboard.writeText('untouched'));
        await page.click('[data-c="copy"]');
        await page.waitForSelector('[data-c="settings-error"]');
        assert.equal(await page.locator('[data-c="copy-status"]').count(), 0, JSON.stringify(answer));
        assert.equal(await txt(page, '[data-c="settings-error"]'), 'The launcher could not do that. Try again');
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'untouched');
      }
    }, { answers: { get_diagnostics: { ok: true, value: report } }, consoleErrors: ['diagnostics timed out'] });

    // No clipboard at all: the report stays on the page for selecting by hand.
    await withSettings(
      snapshot(1),
      async (page) => {
        await section(page, 'support');
        await page.click('[data-c="copy"]');
        await page.waitForSelector('[data-c="report-text"]');
        assert.equal(await txt(page, '[data-c="copy-status"]'), 'The clipboard is unavailable: select the text below');
        assert.equal(await page.inputValue('[data-c="report-text"]'), report);
        assert.equal(await page.getAttribute('[data-c="report-text"]', 'rows'), '8');
      },
      {
        answers: { get_diagnostics: { ok: true, value: report } },
        init: () => {
          Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) } });
          document.execCommand = () => false;
        },
      },
    );
  });

  it('the BattlEye relay button acts at once, with the opposite of its state', async () => {
    const relay = (over) => snapshot(1, { launcher: withLauncher({ battleye_relay_supported: true, ...over }) });
    for (const [over, label, on] of [
      [{ battleye_relay_active: true }, 'Disable', false],
      [{ battleye_relay_managed: true }, 'Disable', false],
      [{}, 'Enable', true],
    ]) {
      await withSettings(
        relay(over),
        async (page) => {
          await section(page, 'game');
          assert.equal(await txt(page, '[data-c="relay-toggle"]'), label);
          await page.click('[data-c="relay-toggle"]');
          await page.waitForSelector('[data-c="relay-toggle"]:disabled');
          assert.equal(await txt(page, '[data-c="relay-toggle"]'), 'Applying…');
          await page.evaluate(() => window.__fake.release('set_battleye_relay', { ok: true, value: null }));
          await page.waitForSelector('[data-c="relay-toggle"]:enabled');
          assert.deepEqual(await calls(page, 'set_battleye_relay'), [{ on }]);
          assert.equal(await count(page), null);
        },
        { answers: { set_battleye_relay: 'hold' } },
      );
    }
  });
});
