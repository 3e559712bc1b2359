// The News page's pure rules: which of its states shows, the notes above the
// list, the picture chosen for a post without a cover, and where the rubric
// filter goes when the rubrics change under it.
import type { Language, NewsPost, NewsSourceState, NewsView } from './snapshot';
import { mainTexts } from './texts';
import { shortDate } from './texts/format';
import { fileSchemeUrl } from './bridge';

export type NewsState = 'loading' | 'empty' | 'failed' | 'list';

/** Picture pixels of the world map; a post without a cover shows one of them. */
export const CROP_POINTS: readonly (readonly [number, number])[] = [
  [877, 625],
  [1007, 335],
  [1428, 918],
  [560, 760],
  [1750, 400],
  [300, 300],
  [1250, 650],
];

/** A stable crop for an id, so the same post keeps its picture between starts. */
export function cropIndex(id: string): number {
  let h = 7;
  for (const ch of id) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return h % CROP_POINTS.length;
}

export function cropOf(id: string): readonly [number, number] {
  return CROP_POINTS[cropIndex(id)];
}

const sources = (news: NewsView): NewsSourceState[] => [news.site, news.steam];

// A missing key is not a failure: that feed is simply not configured here.
const failing = (s: NewsSourceState) => !s.loaded && s.problem !== null && s.problem !== 'NO_KEY';

export function newsStateOf(news: NewsView | null | undefined): NewsState {
  if (news && news.posts.length > 0) return 'list';
  if (!news) return 'loading';
  const unloaded = sources(news).filter((s) => !s.loaded);
  if (unloaded.length > 0) {
    if (news.loading) return 'loading';
    if (unloaded.some((s) => s.problem === null) && !unloaded.some((s) => s.problem !== null && s.problem !== 'NO_KEY')) return 'loading';
  }
  if (unloaded.some(failing)) return 'failed';
  return 'empty';
}

export interface NewsNotes {
  outdated: boolean;
  newer: string[];
  failed: string[];
  /** "Try again" follows the notes when some feed did not load. */
  retry: boolean;
}

export function notesOf(lang: Language, news: NewsView | null | undefined): NewsNotes {
  const t = mainTexts[lang].newsPage;
  const out: NewsNotes = { outdated: false, newer: [], failed: [], retry: false };
  if (!news) return out;
  out.outdated = sources(news).some((s) => s.loaded && s.outdated);
  if (news.site.problem === 'NEWER_VERSION') out.newer.push(t.updateForSite);
  if (news.steam.problem === 'NEWER_VERSION') out.newer.push(t.updateForSteam);
  if (!news.loading) {
    const didNotLoad = (s: NewsSourceState) => failing(s) && s.problem !== 'NEWER_VERSION';
    if (didNotLoad(news.site)) out.failed.push(t.siteFailed);
    if (didNotLoad(news.steam)) out.failed.push(t.steamFailed);
  }
  out.retry = out.failed.length > 0;
  return out;
}

export function notesLine(lang: Language, notes: NewsNotes): string {
  const parts = [...(notes.outdated ? [mainTexts[lang].newsPage.outdated] : []), ...notes.newer, ...notes.failed];
  return parts.join(' · ');
}

export interface NewsItem {
  id: string;
  source: NewsPost['source'];
  unread: boolean;
  rubric: string;
  title: string;
  summary: string;
  fallback: boolean;
  date: string;
  body: string | null;
  crop: readonly [number, number];
  image: string | null;
}

/** The cover's address, or null when there is none or it cannot be named. */
export function coverUrl(cover: string | null | undefined): string | null {
  if (!cover) return null;
  try {
    return fileSchemeUrl(cover, 'cover');
  } catch {
    return null;
  }
}

export function newsItem(lang: Language, post: NewsPost, timeZone?: string, now?: number): NewsItem {
  const t = mainTexts[lang].newsPage;
  const text = post[lang] ?? post.en;
  return {
    id: post.id,
    source: post.source,
    unread: post.unread,
    rubric: post.source === 'STEAM' ? t.fromDayz : t.fromServer,
    title: text?.title ?? '',
    summary: text?.summary ?? '',
    fallback: Boolean(text?.fallback),
    date: shortDate(lang, post.date, post.source === 'SITE', timeZone, now),
    body: text?.summary ? text.summary : null,
    crop: cropOf(post.id),
    image: coverUrl(post.cover),
  };
}

export interface RubricEntry {
  name: string;
  count: number;
  unread: boolean;
}

/** Rubrics in order of first appearance, with their counts and unread marks. */
export function rubricsOf(items: readonly NewsItem[]): RubricEntry[] {
  const out: RubricEntry[] = [];
  for (const item of items) {
    let entry = out.find((r) => r.name === item.rubric);
    if (!entry) out.push((entry = { name: item.rubric, count: 0, unread: false }));
    entry.count += 1;
    entry.unread ||= item.unread;
  }
  return out;
}

/**
 * Where the filter goes when the rubric list changes: it stays while its
 * rubric exists, else it takes the rubric now at the same place, else none.
 */
export function movedRubric(chosen: string | null, before: readonly string[], after: readonly string[]): string | null {
  if (chosen === null || after.includes(chosen)) return chosen;
  const at = before.indexOf(chosen);
  if (at < 0) return null;
  return after[at] ?? null;
}
