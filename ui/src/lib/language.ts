import { LANGUAGES, type Language } from './snapshot';

export function isLanguage(code: unknown): code is Language {
  return typeof code === 'string' && (LANGUAGES as readonly string[]).includes(code);
}

export function normalizeLanguage(code: unknown): Language {
  return isLanguage(code) ? code : 'en';
}

interface NavigatorLike {
  languages?: readonly string[];
  language?: string;
}

function currentNavigator(): NavigatorLike | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator;
}

/**
 * The first of the browser's preferred languages that the interface speaks.
 * Belarusian and Kazakh readers get Russian rather than English; anything
 * unknown falls back to English.
 */
export function browserLanguage(nav: NavigatorLike | undefined = currentNavigator()): Language {
  let list: readonly string[] = [];
  if (nav) {
    if (Array.isArray(nav.languages) && nav.languages.length > 0) list = nav.languages;
    else if (typeof nav.language === 'string') list = [nav.language];
  }
  for (const entry of list) {
    const base = String(entry).toLowerCase().split(/[-_]/)[0];
    if (isLanguage(base)) return base;
    if (base === 'be' || base === 'kk') return 'ru';
  }
  return 'en';
}
