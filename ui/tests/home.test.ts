import { describe, expect, it } from 'vitest';
import { LauncherStore } from '../src/lib/store.svelte';
import { checkCallsign, dayzRowOf, enterLaunches, homeView, inputsFrom, modsRowOf, serverRowOf, type HomeView } from '../src/lib/home';
import type { ModEntry, Readiness, Snapshot } from '../src/lib/snapshot';

const NOW = 1_800_000_000_000;
const live = { name: 'Alpha', map: 'sakhal', players: 12, max_players: 60, ping_ms: 48, version: '1.28', world_time: null };

function readiness(over: Partial<Readiness> = {}): Readiness {
  return {
    server_id: 'a',
    state: 'READY',
    notice: { code: 'READY' },
    mods: [],
    server: live,
    mods_incomplete: false,
    client_version: '1.28',
    version_unchecked: false,
    steam_login_unchecked: false,
    passport: { kind: 'ACCEPTED', revision: 1, build: 'b', outdated: false },
    ...over,
  };
}

function snap(over: Record<string, unknown> = {}, ready: Partial<Readiness> | null = {}): Snapshot {
  return {
    seq: 1,
    launcher: { diagnostics: true, self_update: false, update: null, installing: false },
    settings: { server_id: 'a', language: null, profile_name: null, steam_restart_auto: false, auto_download_mods: true, mods_consent: true },
    config_error: null,
    servers: [
      { id: 'a', name: 'Alpha', address: '127.0.0.1:1', live: null, checked: true, has_passport: true },
      { id: 'b', name: 'Beta', address: '127.0.0.1:2', live: null, checked: true, has_passport: true },
    ],
    readiness: ready === null ? null : readiness(ready),
    launch_problem: null,
    steam_restart_warning: false,
    steam_restarting: false,
    mods_job: { supported: true, running: false, items: [], problem: null, steam_starting: false },
    sign_in: { available: true, state: 'SIGNED_OUT', problem: null },
    queue: null,
    next_restart_at: null,
    ...over,
  } as unknown as Snapshot;
}

function view(s: Snapshot | null, error: unknown = null, now = NOW): HomeView {
  const store = new LauncherStore();
  if (s) store.intake(s);
  store.error = error;
  return homeView('en', inputsFrom(store, now));
}

const mod = (id: string, state: ModEntry['state']): ModEntry => ({ id, name: id, state, local: null, server: null, workshop: null });

describe('status rows', () => {
  it.each([
    ['BOOTING', {}, ['busy', 'checking…']],
    ['CONFIG_ERROR', { server_id: '' }, ['wait', '—']],
    ['CONFIG_ERROR', {}, ['ok', 'ready']],
    ['LAUNCHER_UPDATE_REQUIRED', { server_id: '' }, ['wait', '—']],
    ['STEAM_NOT_FOUND', {}, ['bad', 'Steam not found']],
    ['STEAM_NOT_RUNNING', {}, ['wait', 'Steam not running']],
    ['STEAM_LOGIN_REQUIRED', {}, ['wait', 'sign in to Steam']],
    ['BATTLEYE_MISSING', {}, ['bad', 'BattlEye missing']],
    ['DAYZ_NOT_FOUND', {}, ['bad', 'not installed']],
    ['DAYZ_UPDATE_REQUIRED', { notice: { code: 'DAYZ_UPDATE_QUEUED' } }, ['wait', 'update waiting in Steam']],
    ['DAYZ_UPDATE_REQUIRED', { notice: { code: 'DAYZ_UPDATE_PAUSED' } }, ['wait', 'update paused']],
    ['DAYZ_UPDATE_REQUIRED', { notice: { code: 'DAYZ_VALIDATING' } }, ['busy', 'Steam is verifying files']],
    ['DAYZ_UPDATE_REQUIRED', { notice: { code: 'DAYZ_FILES_BROKEN' } }, ['bad', 'files damaged']],
    ['DAYZ_UPDATE_REQUIRED', { notice: { code: 'DAYZ_STATE_UNKNOWN' } }, ['bad', 'Steam reports no state']],
    ['DAYZ_UPDATE_REQUIRED', { notice: { code: 'DAYZ_DOWNLOADING' } }, ['busy', 'Steam is updating the game']],
    ['GAME_VERSION_MISMATCH', {}, ['busy', 'version differs from the server']],
    ['SYSTEM_SETUP_REQUIRED', {}, ['bad', 'system setup needed']],
    ['READY', { steam_login_unchecked: true, version_unchecked: true }, ['ok', 'ready · Steam sign-in not checked']],
    ['READY', { version_unchecked: true }, ['ok', 'ready · version not checked']],
    ['SERVER_UNAVAILABLE', {}, ['ok', 'ready']],
  ] as const)('DayZ row of %s %j', (state, over, row) => {
    expect(dayzRowOf('en', readiness({ state, ...over } as Partial<Readiness>))).toEqual(row);
  });

  it.each([
    ['booting', { state: 'BOOTING' }, 0, ['busy', 'checking…']],
    ['no live record and no mods', { server: null }, 0, ['wait', 'no data']],
    ['incomplete list wins over counts', { mods_incomplete: true, mods: [mod('1', 'MISSING')] }, 0, ['bad', 'server sent an incomplete list']],
    ['one downloading', { mods: [mod('1', 'READY'), mod('2', 'DOWNLOADING')] }, 1, ['busy', '1\u00a0of 2\u00a0ready']],
    ['one missing', { mods: [mod('1', 'READY'), mod('2', 'MISSING')] }, 1, ['wait', '1\u00a0of 2\u00a0ready']],
    ['none needed', {}, 0, ['ok', 'none required']],
    ['all ready', { mods: [mod('1', 'READY'), mod('2', 'READY')] }, 2, ['ok', 'ready · 2']],
  ] as const)('Mods row: %s', (_name, over, r, row) => {
    expect(modsRowOf('en', readiness(over as Partial<Readiness>), r)).toEqual(row);
  });

  it.each([
    ['closed for restart', { notice: { code: 'SERVER_CLOSED', reason: 'RESTART' } }, ['busy', 'restarting']],
    ['closed while starting', { notice: { code: 'SERVER_CLOSED', reason: 'STARTING' } }, ['busy', 'restarting']],
    ['closed by an admin', { notice: { code: 'SERVER_CLOSED', reason: 'BY_ADMIN' } }, ['bad', 'closed']],
    ['updating with a live record', { state: 'SERVER_UPDATING' }, ['busy', 'updating']],
    ['answering', {}, ['ok', 'responding']],
    ['silent', { state: 'SERVER_UNAVAILABLE', server: null }, ['bad', 'not responding']],
    ['not asked yet', { state: 'STEAM_NOT_RUNNING', server: null }, ['busy', 'checking…']],
  ] as const)('Server row: %s', (_name, over, row) => {
    expect(serverRowOf('en', readiness(over as Partial<Readiness>))).toEqual(row);
  });

  // Readiness can stop before it asks the server (no Steam, no game); the server list's own
  // poll may have heard it meanwhile, and then the row says what that poll heard.
  const heard = { id: 'a', name: 'Alpha', address: '127.0.0.1:1', live: { ...live, players: 7, ping_ms: 31 }, checked: true, has_passport: true };
  const unheard = { ...heard, live: null };
  it.each([
    ['no Steam, the list heard it', { state: 'STEAM_NOT_FOUND', server: null }, heard, ['ok', 'responding']],
    ['no game, the list heard it', { state: 'DAYZ_NOT_FOUND', server: null }, heard, ['ok', 'responding']],
    ['no Steam, the list asked and heard nothing', { state: 'STEAM_NOT_FOUND', server: null }, unheard, ['bad', 'not responding']],
    ['no Steam, the list has not asked yet', { state: 'STEAM_NOT_FOUND', server: null }, { ...unheard, checked: false }, ['busy', 'checking…']],
    ['readiness asked and heard nothing', { state: 'SERVER_UNAVAILABLE', server: null }, heard, ['bad', 'not responding']],
    ['readiness says closed', { state: 'SERVER_UNAVAILABLE', server: null, notice: { code: 'SERVER_CLOSED', reason: 'BY_ADMIN' } }, heard, ['bad', 'closed']],
    ['readiness heard it updating', { state: 'SERVER_UPDATING' }, unheard, ['busy', 'updating']],
  ] as const)('Server row with the list entry: %s', (_name, over, entry, row) => {
    expect(serverRowOf('en', readiness(over as Partial<Readiness>), entry)).toEqual(row);
  });

  it('shows checking on every row before the first snapshot, and the readiness of another server is ignored', () => {
    for (const v of [view(null), view(snap({}, { server_id: 'b' }))]) {
      expect([v.dayz, v.mods, v.server]).toEqual(Array(3).fill(['busy', 'checking…']));
      expect(v.mode).toBe('boot');
      expect(v.caption).toBe('Checking…');
      expect(v.enabled).toBe(false);
      expect(v.why).toBe('');
    }
  });
});

describe('why line and fix', () => {
  const pending = { state: 'MODS_REQUIRED', notice: { code: 'MODS_UPDATE_PENDING', count: 1 }, mods: [mod('1', 'UPDATE_PENDING')] };
  // Each case adds one more cause on top of the one below it, so the first match must win.
  it.each([
    ['a rejected command comes first', { launcher: { installing: true, diagnostics: true } }, pending, { code: 'CHANGED' },
      "The server's data changed. Launch again"],
    ['an update being installed', { launcher: { installing: true, diagnostics: true }, steam_restarting: true }, pending, null,
      'The launcher is updating and will restart shortly'],
    ['Steam restarting', { steam_restarting: true, steam_restart_warning: true }, pending, null, 'Restarting Steam to update the mods'],
    ['the restart warning', { steam_restart_warning: true, launch_problem: { code: 'GAME_CRASHED' } }, pending, null,
      'The launcher will restart Steam in '],
    ['a launch problem', { launch_problem: { code: 'GAME_EXITED_EARLY', after_secs: 8 } }, pending, null, null],
    ['the readiness notice', {}, { state: 'STEAM_NOT_RUNNING', notice: { code: 'STEAM_NOT_RUNNING' } }, null, null],
  ] as const)('%s', (_name, over, ready, error, expected) => {
    const v = view(snap(over, ready as Partial<Readiness>), error);
    expect(v.why).not.toBe('');
    if (expected) expect(v.why.startsWith(expected)).toBe(true);
  });

  it('a ready server says nothing unless a restart is under 15 minutes away', () => {
    const at = (s: number) => view(snap({ next_restart_at: NOW / 1000 + s })).why;
    expect(at(899)).toBe('The server restarts in 14\u00a0minutes');
    expect(at(30)).toBe('The server restarts in less than a minute');
    expect(at(900)).toBe('');
    expect(at(-5)).toBe('');
  });

  it.each([
    ['STEAM_NOT_RUNNING', true, 'startSteam', 'Start Steam', false],
    ['STEAM_SIGNED_OUT', true, 'startSteam', 'Open Steam', false],
    ['DAYZ_UPDATE_PAUSED', true, 'openDownloads', 'Open Steam downloads', false],
    ['GAME_VERSION_MISMATCH', true, 'openDownloads', 'Open Steam downloads', false],
    ['DAYZ_FILES_BROKEN', true, 'validateGame', 'Verify game files', false],
    ['BATTLEYE_MISSING', true, 'validateGame', 'Verify game files', false],
    ['MODS_UPDATE_PENDING', false, 'restartSteam', 'Restart Steam', false],
    ['MODS_MISMATCH', false, 'restartSteam', 'Restart Steam', false],
    ['MODS_MISMATCH', true, null, null, null],
    ['MODS_MISSING', false, 'openMods', 'Open mods', false],
    ['MODS_MISSING', true, null, null, null],
    ['MOD_LIST_INCOMPLETE', true, 'openMods', 'Open mods', false],
    ['SERVER_UNREACHABLE', true, 'copyDiagnostics', 'Copy diagnostics', true],
    ['SERVER_NOT_FOUND', true, null, null, null],
  ] as const)('notice %s with a supported job %s → %s', (code, supported, cmd, label, quiet) => {
    const mods = code.startsWith('MODS') ? [mod('1', 'MISSING')] : [];
    const v = view(
      snap({ mods_job: { supported, running: false, items: [], problem: null, steam_starting: false } }, { state: 'BLOCKED', notice: { code, count: 1 }, mods }),
    );
    expect(v.fix && [v.fix.cmd, v.fix.label, v.fix.quiet]).toEqual(cmd ? [cmd, label, quiet] : null);
  });

  it('a pending mod update with an unsupported job reads Play but stays disabled, with Restart Steam as the fix', () => {
    const v = view(snap({ mods_job: { supported: false, running: false, items: [], problem: null, steam_starting: false } }, pending));
    expect([v.caption, v.enabled, v.modsAction, v.fix?.cmd]).toEqual(['Play', false, false, 'restartSteam']);
  });

  it('with a supported job the Play button installs the mods and the why line counts them', () => {
    const v = view(snap({}, { state: 'MODS_REQUIRED', notice: { code: 'MODS_MISSING', count: 2 }, mods: [mod('1', 'MISSING'), mod('2', 'UPDATE_PENDING')] }));
    expect([v.caption, v.enabled, v.why, v.fix]).toEqual(['Install mods', true, '2\u00a0mods from Steam Workshop', null]);
  });

  it('launch problems: antivirus asks how to allow; an early exit offers the copy and the diagnostics button', () => {
    const av = view(snap({ launch_problem: { code: 'ANTIVIRUS_BLOCKED' } }));
    expect([av.fix?.cmd, av.fix?.label, av.diagnose]).toEqual(['openSupport', 'How to allow', false]);
    const early = view(snap({ launch_problem: { code: 'GAME_EXITED_EARLY', after_secs: 3 } }));
    expect([early.fix?.cmd, early.fix?.label, early.diagnose]).toEqual(['copyDiagnostics', 'Copy diagnostics', true]);
  });

  it('while Steam restarts the fix is a busy restart, the mods row busy and Play checking', () => {
    const v = view(snap({ steam_restarting: true }, pending));
    expect([v.mode, v.fix?.cmd, v.fix?.label, v.mods[0], v.caption, v.diagnose]).toEqual([
      'busy', 'restartSteam', 'Restarting Steam…', 'busy', 'Checking…', false,
    ]);
  });

  // The system's exact words stand apart under the sentence that says the cause in the player's words.
  it('puts the exact words of a refused save and of a server list the folder cannot keep under the why line', () => {
    const refused = { code: 'ACTION_FAILED', action: 'SAVE_SETTINGS', detail: 'No space left on device (os error 28)', folder: '/d', folder_fault: 'DISK_FULL' };
    const v = view(snap(), refused);
    expect([v.why, v.whyDetail]).toEqual(['Could not save the settings in the data folder /d: the disk is full. Free some space on it', 'No space left on device (os error 28)']);
    const unkept = { code: 'CATALOG_REJECTED', error: { code: 'STATE_UNAVAILABLE', detail: 'Read-only file system (os error 30)', folder: '/d', folder_fault: 'READ_ONLY' } };
    const w = view(snap({ config_error: unkept }, { state: 'CONFIG_ERROR', notice: { code: 'CONFIG', error: unkept }, server_id: '' }));
    expect([w.why, w.whyDetail]).toEqual(['The server list was downloaded but cannot be saved in the data folder /d: the folder is read-only', 'Read-only file system (os error 30)']);
    // A line with nothing of the system's to add has no second line.
    expect(view(snap(), { code: 'ACTION_FAILED', action: 'OPEN_LOG', detail: 'timed out' }).whyDetail).toBeNull();
    expect(view(snap({}, { state: 'STEAM_NOT_RUNNING', notice: { code: 'STEAM_NOT_RUNNING' } })).whyDetail).toBeNull();
  });

  it('a copy outcome replaces the copy caption', () => {
    const store = new LauncherStore();
    store.intake(snap({}, { state: 'SERVER_UNAVAILABLE', server: null, notice: { code: 'SERVER_UNAVAILABLE' } }));
    expect(homeView('en', inputsFrom(store, NOW, 'copied')).fix?.label).toBe('Copied');
    expect(homeView('en', inputsFrom(store, NOW, 'failed')).fix?.label).toBe('The clipboard is unavailable');
  });
});

describe('modes, frame and net block', () => {
  it.each([
    ['ready', {}, {}, 'ready', 'ink'],
    ['silent server', {}, { state: 'SERVER_UNAVAILABLE', server: null, notice: { code: 'SERVER_UNAVAILABLE' } }, 'silent', 'target'],
    ['blocked by Steam', {}, { state: 'STEAM_NOT_RUNNING', notice: { code: 'STEAM_NOT_RUNNING' } }, 'blocked', 'dim'],
    ['launching', {}, { state: 'LAUNCHING' }, 'launching', 'dim'],
    ['an update installing', { launcher: { installing: true } }, {}, 'blocked', 'target'],
  ] as const)('%s', (_name, over, ready, mode, frame) => {
    const v = view(snap(over, ready as Partial<Readiness>));
    expect([v.mode, v.frame]).toEqual([mode, frame]);
  });

  it('shows players with the queue and the ping only for a live record, and offers a change with two servers', () => {
    const v = view(snap({ queue: 3 }));
    expect([v.online, v.ping, v.name]).toEqual(['12 / 60 · 3\u00a0in queue', '48 ms', 'change']);
    const none = view(snap({ servers: [] }, { state: 'CONFIG_ERROR', server_id: '', server: null }));
    expect([none.online, none.ping, none.name, none.noServer]).toEqual(['—', '—', 'none', true]);
  });

  it('without Steam shows what the server list heard, while the readiness keeps the why line and the Play state', () => {
    const servers = (entry: object) => [{ id: 'a', name: 'Alpha', address: '127.0.0.1:1', checked: true, has_passport: true, ...entry }];
    const noSteam = { state: 'STEAM_NOT_FOUND', notice: { code: 'STEAM_NOT_FOUND' }, server: null, passport: { kind: 'NONE' } } as Partial<Readiness>;
    const heard = view(snap({ queue: 2, servers: servers({ live: { ...live, players: 7, ping_ms: 31 } }) }, noSteam));
    expect([heard.dayz, heard.server, heard.online, heard.ping]).toEqual([
      ['bad', 'Steam not found'],
      ['ok', 'responding'],
      '7 / 60 · 2\u00a0in queue',
      '31 ms',
    ]);
    expect([heard.mode, heard.enabled, heard.frame, heard.why]).toEqual(['blocked', false, 'target', view(snap({}, noSteam)).why]);
    expect(heard.why).not.toBe('');
    const silent = view(snap({ servers: servers({ live: null }) }, noSteam));
    expect([silent.server, silent.online, silent.ping]).toEqual([['bad', 'not responding'], '—', '—']);
    // Readiness that asked the server itself and heard nothing is not overruled by an older answer.
    const unavailable = view(snap({ servers: servers({ live }) }, { state: 'SERVER_UNAVAILABLE', notice: { code: 'SERVER_UNAVAILABLE' }, server: null }));
    expect([unavailable.server, unavailable.online, unavailable.ping]).toEqual([['bad', 'not responding'], '—', '—']);
  });
});

describe('callsign check', () => {
  it.each([
    ['  Wolf  ', { ok: true, name: 'Wolf' }],
    ['   ', { ok: true, name: null }],
    ['x'.repeat(32), { ok: true, name: 'x'.repeat(32) }],
    ['x'.repeat(33), { ok: false, error: 'TOO_LONG' }],
    ['Ж'.repeat(32), { ok: true, name: 'Ж'.repeat(32) }],
    ['say "hi"', { ok: false, error: 'BAD_CHARACTER' }],
    ['back\\slash', { ok: false, error: 'BAD_CHARACTER' }],
    ['tab\there', { ok: false, error: 'BAD_CHARACTER' }],
  ] as const)('%j', (text, result) => {
    expect(checkCallsign(text)).toEqual(result);
  });
});

describe('Enter on the home screen', () => {
  const key = (over: Partial<KeyboardEvent> = {}) =>
    ({ key: 'Enter', repeat: false, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...over }) as KeyboardEvent;
  // A stand-in for the focused element: `closest` answers whether it sits inside a control.
  const focus = (inside: string | null) => ({ closest: (sel: string) => (inside && sel.includes(inside) ? {} : null) }) as unknown as Element;

  it.each([
    ['a clean press on the page', key(), null, true],
    ['a repeat', key({ repeat: true }), null, false],
    ['with Shift', key({ shiftKey: true }), null, false],
    ['with Ctrl', key({ ctrlKey: true }), null, false],
    ['another key', key({ key: 'a' }), null, false],
    ['focus on a button', key(), 'button', false],
    ['focus in a field', key(), 'input', false],
    ['focus in a list box', key(), '[role="listbox"]', false],
  ] as const)('%s', (_name, e, inside, launches) => {
    expect(enterLaunches(e, inside === null ? null : focus(inside))).toBe(launches);
  });
});
