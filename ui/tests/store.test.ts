import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DIAGNOSTICS_TIMED_OUT, LauncherStore } from '../src/lib/store.svelte';
import type { Snapshot } from '../src/lib/snapshot';

function snap(seq: number, over: Partial<Snapshot> = {}): Snapshot {
  return {
    seq,
    settings: { server_id: 'a', language: null, steam_restart_auto: false, auto_download_mods: true, mods_consent: true },
    servers: [{ id: 'a', name: 'Alpha', address: '127.0.0.1:1', live: null, checked: true, has_passport: true }],
    readiness: null,
    steam_restart_warning: false,
    steam_restarting: false,
    mods_job: { supported: true, running: false, items: [], problem: null, steam_starting: false },
    ...over,
  } as unknown as Snapshot;
}

const job = (items: { id: string; phase: string; downloaded: number; total: number }[]) =>
  ({ mods_job: { supported: true, running: true, items, problem: null, steam_starting: false } }) as Partial<Snapshot>;

describe('download percentage', () => {
  it.each([
    ['no items', [], null],
    ['two known items', [
      { id: '1', phase: 'DOWNLOADING', downloaded: 30, total: 100 },
      { id: '2', phase: 'QUEUED', downloaded: 0, total: 300 },
    ], 7],
    ['a finished item counts whole', [
      { id: '1', phase: 'DONE', downloaded: 0, total: 100 },
      { id: '2', phase: 'DOWNLOADING', downloaded: 150, total: 100 },
    ], 100],
    ['a total not yet known', [
      { id: '1', phase: 'DOWNLOADING', downloaded: 30, total: 100 },
      { id: '2', phase: 'QUEUED', downloaded: 0, total: 0 },
    ], null],
    ['a finished item without sizes is skipped', [
      { id: '1', phase: 'DONE', downloaded: 0, total: 0 },
      { id: '2', phase: 'DOWNLOADING', downloaded: 50, total: 200 },
    ], 25],
    ['only failed items', [{ id: '1', phase: 'FAILED', downloaded: 5, total: 10 }], null],
  ])('%s', (_name, items, percent) => {
    const store = new LauncherStore();
    store.intake(snap(1, job(items)));
    expect(store.modsPercent).toBe(percent);
  });

  it('remembers the bytes of an item whose total drops to 0 while the job runs, and forgets them after', () => {
    const store = new LauncherStore();
    store.intake(snap(1, job([{ id: '1', phase: 'DOWNLOADING', downloaded: 40, total: 100 }])));
    store.intake(snap(2, job([{ id: '1', phase: 'INSTALLING', downloaded: 0, total: 0 }])));
    expect(store.modsPercent).toBe(40);
    store.intake(snap(3));
    store.intake(snap(4, job([{ id: '1', phase: 'INSTALLING', downloaded: 0, total: 0 }])));
    expect(store.modsPercent).toBeNull();
  });
});

describe('automatic Steam restart countdown', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  it('counts from the first snapshot with the warning and starts anew when it is raised again', () => {
    const store = new LauncherStore();
    store.intake(snap(1));
    expect(store.restartIn()).toBeNull();
    store.intake(snap(2, { steam_restart_warning: true }));
    expect(store.restartIn()).toBe(15);
    vi.advanceTimersByTime(1500);
    store.intake(snap(3, { steam_restart_warning: true }));
    expect(store.restartIn()).toBe(14);
    vi.advanceTimersByTime(20_000);
    expect(store.restartIn()).toBe(0);
    store.intake(snap(4));
    expect(store.restartIn()).toBeNull();
    store.intake(snap(5, { steam_restart_warning: true }));
    expect(store.restartIn()).toBe(15);
  });
});

describe('readiness shown', () => {
  const readiness = (server_id: string) => ({ server_id, state: 'READY', notice: { code: 'READY' } }) as Snapshot['readiness'];

  it.each([
    ['the chosen server', 'a', readiness('a'), 'READY'],
    ['another server', 'a', readiness('b'), 'BOOTING'],
    ['a chosen id that names no server, readiness for none', 'zz', readiness(''), 'READY'],
    ['a chosen id that names no server, readiness for one', 'zz', readiness('a'), 'BOOTING'],
  ])('%s', (_name, serverId, r, state) => {
    const store = new LauncherStore();
    const base = snap(1);
    store.intake({ ...base, settings: { ...base.settings, server_id: serverId }, readiness: r });
    expect(store.ready.state).toBe(state);
  });
});

describe('intake of a server answer', () => {
  // Day 10:00, four world minutes per real minute: a report that trails the running
  // clock by up to two minutes does not step it back.
  const world = (minute: number) => ({ minute, day_speed_x10: 40, night_speed_x10: 10 });
  const live = (minute: number, players = 5) =>
    ({ name: 'A', map: 'chernarusplus', players, max_players: 60, ping_ms: 40, version: '1.28', world_time: world(minute) });
  const answering = (seq: number, serverId: string, server: ReturnType<typeof live> | null) => {
    const base = snap(seq);
    return {
      ...base,
      settings: { ...base.settings, server_id: serverId },
      servers: [...base.servers, { ...base.servers[0], id: 'b', name: 'Bravo' }],
      readiness: { server_id: serverId, state: 'READY', notice: { code: 'READY' }, mods: [], server, passport: { kind: 'NONE' } },
    } as unknown as Snapshot;
  };

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it('notes the answer time of a changed record only, and the first answer once', () => {
    const store = new LauncherStore();
    store.intake(answering(1, 'a', live(600)));
    expect(store.answeredAt).toBe(1_000_000);
    const first = store.firstAnswerAt;
    expect(first).not.toBeNull();
    vi.setSystemTime(1_030_000);
    store.intake(answering(2, 'a', live(600)));
    expect(store.answeredAt).toBe(1_000_000);
    vi.setSystemTime(1_060_000);
    store.intake(answering(3, 'a', live(602, 6)));
    expect(store.answeredAt).toBe(1_060_000);
    expect(store.firstAnswerAt).toBe(first);
  });

  it.each([
    ['the same server keeps its running clock', 'a', 604],
    ['another server starts from its own report', 'b', 603],
  ])('%s', (_name, next, minute) => {
    const store = new LauncherStore();
    store.intake(answering(1, 'a', live(600)));
    vi.setSystemTime(1_060_000);
    store.intake(answering(2, next, live(603)));
    expect(store.clock?.minute).toBeCloseTo(minute, 6);
    expect(store.clock?.sent).toBe(603);
  });

  it('clears the clock when the record goes, and leaves the answer time', () => {
    const store = new LauncherStore();
    store.intake(answering(1, 'a', live(600)));
    vi.setSystemTime(1_060_000);
    store.intake(answering(2, 'a', null));
    expect(store.clock).toBeNull();
    expect(store.answeredAt).toBe(1_000_000);
  });
});

describe('copying the diagnostics', () => {
  let written: string[];
  let answer: { ok: boolean; value?: unknown; error?: unknown };

  beforeEach(() => {
    written = [];
    vi.stubGlobal('window', {
      __KELO_SHELL__: { invoke: async () => answer },
    });
    vi.stubGlobal('navigator', { clipboard: { writeText: async (t: string) => void written.push(t) } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('copies the report and says so', async () => {
    answer = { ok: true, value: 'REPORT' };
    const store = new LauncherStore();
    expect(await store.copyDiagnostics()).toBe(true);
    expect(written).toEqual(['REPORT']);
    expect(store.error).toBeNull();
  });

  it('treats the timed-out answer as a failure and copies nothing', async () => {
    answer = { ok: true, value: DIAGNOSTICS_TIMED_OUT };
    const store = new LauncherStore();
    expect(await store.copyDiagnostics()).toBeNull();
    expect(written).toEqual([]);
    expect(store.errorMessage).toBe('The launcher could not do that. Try again');
  });

  it('records a refusal as the error', async () => {
    answer = { ok: false, error: { code: 'ACTION_FAILED', action: 'OPEN_LOG', detail: 'x' } };
    const store = new LauncherStore();
    expect(await store.copyDiagnostics()).toBeNull();
    expect(store.errorMessage).toBe('Could not open the log. Details are in the log');
  });

  it('hands the report back when no clipboard takes it', async () => {
    answer = { ok: true, value: 'REPORT' };
    vi.stubGlobal('navigator', { clipboard: { writeText: async () => Promise.reject(new Error('denied')) } });
    const appended: { remove: () => void }[] = [];
    vi.stubGlobal('document', {
      createElement: () => ({ style: {}, setAttribute() {}, select() {}, remove() {} }),
      body: { appendChild: (el: { remove: () => void }) => appended.push(el) },
      execCommand: () => false,
    });
    const store = new LauncherStore();
    expect(await store.copyDiagnostics()).toBe('REPORT');
    expect(appended).toHaveLength(1);
  });
});
