// What the Settings page derives from the snapshot: which staged values count
// as changes, the callsign check, the check rows, the update card's lines and
// the action of each checkup finding. The page itself only renders these.
import type { Finding, Language, LauncherStatus, Readiness } from './snapshot';
import type { Tone } from './home';

export type EntryChoice = 'full' | 'short' | 'off';

export interface Current {
  language: Language | null;
  light: boolean;
  entry: EntryChoice;
  callsign: string;
  autoUpdate: boolean;
  autoRestartSteam: boolean;
  autoDownloadMods: boolean;
  ruRelay: boolean;
  vpnBypass: boolean;
}

export type Staged = { [K in keyof Current]?: Current[K] };

export const STAGE_KEYS: (keyof Current)[] = [
  'language', 'light', 'entry', 'callsign', 'autoUpdate', 'autoRestartSteam', 'autoDownloadMods', 'ruRelay', 'vpnBypass',
];

export function entryChoice(stored: string | null): EntryChoice {
  return stored === 'full' || stored === 'off' ? stored : 'short';
}

/** The still map as the player would have it after applying. */
export function lightAfter(staged: Staged, current: Current): boolean {
  return staged.light !== undefined ? staged.light : current.light;
}

/** A staged value counts only while it differs; the entry choice only while the map moves. */
export function isChanged(key: keyof Current, staged: Staged, current: Current): boolean {
  if (!(key in staged) || staged[key] === undefined) return false;
  if (key === 'entry' && lightAfter(staged, current)) return false;
  return staged[key] !== current[key];
}

export function changedKeys(staged: Staged, current: Current): (keyof Current)[] {
  return STAGE_KEYS.filter((k) => isChanged(k, staged, current));
}

export type CallsignError = 'TOO_LONG' | 'BAD_CHARACTER';

/** The local check before anything is sent: a blank text clears the callsign. */
export function checkCallsign(text: string): CallsignError | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  if ([...trimmed].length > 32) return 'TOO_LONG';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f"\\]/.test(trimmed)) return 'BAD_CHARACTER';
  return null;
}

/** The callsign as the command takes it: trimmed, or null to clear it. */
export function callsignArgument(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

// ---- check rows -------------------------------------------------------------

export type CheckRow = 'steam' | 'dayz' | 'battleye' | 'version' | 'mapCount';

export type CheckValue =
  | 'unknown' | 'notFound' | 'notRunning' | 'running' | 'found' | 'filesMissing' | 'fine' | 'low' | 'version';

export interface CheckLine {
  row: CheckRow;
  value: CheckValue;
  tone: Tone;
  /** For the version row: its hint's kind. For the map row: whether the numbers show. */
  hint: 'server' | 'matches' | 'numbers' | 'linux' | null;
}

const EARLY = new Set([
  'BOOTING', 'CONFIG_ERROR', 'RUNNING', 'LAUNCHING', 'STEAM_NOT_FOUND', 'DAYZ_NOT_FOUND', 'STEAM_NOT_RUNNING',
  'STEAM_LOGIN_REQUIRED', 'DAYZ_UPDATE_REQUIRED',
]);

export function versionMatches(r: Readiness): boolean {
  const notice = r.notice?.code;
  const stateOk =
    r.state === 'READY' || r.state === 'MODS_NOT_READY' || (r.state === 'SERVER_UPDATING' && notice !== 'SERVER_GAME_UPDATING');
  return stateOk && Boolean(r.server?.version) && Boolean(r.client_version) && !r.version_unchecked;
}

export function checkRows(r: Readiness, linux: boolean): CheckLine[] {
  const notice = r.notice?.code;
  const unknown = r.state === 'BOOTING' || notice === 'LAUNCHER_BELOW_MINIMUM' || r.server_id === '';
  const early = EARLY.has(r.state);
  const rows: CheckLine[] = [];

  if (unknown) rows.push({ row: 'steam', value: 'unknown', tone: 'busy', hint: null });
  else if (r.state === 'STEAM_NOT_FOUND') rows.push({ row: 'steam', value: 'notFound', tone: 'bad', hint: null });
  else if (r.state === 'STEAM_NOT_RUNNING') rows.push({ row: 'steam', value: 'notRunning', tone: 'wait', hint: null });
  else rows.push({ row: 'steam', value: 'running', tone: 'ok', hint: null });

  if (unknown || r.state === 'STEAM_NOT_FOUND') rows.push({ row: 'dayz', value: 'unknown', tone: 'wait', hint: null });
  else if (r.state === 'DAYZ_NOT_FOUND') rows.push({ row: 'dayz', value: 'notFound', tone: 'bad', hint: null });
  else rows.push({ row: 'dayz', value: 'found', tone: 'ok', hint: null });

  if (unknown || early) rows.push({ row: 'battleye', value: 'unknown', tone: 'wait', hint: null });
  else if (r.state === 'BATTLEYE_MISSING') rows.push({ row: 'battleye', value: 'filesMissing', tone: 'bad', hint: null });
  else rows.push({ row: 'battleye', value: 'fine', tone: 'ok', hint: null });

  const matches = versionMatches(r);
  const mismatch = r.state === 'GAME_VERSION_MISMATCH' || notice === 'GAME_VERSION_MISMATCH';
  const serverVersion = r.server?.version ?? null;
  let versionHint: CheckLine['hint'] = null;
  if (serverVersion) {
    if (mismatch || notice === 'SERVER_GAME_UPDATING') versionHint = 'server';
    else if (matches) versionHint = 'matches';
  }
  rows.push({ row: 'version', value: 'version', tone: mismatch ? 'bad' : matches ? 'ok' : 'wait', hint: versionHint });

  if (linux || notice === 'MAP_COUNT_LOW') {
    const quiet = unknown || early || r.state === 'BATTLEYE_MISSING';
    if (notice === 'MAP_COUNT_LOW') rows.push({ row: 'mapCount', value: 'low', tone: 'bad', hint: quiet ? null : 'numbers' });
    else if (quiet) rows.push({ row: 'mapCount', value: 'unknown', tone: 'wait', hint: null });
    else rows.push({ row: 'mapCount', value: 'fine', tone: 'ok', hint: 'linux' });
  }
  return rows;
}

// ---- the update card --------------------------------------------------------

export type UpdateTitle = 'available' | 'upToDate' | 'checkFailed' | 'notChecked' | 'plain';
export type UpdateLine = 'installing' | 'checking' | 'checkedAt' | 'none' | 'noUpdater';

export function updateTitle(l: LauncherStatus): UpdateTitle {
  if (l.update) return 'available';
  if (l.checked) return 'upToDate';
  if (l.check_failed) return 'checkFailed';
  if (l.self_update) return 'notChecked';
  return 'plain';
}

export function updateLine(l: LauncherStatus): UpdateLine {
  if (l.installing) return 'installing';
  if (l.checking) return 'checking';
  if (l.self_update) return l.checked_at !== null && l.checked_at !== undefined ? 'checkedAt' : 'none';
  return 'noUpdater';
}

/** "day month, hh:mm" in the page language's locale. */
export function checkDate(locale: string, unixSeconds: number, timeZone?: string): string {
  return new Intl.DateTimeFormat(locale, {
    day: 'numeric',
    month: 'long',
    hour: '2-digit',
    minute: '2-digit',
    timeZone,
  }).format(new Date(unixSeconds * 1000));
}

// ---- findings ---------------------------------------------------------------

const BAD_FINDINGS = new Set([
  'NO_INTERNET', 'DNS_FAILS', 'CDN_UNREACHABLE', 'STEAM_UNREACHABLE', 'SERVER_SILENT', 'SERVER_NO_ANSWER', 'CLOCK_OFF',
  'BATTLEYE_SERVICE', 'GAME_STUCK', 'HOSTS_OVERRIDE', 'FIREWALL_BLOCKS', 'MOD_DAMAGED', 'DEFENDER_THREAT',
  'FOLDER_ACCESS_BLOCKED',
]);

export function findingTone(f: Finding): Tone {
  return BAD_FINDINGS.has(f.kind) ? 'bad' : 'wait';
}

export type FindingAction =
  | { kind: 'fix'; fix: string; label: 'fix' | 'stopGame' | 'diskCleanup' | 'security'; title: 'permission' | 'permissionRestart' | 'moved' | null }
  | { kind: 'validate' }
  | { kind: 'redownload'; modId: string };

export function findingAction(f: Finding): FindingAction | null {
  switch (f.kind) {
    case 'BATTLEYE_SERVICE':
      return f.state === 'DISABLED'
        ? { kind: 'fix', fix: 'BATTLEYE_SERVICE', label: 'fix', title: 'permission' }
        : { kind: 'validate' };
    case 'FIREWALL_BLOCKS':
      return { kind: 'fix', fix: 'FIREWALL', label: 'fix', title: 'permission' };
    case 'CLOCK_OFF':
      return { kind: 'fix', fix: 'CLOCK', label: 'fix', title: 'permission' };
    case 'PAGE_FILE_OFF':
      return { kind: 'fix', fix: 'PAGE_FILE', label: 'fix', title: 'permissionRestart' };
    case 'DNS_FAILS':
      return { kind: 'fix', fix: 'DNS_CACHE', label: 'fix', title: null };
    case 'FOREIGN_DLLS':
      return { kind: 'fix', fix: 'FOREIGN_DLLS', label: 'fix', title: 'moved' };
    case 'GAME_STUCK':
      return { kind: 'fix', fix: 'STOP_GAME', label: 'stopGame', title: null };
    case 'DISK_LOW':
      return { kind: 'fix', fix: 'DISK_CLEANUP', label: 'diskCleanup', title: null };
    case 'MOD_DAMAGED':
      return { kind: 'redownload', modId: String(f.id ?? '') };
    case 'DEFENDER_THREAT':
      return { kind: 'fix', fix: 'PROTECTION_HISTORY', label: 'security', title: null };
    case 'FOLDER_ACCESS_BLOCKED':
      return { kind: 'fix', fix: 'RANSOMWARE_PROTECTION', label: 'security', title: null };
    default:
      return null;
  }
}

/** Minutes of the last game's link record, never below one. */
export function lastGameMinutes(from: number, to: number): number {
  return Math.max(1, Math.round((to - from) / 60));
}
