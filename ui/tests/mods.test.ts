import { describe, expect, it } from 'vitest';
import { detailActions, setFigures, tileBar, tileTone, tileWord } from '../src/lib/mods';
import { boardTexts } from '../src/lib/texts/boards';
import type { DownloadProgress, ModEntry, ModState, ModsJob } from '../src/lib/snapshot';

const mod = (id: string, state: ModState): ModEntry => ({ id, name: `Mod ${id}`, state, local: null, server: null, workshop: null }) as ModEntry;
const job = (over: Partial<ModsJob> = {}): ModsJob => ({ supported: true, running: false, items: [], problem: null, steam_starting: false, ...over });
const item = (id: string, phase: DownloadProgress['phase'], downloaded = 0, total = 0): DownloadProgress => ({ id, phase, downloaded, total });

describe('tiles', () => {
  it.each([
    ['READY', job({ running: true, items: [item('1', 'DOWNLOADING', 5, 10)] }), 'ok', 'ready', 100],
    ['MISSING', job(), 'wait', 'not downloaded', 0],
    ['UPDATE_PENDING', job(), 'wait', 'waiting for Steam', 0],
    ['SERVER_UPDATING', job(), 'wait', 'server updating', 0],
    ['SERVER_REJECTED', job(), 'bad', 'server refused', 0],
    ['MISMATCH', job(), 'bad', 'does not match', 0],
    ['UNKNOWN', job(), 'bad', 'version unknown', 0],
    ['DOWNLOADING', job(), 'busy', 'downloading', 0],
    ['MISSING', job({ items: [item('1', 'FAILED')] }), 'bad', 'refused by Steam', 0],
    ['MISSING', job({ running: true, items: [item('1', 'SUBSCRIBING')] }), 'busy', 'subscribing', 0],
    ['MISSING', job({ running: true, items: [item('1', 'QUEUED')] }), 'busy', 'in Steam queue', 0],
    ['MISSING', job({ running: true, items: [item('1', 'DOWNLOADING', 2, 3)] }), 'busy', 'downloading · 67%', 67],
    ['MISSING', job({ running: true, items: [item('1', 'DOWNLOADING', 9, 0)] }), 'busy', 'downloading', 0],
    ['MISSING', job({ running: true, items: [item('1', 'INSTALLING', 300, 200)] }), 'busy', 'installing', 100],
    ['MISSING', job({ running: true, items: [item('1', 'DONE', 10, 10)] }), 'wait', 'not downloaded', 0],
    // An idle job's leftover item no longer speaks for the mod.
    ['MISSING', job({ items: [item('1', 'DOWNLOADING', 5, 10)] }), 'wait', 'not downloaded', 0],
  ] as const)('%s with %j', (state, j, tone, word, fill) => {
    const m = mod('1', state);
    expect(tileTone(m, j)).toBe(tone);
    expect(tileWord('en', m, j)).toBe(word);
    expect(tileBar(m, j).fill).toBe(fill);
  });
  it('hatches the bar while Steam installs', () => {
    expect(tileBar(mod('1', 'MISSING'), job({ running: true, items: [item('1', 'INSTALLING', 1, 2)] })).hatched).toBe(true);
  });
});

describe('set figures', () => {
  it('one missing mod of three with an idle job: install one, tone wait', () => {
    const f = setFigures({ mods: [mod('1', 'READY'), mod('2', 'MISSING'), mod('3', 'READY')], job: job(), incomplete: false, share: null });
    expect(f).toMatchObject({ n: 3, r: 2, c: 1, canDownload: true, anyMissing: true, tone: 'wait', share: null });
  });
  it.each([
    ['unsupported job', job({ supported: false }), false],
    ['running job', job({ running: true }), false],
    ['Steam starting', job({ steam_starting: true }), false],
  ] as const)('no download with %s', (_n, j, can) => {
    expect(setFigures({ mods: [mod('1', 'MISSING')], job: j, incomplete: false, share: null }).canDownload).toBe(can);
  });
  it('no download from an incomplete list; a failed item makes the set bad', () => {
    expect(setFigures({ mods: [mod('1', 'MISSING')], job: job(), incomplete: true, share: null }).canDownload).toBe(false);
    expect(setFigures({ mods: [mod('1', 'MISSING')], job: job({ items: [item('1', 'FAILED')] }), incomplete: false, share: null }).tone).toBe('bad');
  });
});

describe('detail actions', () => {
  const names = (xs: { action: string; disabled: boolean }[]) => xs.map((x) => `${x.action}${x.disabled ? '-' : ''}`);
  it.each([
    ['missing, idle job', mod('1', 'MISSING'), job(), null, false, ['download', 'workshop']],
    ['missing, no job', mod('1', 'MISSING'), job({ supported: false }), null, false, ['workshop']],
    ['pending update', mod('1', 'UPDATE_PENDING'), job(), null, false, ['download', 'workshop', 'restart', 'verify']],
    ['pending update while Steam restarts', mod('1', 'UPDATE_PENDING'), job(), null, true, ['download', 'workshop', 'restart-', 'verify-']],
    ['ready, another mod is checked', mod('1', 'READY'), job(), { id: '2', phase: 'CHECKING', faults: [] }, false, ['workshop', 'verify-']],
    ['ready, its check found faults', mod('1', 'READY'), job(), { id: '1', phase: 'DONE', faults: [{ kind: 'NO_ADDONS' }] }, false, ['workshop', 'redownload', 'verify']],
  ] as const)('%s', (_n, m, j, check, restarting, expected) => {
    expect(names(detailActions('en', { mod: m, job: j, check: check as never, steamRestarting: restarting, inGame: false }))).toEqual(expected);
  });
  it('words the Workshop button by the job and the state', () => {
    const label = (j: ModsJob) => detailActions('en', { mod: mod('1', 'MISSING'), job: j, check: null, steamRestarting: false, inGame: false }).find((b) => b.action === 'workshop')!;
    expect(label(job({ supported: false }))).toMatchObject({ label: 'Subscribe in Steam Workshop ↗', quiet: false });
    expect(label(job())).toMatchObject({ label: 'Open in Steam Workshop ↗', quiet: true });
  });
});

describe('sentences of the Mods page', () => {
  // The screen shows these lines whole; each language orders and declines them itself.
  it.each([
    ['en', 'Alpha · 3\u00a0mods', 'Set · Alpha · 1\u00a0mod', 'Server mod · 2nd', 'Workshop 1559212036', '11th in load order · required'],
    ['ru', 'Alpha · 3\u00a0мода', 'Набор · Alpha · 1\u00a0мод', 'Мод сервера · 2-й', 'Мастерская · 1559212036', '11-й в\u00a0порядке загрузки · обязательный'],
    ['uk', 'Alpha · 3\u00a0моди', 'Набір · Alpha · 1\u00a0мод', 'Мод сервера · 2-й', 'Майстерня · 1559212036', '11-й у\u00a0порядку підключення · обов’язковий'],
    ['pl', 'Alpha · 3\u00a0mody', 'Zestaw · Alpha · 1\u00a0mod', 'Mod serwera · 2.', 'Warsztat · 1559212036', '11. w\u00a0kolejności ładowania · wymagany'],
    ['cs', 'Alpha · 3\u00a0mody', 'Sada · Alpha · 1\u00a0mod', 'Mod serveru · 2.', 'Workshop 1559212036', '11. v\u00a0pořadí načítání · povinný'],
    ['de', 'Alpha · 3\u00a0Mods', 'Set · Alpha · 1\u00a0Mod', 'Server-Mod · 2.', 'Workshop 1559212036', '11. in der Ladereihenfolge · erforderlich'],
  ] as const)('%s', (lang, count, set, tile, workshop, order) => {
    const t = boardTexts[lang].mods;
    expect(t.serverCount('Alpha', 3)).toBe(count);
    expect(t.setCaption('Alpha', 1)).toBe(set);
    expect(t.serverModAt(2)).toBe(tile);
    expect(t.workshopItem('1559212036')).toBe(workshop);
    expect(t.inLoadOrder(11)).toBe(order);
  });
});
