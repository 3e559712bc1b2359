import { describe, expect, it } from 'vitest';
import { cropIndex, cropOf, movedRubric, newsStateOf, notesLine, notesOf } from '../src/lib/news';
import type { NewsSourceState, NewsView } from '../src/lib/snapshot';

const src = (loaded: boolean, problem: string | null = null, outdated = false): NewsSourceState => ({ loaded, outdated, problem });
const view = (site: NewsSourceState, steam: NewsSourceState, loading = false, posts = 0): NewsView => ({
  posts: Array.from({ length: posts }, (_, i) => ({ id: `p${i}` }) as never),
  site,
  steam,
  loading,
});

describe('cover crop', () => {
  it('hashes the id over UTF-16 units, wrapping at 2^32', () => {
    expect(cropIndex('a')).toBe(6);
    expect(cropOf('a')).toEqual([1250, 650]);
    expect(cropIndex('')).toBe(0);
    // A long id overflows 32 bits many times; the reference is computed with BigInt.
    const id = 'site-2025-10-09-wipe-on-friday-and-more';
    let h = 7n;
    for (const ch of id) h = (h * 31n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
    expect(cropIndex(id)).toBe(Number(h % 7n));
    // An astral character counts once, by its first unit.
    let g = 7n;
    for (const unit of [0xd83d, 0x61]) g = (g * 31n + BigInt(unit)) % 2n ** 32n;
    expect(cropIndex('😀a')).toBe(Number(g % 7n));
  });
});

describe('page state', () => {
  it.each([
    ['no record', null, 'loading'],
    ['posts win over everything', view(src(false, 'UNREACHABLE'), src(false), true, 1), 'list'],
    ['both loaded, no posts', view(src(true), src(true)), 'empty'],
    ['a refresh under way', view(src(false, 'UNREACHABLE'), src(true), true), 'loading'],
    ['site unreachable, steam idle without a problem', view(src(false, 'UNREACHABLE'), src(false)), 'failed'],
    ['no key while steam is pending', view(src(false, 'NO_KEY'), src(false)), 'loading'],
    ['no key once nothing is pending', view(src(false, 'NO_KEY'), src(true)), 'empty'],
    ['newer format only', view(src(false, 'NEWER_VERSION'), src(true)), 'failed'],
  ] as const)('%s', (_name, news, state) => {
    expect(newsStateOf(news)).toBe(state);
  });
});

describe('notes line', () => {
  it('names a newer format without a did-not-load note or a retry', () => {
    const notes = notesOf('en', view(src(false, 'NEWER_VERSION'), src(true)));
    expect(notes.failed).toEqual([]);
    expect(notes.retry).toBe(false);
    expect(notesLine('en', notes)).toBe("The server's news uses a newer format: update the launcher to see it");
  });
  it('joins an outdated copy and the failures, which wait while a refresh runs', () => {
    const failing = view(src(true, null, true), src(false, 'UNREACHABLE'));
    expect(notesLine('en', notesOf('en', failing))).toBe(
      'The news could not be refreshed — showing the last copy, it may be out of date · DayZ news did not load',
    );
    expect(notesOf('en', failing).retry).toBe(true);
    expect(notesOf('en', { ...failing, loading: true }).failed).toEqual([]);
    expect(notesOf('en', view(src(false, 'NO_KEY'), src(true))).failed).toEqual([]);
  });
});

describe('rubric filter', () => {
  it.each([
    ['kept while its rubric exists', 'B', ['A', 'B'], ['B'], 'B'],
    ['moves to the rubric now at its place', 'A', ['A', 'B'], ['B'], 'B'],
    ['clears when nothing is at its place', 'B', ['A', 'B'], ['A'], null],
    ['none stays none', null, ['A'], [], null],
  ] as const)('%s', (_name, chosen, before, after, expected) => {
    expect(movedRubric(chosen, before, after)).toBe(expected);
  });
});
