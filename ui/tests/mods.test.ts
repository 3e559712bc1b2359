import { describe, expect, it } from 'vitest';
import { detailActions, setFigures, tileBar, tileTone, tileWord } from '../src/lib/mods';
import type { DownloadProgress, Language, ModEntry, ModState, ModsJob } from '../src/lib/snapshot';
import { boardTexts } from '../src/lib/texts/boards';
import { ordinal } from '../src/lib/texts/format';

const LANGUAGES: Language[] = ['en', 'ru', 'uk', 'pl', 'cs', 'de'];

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

describe('the page\'s sentences', () => {
  const t = boardTexts.en.mods;
  it.each([
    ['count line', () => t.countLine('Alpha', 1), 'Alpha · 1 mod'],
    ['set caption', () => t.setCaption('Alpha', 3), 'Set · Alpha · 3 mods'],
    ['tile of a server mod', () => t.serverModAt(2), 'Server mod · 2nd'],
    ['tile of the twelfth', () => t.serverModAt(12), 'Server mod · 12th'],
    ['Workshop item', () => t.workshopItem('450814997'), 'Workshop 450814997'],
  ])('%s', (_name, text, expected) => expect(text()).toBe(expected));

  it.each(LANGUAGES)('%s: every sentence carries its values', (lang) => {
    const m = boardTexts[lang].mods;
    for (const line of [m.countLine('Alpha', 7), m.setCaption('Alpha', 7)]) expect(line).toMatch(/Alpha.*7|7.*Alpha/);
    expect(m.serverModAt(3)).toContain(ordinal(lang, 3));
    expect(m.workshopItem('450814997')).toContain('450814997');
  });
});
