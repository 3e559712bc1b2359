import { describe, expect, it } from 'vitest';
import { LANGUAGES, type Language } from '../src/lib/snapshot';
import { LOCALES, markTokens, ordinal, pluralCategory, signedDegrees } from '../src/lib/texts/format';
import { mainTexts } from '../src/lib/texts/main';
import { findingRuns, findingText, formatSize, modCheckText, playedLine } from '../src/lib/texts/selectors';

const NB = '\u00a0';

describe('sizes', () => {
  it.each<[Language, number, string]>([
    ['en', 999_999_999, `1000${NB}MB`],
    ['en', 1e9, `1.0${NB}GB`],
    ['ru', 1e9, `1,0${NB}ГБ`],
    ['de', 1_234_567_890_123, `1234,6${NB}GB`],
    ['en', 1_234_567_890_123, `1234.6${NB}GB`],
    ['uk', 2_449_999_999, `2,4${NB}ГБ`],
    ['en', 0, `0${NB}MB`],
    ['en', 499_999, `0${NB}MB`],
    ['cs', 500_000, `1${NB}MB`],
  ])('%s %d bytes → %s', (lang, bytes, text) => {
    expect(formatSize(lang, bytes)).toBe(text);
  });

  it('rounds a missing byte up to a whole megabyte', () => {
    expect(modCheckText('en', { kind: 'SMALLER', missing: 1 })).toBe(`1${NB}MB of files missing`);
    expect(modCheckText('en', { kind: 'SMALLER', missing: 1_000_001 })).toBe(`2${NB}MB of files missing`);
    expect(modCheckText('en', { kind: 'SMALLER', missing: 2_050_000_000 })).toBe(`2.1${NB}GB of files missing`);
  });
});

describe('ordinals', () => {
  it.each<[Language, number, string]>([
    ['en', 1, '1st'],
    ['en', 2, '2nd'],
    ['en', 3, '3rd'],
    ['en', 4, '4th'],
    ['en', 11, '11th'],
    ['en', 12, '12th'],
    ['en', 13, '13th'],
    ['en', 21, '21st'],
    ['en', 112, '112th'],
    ['en', 101, '101st'],
    ['de', 3, '3.'],
    ['cs', 3, '3.'],
    ['pl', 3, '3.'],
    ['ru', 3, '3-й'],
    ['uk', 3, '3-й'],
  ])('%s %d → %s', (lang, n, text) => {
    expect(ordinal(lang, n)).toBe(text);
  });
});

describe('signed degrees', () => {
  it.each([
    [5, '+5°'],
    [-3, '\u22123°'],
    [0, '0°'],
  ])('%d → %s', (t, text) => expect(signedDegrees(t)).toBe(text));
});

describe('marked tokens', () => {
  it('skips an occurrence glued to a digit', () => {
    expect(markTokens('50 of 5', ['5'])).toEqual([
      { text: '50 of ', tech: false },
      { text: '5', tech: true },
    ]);
  });

  it('does not let two tokens take the same stretch and keeps text order', () => {
    expect(markTokens('lost 12 of 12 replies', ['12', '12'])).toEqual([
      { text: 'lost ', tech: false },
      { text: '12', tech: true },
      { text: ' of ', tech: false },
      { text: '12', tech: true },
      { text: ' replies', tech: false },
    ]);
  });

  it('leaves the text alone when a token is only found inside a longer number or is empty', () => {
    expect(markTokens('ping 150 ms', ['15', ''])).toEqual([{ text: 'ping 150 ms', tech: false }]);
  });
});

describe('findings', () => {
  it('rounds a clock 150 s behind to 3 min slow and marks the minutes', () => {
    const finding = { kind: 'CLOCK_OFF', seconds: -150 };
    expect(findingText('en', finding)).toBe(
      "The computer's clock is 3\u00a0min slow: sign-in and secure connections fail because of it",
    );
    expect(findingRuns('en', finding)).toEqual([
      { text: "The computer's clock is ", tech: false },
      { text: '3', tech: true },
      { text: '\u00a0min slow: sign-in and secure connections fail because of it', tech: false },
    ]);
    expect(findingText('en', { kind: 'CLOCK_OFF', seconds: 180 })).toContain('3\u00a0min fast');
  });

  it('shows names and sizes as technical runs, the sentence around them as plain text', () => {
    expect(findingRuns('en', { kind: 'VPN_ON', names: ['wg0', 'tun1'] })).toEqual([
      { text: 'A VPN is on (', tech: false },
      { text: 'wg0', tech: true },
      { text: ', ', tech: false },
      { text: 'tun1', tech: true },
      { text: '). If the game kicks or lags, try without it', tech: false },
    ]);
    expect(findingRuns('ru', { kind: 'DISK_LOW', free: 1e9 })[1]).toEqual({ text: `1,0${NB}ГБ`, tech: true });
  });

  it('marks both numbers of a lossy link even when they are equal', () => {
    const runs = findingRuns('en', { kind: 'LOSSY', lost: 4, sent: 4 });
    expect(runs.filter((r) => r.tech).map((r) => r.text)).toEqual(['4', '4']);
  });

  // After "of" the noun takes the total's form: one of 21 replies is "из 21 ответа".
  it.each<[Language, number, string]>([
    ['ru', 21, 'из 21\u00a0ответа'],
    ['ru', 1, 'из 1\u00a0ответа'],
    ['ru', 3, 'из 3\u00a0ответов'],
    ['ru', 20, 'из 20\u00a0ответов'],
    ['ru', 111, 'из 111\u00a0ответов'],
    ['uk', 21, 'з\u00a021\u00a0відповіді'],
    ['uk', 4, 'з\u00a04\u00a0відповідей'],
    ['uk', 25, 'з\u00a025\u00a0відповідей'],
  ])('%s: a lossy link of %d replies reads "%s"', (lang, sent, part) => {
    expect(findingText(lang, { kind: 'LOSSY', lost: 1, sent })).toContain(part);
  });

  it.each([
    [{ kind: 'BATTLEYE_SERVICE', state: 'DISABLED' }, 'disabled in Windows'],
    [{ kind: 'BATTLEYE_SERVICE', state: 'BROKEN' }, 'file is gone'],
    [{ kind: 'BATTLEYE_SERVICE', state: 'STOPPED' }, 'is not installed'],
    [{ kind: 'LOSS_FROM', place: 'PROVIDER', hop: 2 }, 'from hop 2\u00a0on, right after the router'],
    [{ kind: 'LOSS_FROM', place: 'BEYOND', hop: 5 }, 'from hop 5\u00a0on, past the provider'],
    [{ kind: 'LOSS_FROM', place: 'HOME', hop: 1 }, 'from the router on'],
    [{ kind: 'PROXY_ON' }, 'A system proxy is on'],
  ])('%o reads "%s"', (finding, part) => {
    expect(findingText('en', finding)).toContain(part);
  });
});

describe('played time', () => {
  const now = Date.UTC(2026, 11, 16, 9, 0) ;
  const lastSeen = Date.UTC(2026, 9, 14, 22, 51) / 1000;

  it.each<[Language, { seconds: number; last_seen: number | null }, string]>([
    ['en', { seconds: 770_400, last_seen: lastSeen }, `214${NB}h played · last played 14${NB}Oct, 22:51`],
    ['en', { seconds: 59, last_seen: null }, `1${NB}min played`],
    ['en', { seconds: 3599, last_seen: null }, `59${NB}min played`],
    ['en', { seconds: 0, last_seen: null }, ''],
    ['en', { seconds: 0, last_seen: Date.UTC(2025, 2, 1, 8, 5) / 1000 }, 'last played 1\u00a0Mar 2025, 08:05'],
    ['ru', { seconds: 7200, last_seen: lastSeen }, `сыграно 2${NB}ч · последняя игра 14${NB}окт, 22:51`],
  ])('%s %o → %s', (lang, played, text) => {
    expect(playedLine(lang, played, 'UTC', now)).toBe(text);
  });
});

// The integer rules each language's grammar uses, written out independently of
// Intl so that the tables and the runtime's plural data are checked together.
function expectedCategory(lang: Language, n: number): string {
  const m10 = n % 10;
  const m100 = n % 100;
  switch (lang) {
    case 'en':
    case 'de':
      return n === 1 ? 'one' : 'other';
    case 'ru':
    case 'uk':
      if (m10 === 1 && m100 !== 11) return 'one';
      if (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14)) return 'few';
      return 'many';
    case 'pl':
      if (n === 1) return 'one';
      if (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14)) return 'few';
      return 'many';
    case 'cs':
      if (n === 1) return 'one';
      if (n >= 2 && n <= 4) return 'few';
      return 'other';
  }
}

const MOD_WORDS: Record<Language, Record<string, string>> = {
  en: { one: 'mod', other: 'mods' },
  de: { one: 'Mod', other: 'Mods' },
  ru: { one: 'мод', few: 'мода', many: 'модов' },
  uk: { one: 'мод', few: 'моди', many: 'модів' },
  pl: { one: 'mod', few: 'mody', many: 'modów' },
  cs: { one: 'mod', few: 'mody', other: 'modů' },
};

describe('plural categories', () => {
  const numbers = [0, 1, 2, 3, 4, 5, 10, 11, 12, 14, 15, 21, 22, 24, 25, 101, 102, 111, 112, 1001, 1022];

  it.each(LANGUAGES.map((l) => [l]))('%s: the runtime agrees with the language rule and the tables use it', (lang) => {
    const rules = new Intl.PluralRules(LOCALES[lang]);
    for (const n of numbers) {
      const category = expectedCategory(lang, n);
      expect(rules.select(n), `${lang} ${n}`).toBe(category);
      expect(pluralCategory(lang, n)).toBe(category);
      expect(mainTexts[lang].modCount(n), `${lang} ${n}`).toBe(`${n}\u00a0${MOD_WORDS[lang][category]}`);
    }
  });

  it('reads a missing-mods notice with the right count word', () => {
    expect(mainTexts.en.notice.MODS_MISSING(mainTexts.en.modCount(1))).toBe(
      'Not downloaded: 1\u00a0mod. Subscribe to them in Steam Workshop',
    );
  });
});
