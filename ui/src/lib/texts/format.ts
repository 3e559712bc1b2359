// Language rules shared by every text table: plural categories, ordinals,
// numbers, dates and the marking of technical tokens inside a sentence.
import type { Language } from '../snapshot';

export const LOCALES: Record<Language, string> = {
  en: 'en-GB',
  ru: 'ru-RU',
  uk: 'uk-UA',
  pl: 'pl-PL',
  cs: 'cs-CZ',
  de: 'de-DE',
};

export type PluralForms = { one?: string; few?: string; many?: string; other: string };

const pluralRules = new Map<Language, Intl.PluralRules>();

export function pluralCategory(lang: Language, n: number): string {
  let rules = pluralRules.get(lang);
  if (!rules) {
    rules = new Intl.PluralRules(LOCALES[lang]);
    pluralRules.set(lang, rules);
  }
  return rules.select(n);
}

/** The form of `n` by the language's plural rules, else the "other" form. */
export function pluralForm(lang: Language, n: number, forms: PluralForms): string {
  const category = pluralCategory(lang, n) as keyof PluralForms;
  return forms[category] ?? forms.other;
}

export function ordinal(lang: Language, n: number): string {
  switch (lang) {
    case 'en': {
      const tens = n % 100;
      if (tens >= 11 && tens <= 13) return `${n}th`;
      const suffix = { 1: 'st', 2: 'nd', 3: 'rd' }[n % 10] ?? 'th';
      return `${n}${suffix}`;
    }
    case 'ru':
    case 'uk':
      return `${n}-й`;
    default:
      return `${n}.`;
  }
}

/** "+5°", "−3°" (with the minus sign, not the hyphen), "0°". */
export function signedDegrees(t: number): string {
  const sign = t > 0 ? '+' : t < 0 ? '\u2212' : '';
  return `${sign}${Math.abs(t)}°`;
}

export const NBSP = '\u00a0';

// A number, and a word of one letter, directly after the start, a space or an opening mark.
const LOOSE_NUMBER = /(?<=^|[\s(\[«„“"‚'])([+\u2212-]?\d+(?:[.,:]\d+)*%?) (?=\S)/gu;
const LOOSE_LETTER = /(?<=^|[\s(\[«„“"‚'])(\p{L}) (?=\S)/gu;

/** The languages whose typesetting keeps a one-letter word ("z", "в", "i") off a line's end. */
export const ONE_LETTER_BOUND: ReadonlySet<Language> = new Set(['cs', 'pl', 'ru', 'uk']);

/**
 * Binds each number to the word after it with a no-break space, and in the languages that ask
 * for it each one-letter word too, so that no line ends on "1" or on "z" in "připraveno 1 z 5".
 */
export function keepTogether(lang: Language, text: string): string {
  const bound = text.replace(LOOSE_NUMBER, `$1${NBSP}`);
  return ONE_LETTER_BOUND.has(lang) ? bound.replace(LOOSE_LETTER, `$1${NBSP}`) : bound;
}

// The phrases `keptTogether` made, with the language each keeps.
const keptPhrases = new WeakMap<(...args: unknown[]) => unknown, Language>();

/**
 * `keepTogether` for the table's own words of a built phrase: the text values put into it (an ID,
 * a file's name, a callsign) keep their spaces as given, so a value copied out of the sentence is
 * the value that was put in.
 */
function keepOwnWords(lang: Language, text: string, values: readonly unknown[]): string {
  const bound = keepTogether(lang, text);
  if (bound === text) return text;
  let out = bound;
  for (const value of values) {
    // Only a value's own spaces can have changed; the binding swaps one space for one no-break
    // space, so a place in the text is the same place in the bound text.
    if (typeof value !== 'string' || !value.includes(' ')) continue;
    for (let at = text.indexOf(value); at >= 0; at = text.indexOf(value, at + value.length)) {
      out = out.slice(0, at) + value + out.slice(at + value.length);
    }
  }
  return out;
}

/**
 * The same table with every fixed text, every item of its lists and every phrase it builds
 * passed through `keepTogether`; the shapes of lists and the functions' arity stay as they are.
 */
export function keptTogether<T>(lang: Language, table: T): T {
  if (typeof table === 'string') return keepTogether(lang, table) as T;
  if (Array.isArray(table)) return table.map((item: unknown) => keptTogether(lang, item)) as T;
  if (typeof table === 'function') {
    const phrase = table as (...args: unknown[]) => unknown;
    // Tables composed from tables already kept together hold their phrases as they are.
    if (keptPhrases.get(phrase) === lang) return table;
    const kept = (...args: unknown[]) => {
      const out = phrase(...args);
      return typeof out === 'string' ? keepOwnWords(lang, out, args) : out;
    };
    Object.defineProperty(kept, 'length', { value: phrase.length });
    keptPhrases.set(kept, lang);
    return kept as T;
  }
  if (table && typeof table === 'object') {
    return Object.fromEntries(Object.entries(table).map(([k, v]) => [k, keptTogether(lang, v)])) as T;
  }
  return table;
}

/** A table per language, each with its texts and phrases kept together. */
export function keptTogetherAll<T>(tables: Record<Language, T>): Record<Language, T> {
  return Object.fromEntries(Object.entries(tables).map(([lang, t]) => [lang, keptTogether(lang as Language, t)])) as Record<Language, T>;
}

/** Decimal sizes: one decimal of gigabytes from 10^9 bytes up, whole megabytes below. */
export function formatSizeWith(lang: Language, bytes: number, units: { gb: string; mb: string }): string {
  if (bytes >= 1e9) {
    const value = new Intl.NumberFormat(LOCALES[lang], {
      minimumFractionDigits: 1,
      maximumFractionDigits: 1,
      useGrouping: false,
    }).format(bytes / 1e9);
    return `${value}${NBSP}${units.gb}`;
  }
  const mb = Math.max(0, Math.round(bytes / 1e6));
  return `${mb}${NBSP}${units.mb}`;
}

export function clockTime(lang: Language, unixSeconds: number, timeZone?: string): string {
  return new Intl.DateTimeFormat(LOCALES[lang], {
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
    timeZone,
  }).format(new Date(unixSeconds * 1000));
}

function yearOf(ms: number, timeZone?: string): string {
  return new Intl.DateTimeFormat('en-GB', { year: 'numeric', timeZone }).format(new Date(ms));
}

export function shortDate(
  lang: Language,
  unixSeconds: number,
  withTime = false,
  timeZone?: string,
  now: number = Date.now(),
): string {
  const at = unixSeconds * 1000;
  let text = new Intl.DateTimeFormat(LOCALES[lang], { day: 'numeric', month: 'short', timeZone }).format(new Date(at));
  // "14 окт." reads better without the abbreviation's full stop at the very end.
  text = text.replace(/(\p{L})\.$/u, '$1');
  const year = yearOf(at, timeZone);
  if (year !== yearOf(now, timeZone)) text += ` ${year}`;
  if (withTime) text += `, ${clockTime(lang, unixSeconds, timeZone)}`;
  // "14 Oct" stays on one line wherever the date is put.
  return keepTogether(lang, text);
}

export interface Run {
  text: string;
  tech: boolean;
}

const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9';

/**
 * Cuts a sentence into plain and technical runs: each token is marked at its
 * first occurrence that overlaps no earlier mark and is not glued to a digit
 * ("5" inside "50" is not the number 5).
 */
export function markTokens(text: string, tokens: string[]): Run[] {
  const taken: [number, number][] = [];
  for (const token of tokens) {
    if (!token) continue;
    let from = 0;
    for (;;) {
      const at = text.indexOf(token, from);
      if (at < 0) break;
      const end = at + token.length;
      const overlaps = taken.some(([s, e]) => at < e && s < end);
      const gluedBefore = isDigit(token[0]) && isDigit(text[at - 1]);
      const gluedAfter = isDigit(token[token.length - 1]) && isDigit(text[end]);
      if (!overlaps && !gluedBefore && !gluedAfter) {
        taken.push([at, end]);
        break;
      }
      from = at + 1;
    }
  }
  taken.sort((a, b) => a[0] - b[0]);
  const runs: Run[] = [];
  let pos = 0;
  for (const [s, e] of taken) {
    if (s > pos) runs.push({ text: text.slice(pos, s), tech: false });
    runs.push({ text: text.slice(s, e), tech: true });
    pos = e;
  }
  if (pos < text.length) runs.push({ text: text.slice(pos), tech: false });
  return runs;
}
