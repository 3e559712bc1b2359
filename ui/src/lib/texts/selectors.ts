// Turn the codes and records of the snapshot into finished sentences. A screen
// never glues fragments together itself: it calls one of these.
import type { Language, Problem, ConfigError, DocumentError, Finding, ModFault, WorkshopProblem, ModsJob, Played } from '../snapshot';
import { mainTexts } from './main';
import { clockTime as clockTimeIn, formatSizeWith, markTokens, shortDate as shortDateIn, type Run } from './format';

export function formatSize(lang: Language, bytes: number): string {
  return formatSizeWith(lang, bytes, mainTexts[lang].units);
}

export function clockTime(lang: Language, unixSeconds: number, timeZone?: string): string {
  return clockTimeIn(lang, unixSeconds, timeZone);
}

export function shortDate(lang: Language, unixSeconds: number, withTime = false, timeZone?: string, now?: number): string {
  return shortDateIn(lang, unixSeconds, withTime, timeZone, now);
}

export function rejectedText(lang: Language, error: DocumentError | null | undefined, fallback: string): string {
  const r = mainTexts[lang].rejected;
  switch (error?.code) {
    case 'NOT_FETCHED':
      return r.notFetched;
    case 'UNREADABLE':
    case 'STATE_UNAVAILABLE':
      return r.unreadable;
    case 'UNKNOWN_SCHEMA':
      return r.newerSchema;
    default:
      return fallback;
  }
}

const str = (v: unknown) => (v === null || v === undefined ? '' : String(v));
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
/** A text the system wrote, or null when it wrote none. */
const given = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : null);

type FolderFault = keyof (typeof mainTexts)['en']['folderFault'];
const FOLDER_FAULTS = new Set<unknown>(['DISK_FULL', 'READ_ONLY', 'NOT_YOURS', 'OTHER'] satisfies FolderFault[]);

/** Why a write in the data folder failed; a kind from a newer core reads as a failed write. */
function folderFaultText(lang: Language, fault: unknown): string {
  const f = mainTexts[lang].folderFault;
  return f[FOLDER_FAULTS.has(fault) ? (fault as FolderFault) : 'OTHER'];
}

// The settings found at start still wait for a free kept name: the sentence says all that the
// core's own text says (which names are taken), so none is shown under it.
const NAMES_TAKEN = new Set<unknown>(['NAMES_TAKEN', 'UNREAD_NAMES_TAKEN']);
const waitsForName = (problem: Problem) =>
  typeof problem.folder === 'string' && (problem.folder_fault === undefined || problem.folder_fault === null || NAMES_TAKEN.has(problem.folder_fault));

/** A refused settings save: the data folder's fault in the player's words when the core named it. */
function saveRefusedText(lang: Language, problem: Problem): string {
  const t = mainTexts[lang];
  const n = t.notice;
  const folder = problem.folder;
  if (typeof folder !== 'string') return n.ACTION_FAILED(t.action.SAVE_SETTINGS);
  // An answer with the folder alone comes from a core that named the folder only when every
  // kept name was taken.
  if (waitsForName(problem))
    return problem.folder_fault === 'UNREAD_NAMES_TAKEN' ? n.SAVE_SETTINGS_UNREAD_NAMES_TAKEN(folder) : n.SAVE_SETTINGS_NAMES_TAKEN(folder);
  return n.SAVE_SETTINGS_FOLDER(folder, folderFaultText(lang, problem.folder_fault));
}

// What the reader expected, in the player's words; none for a kind it has no words for.
function expectedText(lang: Language, expected: string): string | null {
  const p = mainTexts[lang].configPlace;
  switch (expected) {
    case 'u16': return p.port; // only the two ports are 16-bit; 0 is refused after reading
    case 'u32': return p.wholeNumber('4294967295');
    case 'u64': return p.wholeNumber('18446744073709551615');
    case 'a string': return p.text;
    case 'a sequence': return p.list;
    case 'struct Server': return p.server;
    case 'struct UserConfig': return p.reader.oneObject;
    default: return null;
  }
}

type ReaderWords = keyof (typeof mainTexts)['en']['configPlace']['reader'];

// The reader's fixed messages (the JSON syntax, the file's end, the number and text rules).
const READER_MESSAGES = new Map<string, ReaderWords>(Object.entries({
  'EOF while parsing a value': 'eofValue',
  'EOF while parsing a string': 'eofString',
  'EOF while parsing a list': 'eofList',
  'EOF while parsing an object': 'eofObject',
  'expected `:`': 'colon',
  'expected `,` or `]`': 'commaOrBracket',
  'expected `,` or `}`': 'commaOrBrace',
  'expected ident': 'ident',
  'expected value': 'value',
  'expected `"`': 'key',
  'key must be a string': 'key',
  'invalid escape': 'escape',
  'invalid number': 'number',
  'number out of range': 'range',
  'invalid unicode code point': 'codePoint',
  'control character (\\u0000-\\u001F) found while parsing a string': 'control',
  'lone leading surrogate in hex escape': 'surrogate',
  'unexpected end of hex escape': 'surrogate',
  'trailing comma': 'trailingComma',
  'trailing characters': 'trailingCharacters',
  'recursion limit exceeded': 'nesting',
  'expected array': 'value',
  'expected object': 'object',
} satisfies Record<string, ReaderWords>));

// The player's own server list; the built-in list is a list by its nature.
const USER_FILE = 'servers.json';

// A value of a server's key in the player's file stands after at least `"id":` on its line, and on
// the first line after `{"servers":[{"id":` too; a value before that is the file's first one, inside
// a list: the file written as a list of its two values (the profile name, the servers), whose
// first value, a server, was read as the name.
function atFileStart(line: number, column: number): boolean {
  return line === 1 ? column < 19 : column < 6;
}

// A reading error of a server list: "{message} at line {l} column {c}". The position comes first,
// then what belongs there; a message without words of its own stays as the reader wrote it.
function readingErrorText(lang: Language, file: string, detail: string): string {
  const at = /^(.*) at line (\d+) column (\d+)$/s.exec(detail);
  if (!at) return detail;
  const [, message, line, column] = at;
  const p = mainTexts[lang].configPlace;
  const kind = /^invalid (?:type|value): (.*), expected (.+)$/s.exec(message);
  const key = /^(missing|duplicate) field `(.*)`$/s.exec(message);
  // A record written as a list of its values, with fewer than it needs.
  const short = /^invalid length \d+, expected struct (\w+) with \d+ elements$/s.exec(message);
  let what = message;
  const words = READER_MESSAGES.get(message);
  if (words) what = p.reader[words];
  else if (
    kind &&
    file === USER_FILE &&
    kind[2] === 'a string' &&
    (kind[1] === 'map' || kind[1] === 'sequence') &&
    atFileStart(Number(line), Number(column))
  )
    what = p.reader.oneObject;
  else if (kind) what = expectedText(lang, kind[2]) ?? message;
  else if (key) what = key[1] === 'missing' ? p.missing(key[2]) : p.twice(key[2]);
  else if (short?.[1] === 'Server') what = p.serverAsList;
  else if (short?.[1] === 'UserConfig') what = p.reader.oneObject;
  // Column 0 stands before the line's first character: the line alone says where.
  return column === '0' ? p.atLine(Number(line), what) : p.at(Number(line), Number(column), what);
}

export function configErrorText(lang: Language, error: ConfigError | null | undefined): string | null {
  if (!error) return null;
  const t = mainTexts[lang];
  const c = t.config;
  // An entry that failed its check, named by its file and its number there when known.
  const placed = (text: string) =>
    error.file && typeof error.entry === 'number' ? t.configPlace.place(error.file, error.entry, text) : text;
  switch (error.code) {
    case 'UNREADABLE':
      return c.UNREADABLE(str(error.file), str(error.detail));
    case 'INVALID':
      return c.INVALID(str(error.file), readingErrorText(lang, str(error.file), str(error.detail)));
    case 'BAD_ID':
    case 'DUPLICATE_ID':
    case 'BAD_HOST':
    case 'BAD_PORT':
    case 'BAD_KEY':
      return placed(c[error.code](str(error.id)));
    case 'BAD_TEXT':
      return placed(c.BAD_TEXT(str(error.field)));
    case 'CATALOG_REJECTED': {
      // Fetched and verified, but the data folder cannot keep it: the folder and its fault.
      const folder = error.error?.code === 'STATE_UNAVAILABLE' ? error.error.folder : undefined;
      if (typeof folder === 'string') return t.rejected.catalogUnkept(folder, folderFaultText(lang, error.error?.folder_fault));
      return rejectedText(lang, error.error, t.rejected.catalog);
    }
    case 'NO_SERVERS':
      return c.NO_SERVERS;
    default:
      return t.bridgeFailed;
  }
}

/** The system's exact words under a server list problem's sentence, or null. */
export function configErrorDetail(error: ConfigError | null | undefined): string | null {
  if (error?.code !== 'CATALOG_REJECTED' || error.error?.code !== 'STATE_UNAVAILABLE') return null;
  return typeof error.error.folder === 'string' ? given(error.error.detail) : null;
}

/**
 * The system's exact words shown apart, under a problem's sentence (`noticeText`): only where the
 * sentence names the cause in the player's words, or where the log may hold nothing (a failed
 * write in the data folder, whose log lives there too). Null when there is nothing to add.
 */
export function noticeDetail(problem: Problem | null | undefined): string | null {
  if (!problem) return null;
  if (problem.code === 'CONFIG') return configErrorDetail(problem.error as ConfigError);
  if (problem.code === 'ACTION_FAILED' && problem.action === 'SAVE_SETTINGS')
    return waitsForName(problem) ? null : given(problem.detail);
  return null;
}

export interface NoticeOptions {
  /** Wall-clock milliseconds; the opening time of a closed server is shown only while it lies ahead. */
  now?: number;
  timeZone?: string;
}

const COUNT_CODES = new Set([
  'MODS_MISSING',
  'MODS_DOWNLOADING',
  'MODS_UPDATE_PENDING',
  'MODS_UNKNOWN',
  'MODS_MISMATCH',
  'SERVER_UPDATING',
  'SERVER_REJECTED_UPDATE',
]);

type CountCode =
  | 'MODS_MISSING' | 'MODS_DOWNLOADING' | 'MODS_UPDATE_PENDING' | 'MODS_UNKNOWN'
  | 'MODS_MISMATCH' | 'SERVER_UPDATING' | 'SERVER_REJECTED_UPDATE';

type ClosedKey = 'SERVER_CLOSED_STARTING' | 'SERVER_CLOSED_BY_ADMIN' | 'SERVER_CLOSED_DOWN' | 'SERVER_CLOSED_OTHER';

/** The sentence for a `Problem`: the readiness notice, a launch problem or a command's refusal. */
export function noticeText(
  lang: Language,
  problem: Problem | null | undefined,
  serverName: string,
  options: NoticeOptions = {},
): string | null {
  if (!problem) return null;
  const t = mainTexts[lang];
  const n = t.notice;
  const code = problem.code;
  switch (code) {
    case 'CONFIG':
      return configErrorText(lang, problem.error as ConfigError) ?? t.bridgeFailed;
    case 'SERVER_NOT_FOUND':
      return n.SERVER_NOT_FOUND(str(problem.id));
    case 'DAYZ_DOWNLOADING': {
      const size = num(problem.size);
      return n.DAYZ_DOWNLOADING(size > 0 ? formatSize(lang, size) : null);
    }
    case 'MAP_COUNT_LOW':
      return n.MAP_COUNT_LOW(num(problem.have), num(problem.need));
    case 'PASSPORT_REJECTED':
      return rejectedText(lang, problem.error as DocumentError, t.rejected.passport);
    case 'LAUNCHER_BELOW_MINIMUM':
      return n.LAUNCHER_BELOW_MINIMUM(str(problem.min));
    case 'SERVER_UNAVAILABLE':
    case 'SERVER_UNREACHABLE':
    case 'READY':
      return n[code](serverName);
    case 'SERVER_CLOSED': {
      const reason = str(problem.reason);
      if (reason === 'RESTART') {
        const openAt = problem.open_at;
        const now = options.now ?? Date.now();
        const time =
          typeof openAt === 'number' && openAt * 1000 > now ? clockTime(lang, openAt, options.timeZone) : null;
        return n.SERVER_CLOSED_RESTART(serverName, time);
      }
      const key = `SERVER_CLOSED_${reason}` as ClosedKey;
      return (n[key] ?? n.SERVER_CLOSED_OTHER)(serverName);
    }
    case 'GAME_VERSION_MISMATCH':
      return n.GAME_VERSION_MISMATCH(str(problem.server), str(problem.client));
    case 'SERVER_GAME_UPDATING':
      return n.SERVER_GAME_UPDATING(str(problem.client));
    case 'GAME_EXITED_EARLY':
      return n.GAME_EXITED_EARLY(num(problem.after_secs));
    case 'GAME_CRASHED':
      if (problem.cause === 'GRAPHICS_DRIVER') return n.GAME_CRASHED_DRIVER;
      if (problem.cause === 'OUT_OF_MEMORY') return n.GAME_CRASHED_MEMORY;
      return n.GAME_CRASHED;
    case 'ACTION_FAILED': {
      if (problem.action === 'SAVE_SETTINGS') return saveRefusedText(lang, problem);
      // An action code from a newer core has no words here; half a sentence
      // with a raw code inside reads worse than the plain failure line.
      const action = t.action[str(problem.action) as keyof typeof t.action];
      return action === undefined ? t.bridgeFailed : n.ACTION_FAILED(action);
    }
    case 'BAD_PROFILE_NAME':
      return t.profileName[str(problem.error) as keyof typeof t.profileName] ?? t.bridgeFailed;
  }
  if (COUNT_CODES.has(code)) return n[code as CountCode](t.modCount(num(problem.count)));
  const entry = (n as Record<string, unknown>)[code];
  return typeof entry === 'string' ? entry : t.bridgeFailed;
}

/** Runs of plain text; technical values (names, sizes) are passed through `wrap`. */
export function findingText(lang: Language, finding: Finding, wrap: (value: string) => string = (v) => v): string {
  const c = mainTexts[lang].checkup;
  const names = () => ((finding.names as string[] | undefined) ?? []).map(wrap).join(', ');
  switch (finding.kind) {
    case 'LOSSY':
      return c.LOSSY(num(finding.lost), num(finding.sent));
    case 'HIGH_PING':
      return c.HIGH_PING(num(finding.ms));
    case 'JUMPY':
      return c.JUMPY(num(finding.spread_ms));
    case 'VPN_ROUTE':
    case 'VPN_UP':
    case 'VPN_ON':
    case 'FOREIGN_DLLS':
    case 'HOSTS_OVERRIDE':
    case 'FIREWALL_BLOCKS':
    case 'DEFENDER_THREAT':
    case 'FOLDER_ACCESS_BLOCKED':
      return c[finding.kind](names());
    case 'CLOCK_OFF': {
      const seconds = num(finding.seconds);
      return c.CLOCK_OFF(clockMinutes(seconds), seconds > 0);
    }
    case 'BATTLEYE_SERVICE':
      if (finding.state === 'DISABLED') return c.BATTLEYE_DISABLED;
      if (finding.state === 'BROKEN') return c.BATTLEYE_BROKEN;
      return c.BATTLEYE_MISSING;
    case 'DISK_LOW':
      return c.DISK_LOW(wrap(formatSize(lang, num(finding.free))));
    case 'MEMORY_LOW':
      return c.MEMORY_LOW(wrap(formatSize(lang, num(finding.bytes))));
    case 'MOD_DAMAGED':
      return c.MOD_DAMAGED(wrap(str(finding.name)));
    case 'LOSS_FROM':
      if (finding.place === 'HOME') return c.LOSS_HOME;
      if (finding.place === 'SERVER') return c.LOSS_SERVER;
      if (finding.place === 'PROVIDER') return c.LOSS_PROVIDER(num(finding.hop));
      return c.LOSS_BEYOND(num(finding.hop));
  }
  const entry = (c as Record<string, unknown>)[finding.kind];
  return typeof entry === 'string' ? entry : mainTexts[lang].bridgeFailed;
}

/** Whole minutes of a clock offset; 2.5 minutes read as 3. */
function clockMinutes(seconds: number): number {
  return Math.round(Math.abs(seconds) / 60);
}

const OPEN = '\ue000';
const CLOSE = '\ue001';

function findingNumbers(finding: Finding): string[] {
  switch (finding.kind) {
    case 'LOSSY':
      return [String(num(finding.lost)), String(num(finding.sent))];
    case 'HIGH_PING':
      return [String(num(finding.ms))];
    case 'JUMPY':
      return [String(num(finding.spread_ms))];
    case 'CLOCK_OFF':
      return [String(clockMinutes(num(finding.seconds)))];
    case 'LOSS_FROM':
      return finding.place === 'PROVIDER' || finding.place === 'BEYOND' ? [String(num(finding.hop))] : [];
    default:
      return [];
  }
}

/** A finding's sentence cut into runs, the technical ones (names, sizes, numbers) marked. */
export function findingRuns(lang: Language, finding: Finding): Run[] {
  const text = findingText(lang, finding, (v) => `${OPEN}${v}${CLOSE}`);
  const tokens = findingNumbers(finding);
  const runs: Run[] = [];
  let pos = 0;
  while (pos < text.length) {
    const open = text.indexOf(OPEN, pos);
    if (open < 0) {
      runs.push(...markTokens(text.slice(pos), tokens));
      break;
    }
    if (open > pos) runs.push(...markTokens(text.slice(pos, open), tokens));
    const close = text.indexOf(CLOSE, open + 1);
    const end = close < 0 ? text.length : close;
    runs.push({ text: text.slice(open + 1, end), tech: true });
    pos = end + 1;
  }
  return runs.filter((r) => r.text.length > 0);
}

export function modCheckText(lang: Language, fault: ModFault): string {
  const m = mainTexts[lang].modCheck;
  switch (fault.kind) {
    case 'UNSIGNED':
      return m.UNSIGNED(num(fault.count));
    case 'DAMAGED':
      return m.DAMAGED((fault.names ?? []).join(', '));
    case 'SMALLER': {
      let missing = num(fault.missing);
      // Below a gigabyte a missing byte still reads as a whole megabyte, never "0 MB".
      if (missing < 1e9) missing = Math.ceil(missing / 1e6) * 1e6;
      return m.SMALLER(formatSize(lang, missing));
    }
    case 'NO_FOLDER':
    case 'NO_ADDONS':
    case 'UNREADABLE':
      return m[fault.kind];
    default:
      return mainTexts[lang].bridgeFailed;
  }
}

export function jobProblemText(lang: Language, problem: WorkshopProblem, auto: boolean): string {
  const j = mainTexts[lang].jobProblem;
  switch (problem.kind) {
    case 'UNSUPPORTED':
      return j.unsupported;
    case 'STEAM_UNAVAILABLE':
      return auto ? j.steamUnavailableAuto : j.steamUnavailable;
    case 'SIGNED_OUT':
      return j.signedOut;
    case 'ITEM_FAILED':
      if (problem.result === 54) return j.noSpace;
      if (problem.result === 9 || problem.result === 15) return j.removed;
      return auto ? j.itemFailedAuto : j.itemFailed;
    case 'STALLED':
      return j.stalled;
    case 'HELPER_FAILED':
      return auto ? j.helperFailedAuto : j.helperFailed;
    default:
      return mainTexts[lang].bridgeFailed;
  }
}

export type ModsBy = 'UNSIGNED' | 'ASK' | 'LAUNCHER' | 'MISMATCH';

export function modsJobLine(lang: Language, job: ModsJob, needCount: number, by: ModsBy): string | null {
  const t = mainTexts[lang];
  if (!job.supported) return null;
  if (job.steam_starting && job.items.length === 0) return t.modsJob.steamStarting;
  if (job.running) {
    const open = job.items.filter((i) => i.phase !== 'DONE' && i.phase !== 'FAILED');
    if (open.length > 0 && open.every((i) => i.total > 0)) {
      const got = open.reduce((s, i) => s + Math.min(i.downloaded, i.total), 0);
      const total = open.reduce((s, i) => s + i.total, 0);
      return t.modsJob.progress(formatSize(lang, got), formatSize(lang, total), open.length);
    }
    return t.modsJob.working;
  }
  if (job.problem) return jobProblemText(lang, job.problem, by === 'LAUNCHER');
  if (needCount === 0 || by === 'ASK') return null;
  if (by === 'LAUNCHER') return t.modsJob.waiting;
  if (by === 'MISMATCH') return t.modsJob.mismatch;
  return t.modsJob.byButton;
}

/** "214 h played · last played 14 Oct, 22:51"; the empty text when there is nothing to say. */
export function playedLine(lang: Language, played: Played | null | undefined, timeZone?: string, now?: number): string {
  if (!played) return '';
  const h = mainTexts[lang].head;
  const parts: string[] = [];
  const seconds = num(played.seconds);
  if (seconds >= 3600) parts.push(h.played(Math.floor(seconds / 3600)));
  else if (seconds > 0) parts.push(h.playedMin(Math.max(1, Math.floor(seconds / 60))));
  if (typeof played.last_seen === 'number') parts.push(h.lastIn(shortDate(lang, played.last_seen, true, timeZone, now)));
  return parts.join(' · ');
}
