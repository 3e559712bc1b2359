// The home screen's view: everything the status rows, the Play button, the why
// line and the net block show, rebuilt from the snapshot and the time on every
// frame. Nothing here remembers a previous frame.
import type { Language, LiveServer, ModsJob, Problem, Readiness, ServerEntry, Snapshot } from './snapshot';
import { mainTexts } from './texts/main';
import { stageTexts } from './texts/stage';
import { clipboardUnavailable } from './texts/captions';
import { configErrorDetail, modsJobLine, noticeDetail, noticeText, type ModsBy } from './texts/selectors';

export type Tone = 'ok' | 'wait' | 'busy' | 'bad';
export type Row = [Tone, string];
export type HomeMode = 'boot' | 'busy' | 'launching' | 'running' | 'ready' | 'silent' | 'blocked';
export type PlayValue = 'booting' | 'launching' | 'running' | 'update' | 'play';
export type FixCmd =
  | 'installUpdate'
  | 'startSteam'
  | 'openDownloads'
  | 'validateGame'
  | 'restartSteam'
  | 'keepSteam'
  | 'copyDiagnostics'
  | 'openMods'
  | 'openSupport';

export interface Fix {
  label: string;
  cmd: FixCmd;
  quiet: boolean;
}

export interface HomeInputs {
  snapshot: Snapshot | null;
  ready: Readiness;
  modsReady: number;
  modsJob: ModsJob;
  modsBy: ModsBy;
  modsPercent: number | null;
  restartIn: number | null;
  restartOffer: boolean;
  /** The rendered text of the last rejected command. */
  error: string | null;
  /** The system's exact words under that text, when it has any to add. */
  errorDetail?: string | null;
  serverName: string;
  /** Wall-clock milliseconds. */
  now: number;
  copied?: 'copied' | 'failed' | null;
}

export interface HomeView {
  boot: boolean;
  play: PlayValue;
  on: boolean;
  modsAction: boolean;
  playLabel: string | null;
  dayz: Row;
  mods: Row;
  server: Row;
  why: string;
  /** The system's exact words, shown apart under the why line; null when there are none. */
  whyDetail: string | null;
  fix: Fix | null;
  diagnose: boolean;
  answered: boolean;
  silent: boolean;
  noServer: boolean;
  busy: boolean;
  name: 'none' | 'change' | null;
  mode: HomeMode;
  /** The Play button's caption. */
  caption: string;
  /** The Play button acts on a press. */
  enabled: boolean;
  frame: 'ink' | 'dim' | 'target';
  online: string;
  ping: string;
}

export const MODS_NOTICES = new Set(['MODS_MISSING', 'MODS_DOWNLOADING', 'MODS_UPDATE_PENDING', 'MODS_UNKNOWN', 'MODS_MISMATCH']);
const NEEDING = new Set(['MISSING', 'DOWNLOADING', 'UPDATE_PENDING', 'UNKNOWN', 'MISMATCH']);
const DIAGNOSE_PROBLEMS = new Set(['LAUNCH_TIMED_OUT', 'BATTLEYE_FAILED', 'GAME_EXITED_EARLY', 'GAME_CRASHED']);

export function playValueOf(state: string): PlayValue {
  switch (state) {
    case 'BOOTING':
      return 'booting';
    case 'LAUNCHING':
      return 'launching';
    case 'RUNNING':
      return 'running';
    case 'GAME_VERSION_MISMATCH':
    case 'DAYZ_UPDATE_REQUIRED':
      return 'update';
    default:
      return 'play';
  }
}

const DAYZ_UPDATE_ROWS: Record<string, [Tone, keyof (typeof mainTexts)['en']['dayz']]> = {
  DAYZ_UPDATE_QUEUED: ['wait', 'queued'],
  DAYZ_UPDATE_PAUSED: ['wait', 'paused'],
  DAYZ_VALIDATING: ['busy', 'validating'],
  DAYZ_FILES_BROKEN: ['bad', 'broken'],
  DAYZ_STATE_UNKNOWN: ['bad', 'stateUnknown'],
};

export function dayzRowOf(lang: Language, ready: Readiness): Row {
  const d = mainTexts[lang].dayz;
  switch (ready.state) {
    case 'BOOTING':
      return ['busy', d.checking];
    case 'CONFIG_ERROR':
    case 'LAUNCHER_UPDATE_REQUIRED':
      if (ready.server_id === '') return ['wait', d.none];
      break;
    case 'STEAM_NOT_FOUND':
      return ['bad', d.steamNotFound];
    case 'STEAM_NOT_RUNNING':
      return ['wait', d.steamNotRunning];
    case 'STEAM_LOGIN_REQUIRED':
      return ['wait', d.steamLogin];
    case 'BATTLEYE_MISSING':
      return ['bad', d.battleye];
    case 'DAYZ_NOT_FOUND':
      return ['bad', d.notInstalled];
    case 'DAYZ_UPDATE_REQUIRED': {
      const row = DAYZ_UPDATE_ROWS[ready.notice.code];
      return row ? [row[0], d[row[1]]] : ['busy', d.updating];
    }
    case 'GAME_VERSION_MISMATCH':
      return ['busy', d.versionMismatch];
    case 'SYSTEM_SETUP_REQUIRED':
      return ['bad', d.setup];
  }
  if (ready.steam_login_unchecked) return ['ok', d.loginUnchecked];
  if (ready.version_unchecked) return ['ok', d.readyUnchecked];
  return ['ok', d.ready];
}

export function modsRowOf(lang: Language, ready: Readiness, modsReady: number): Row {
  const t = mainTexts[lang];
  const n = ready.mods.length;
  if (ready.state === 'BOOTING') return ['busy', t.dayz.checking];
  if (!ready.server && n === 0) return ['wait', t.modsRow.noData];
  if (ready.mods_incomplete) return ['bad', t.modsRow.incomplete];
  if (modsReady < n) {
    const tone: Tone = ready.mods.some((m) => m.state === 'DOWNLOADING') ? 'busy' : 'wait';
    return [tone, t.modsRow.some(modsReady, n)];
  }
  if (n === 0) return ['ok', t.modsRow.none];
  return ['ok', t.modsRow.all(n)];
}

/**
 * What the server list's own poll heard from the readiness's server, where the readiness has no
 * word of its own: it stops before asking the server when Steam or the game is missing, and the
 * poll goes on regardless. A readiness that asked and heard nothing (SERVER_UNAVAILABLE) leads.
 * 'live' carries the answer; 'silent' means asked without an answer; null means nothing to add.
 */
function listHeard(ready: Readiness, entry: ServerEntry | null | undefined): { live: LiveServer } | 'silent' | null {
  if (ready.server || ready.state === 'SERVER_UNAVAILABLE' || !entry || entry.id !== ready.server_id) return null;
  if (entry.live) return { live: entry.live };
  return entry.checked ? 'silent' : null;
}

/** The server row; `entry` is the server list's entry of the readiness's server. */
export function serverRowOf(lang: Language, ready: Readiness, entry: ServerEntry | null = null): Row {
  const s = mainTexts[lang].serverRow;
  const notice = ready.notice;
  if (notice.code === 'SERVER_CLOSED') {
    return notice.reason === 'RESTART' || notice.reason === 'STARTING' ? ['busy', s.restarting] : ['bad', s.closed];
  }
  if (ready.server && ready.state === 'SERVER_UPDATING') return ['busy', s.updating];
  if (ready.server) return ['ok', s.online];
  if (ready.state === 'SERVER_UNAVAILABLE') return ['bad', s.offline];
  const heard = listHeard(ready, entry);
  if (heard === 'silent') return ['bad', s.offline];
  if (heard) return ['ok', s.online];
  return ['busy', s.checking];
}

/** The fix of the readiness alone, when no launch problem or warning comes first. */
export function fixOf(lang: Language, snapshot: Snapshot, ready: Readiness, job: ModsJob, restartOffer: boolean): Fix | null {
  const f = mainTexts[lang].fix;
  const launcher = snapshot.launcher;
  if (ready.state === 'LAUNCHER_UPDATE_REQUIRED') {
    return launcher.self_update && launcher.update && !launcher.installing
      ? { cmd: 'installUpdate', label: f.updateLauncher, quiet: false }
      : null;
  }
  if (snapshot.config_error) return null;
  const loud = (cmd: FixCmd, label: string): Fix => ({ cmd, label, quiet: false });
  switch (ready.notice.code) {
    case 'STEAM_NOT_RUNNING':
      return loud('startSteam', f.startSteam);
    case 'STEAM_SIGNED_OUT':
      return loud('startSteam', f.openSteam);
    case 'DAYZ_UPDATE_QUEUED':
    case 'DAYZ_UPDATE_PAUSED':
    case 'DAYZ_DOWNLOADING':
    case 'DAYZ_APPLYING':
    case 'DAYZ_STATE_UNKNOWN':
    case 'GAME_VERSION_MISMATCH':
      return loud('openDownloads', f.openDownloads);
    case 'DAYZ_FILES_BROKEN':
    case 'BATTLEYE_MISSING':
      return loud('validateGame', f.validateGame);
    case 'MODS_UPDATE_PENDING':
      return !job.supported || restartOffer ? loud('restartSteam', f.restartSteam) : null;
    case 'MODS_UNKNOWN':
    case 'MODS_MISMATCH':
      return !job.supported ? loud('restartSteam', f.restartSteam) : null;
    case 'MODS_MISSING':
    case 'MODS_DOWNLOADING':
      return !job.supported ? loud('openMods', f.openMods) : null;
    case 'MOD_LIST_INCOMPLETE':
      return loud('openMods', f.openMods);
    case 'SERVER_UNAVAILABLE':
    case 'SERVER_UNREACHABLE':
      return { cmd: 'copyDiagnostics', label: f.copyDiagnostics, quiet: true };
  }
  return null;
}

export function homeModeOf(v: Pick<HomeView, 'boot' | 'busy' | 'play' | 'on' | 'silent'>): HomeMode {
  if (v.boot) return 'boot';
  if (v.busy) return 'busy';
  if (v.play === 'launching' || v.play === 'running') return v.play;
  if (v.on) return 'ready';
  if (v.silent) return 'silent';
  return 'blocked';
}

/** The Play frame's colour from the three row tones and the mode. */
export function frameColourOf(tones: Tone[], mode: HomeMode): 'ink' | 'dim' | 'target' {
  if (tones.includes('bad')) return 'target';
  if (tones.some((t) => t !== 'ok')) return 'dim';
  if (mode === 'ready') return 'ink';
  return mode === 'blocked' || mode === 'silent' ? 'target' : 'dim';
}

// The exact words that go under the why line: those of the refusal or the problem the line tells.
function whyDetailOf(x: HomeInputs): string | null {
  if (x.error) return x.errorDetail ?? null;
  const s = x.snapshot;
  if (!s || s.launcher.installing || s.steam_restarting || s.steam_restart_warning) return null;
  if (s.launch_problem) return noticeDetail(s.launch_problem);
  if (s.config_error && x.ready.state !== 'LAUNCHER_UPDATE_REQUIRED') return configErrorDetail(s.config_error);
  return null;
}

function whyLine(lang: Language, x: HomeInputs, v: Omit<HomeView, 'why' | 'whyDetail' | 'fix' | 'diagnose' | 'mode' | 'caption' | 'enabled' | 'frame'>): string {
  const t = mainTexts[lang];
  const s = x.snapshot;
  const ready = x.ready;
  const notice = (p: Problem) => noticeText(lang, p, x.serverName, { now: x.now }) ?? '';
  if (x.error) return x.error;
  if (!s) return '';
  if (s.launcher.installing) return notice({ code: 'LAUNCHER_UPDATING' });
  if (s.steam_restarting) return t.steamRestart.restarting;
  if (s.steam_restart_warning) return x.restartIn === null ? t.steamRestart.warning : t.steamRestart.warningIn(x.restartIn);
  if (s.launch_problem) return notice(s.launch_problem);
  if (s.config_error && ready.state !== 'LAUNCHER_UPDATE_REQUIRED') return notice({ code: 'CONFIG', error: s.config_error });
  if (!v.boot && ready.state !== 'READY') {
    if (MODS_NOTICES.has(ready.notice.code)) {
      const job = x.modsJob;
      const n = ready.mods.filter((m) => NEEDING.has(m.state)).length;
      let line: string | null;
      if (job.steam_starting && job.items.length === 0) line = t.modsJob.steamStarting;
      else if (v.modsAction && x.restartOffer && !job.problem) line = t.steamRestart.offer;
      else if (v.modsAction && !job.running && !job.problem) line = t.modsJob.need(n);
      else line = modsJobLine(lang, job, n, x.modsBy);
      if (line) return line;
    }
    return notice(ready.notice);
  }
  if (!v.boot && ready.state === 'READY' && typeof s.next_restart_at === 'number') {
    const left = s.next_restart_at - x.now / 1000;
    if (left > 0 && left < 900) return t.band.restartSoon(Math.floor(left / 60));
  }
  return '';
}

export function homeView(lang: Language, x: HomeInputs): HomeView {
  const t = mainTexts[lang];
  const st = stageTexts[lang];
  const s = x.snapshot;
  const ready = x.ready;
  const boot = s === null || ready.state === 'BOOTING';
  const play: PlayValue = boot ? 'booting' : playValueOf(ready.state);
  const on = !boot && ready.state === 'READY' && !s!.launcher.installing;
  const answered = !boot && ready.server !== null;
  const noServer = !boot && (s!.config_error !== null || ready.server_id === '');
  const silent = !boot && !noServer && ready.server === null && ready.state === 'SERVER_UNAVAILABLE';
  const busy = s?.steam_restarting ?? false;
  const job = x.modsJob;
  const modsAction =
    !boot &&
    job.supported &&
    !ready.mods_incomplete &&
    MODS_NOTICES.has(ready.notice.code) &&
    !s!.steam_restarting &&
    !s!.steam_restart_warning &&
    !s!.launcher.installing;
  let playLabel: string | null = null;
  if (modsAction) {
    if (job.running) playLabel = t.play.modsProgress(x.modsPercent);
    else if (ready.mods.some((m) => m.state === 'MISSING')) playLabel = t.play.installMods;
    else playLabel = t.play.updateMods;
  }
  const checking: Row = ['busy', t.dayz.checking];
  const dayz = boot ? checking : dayzRowOf(lang, ready);
  let mods = boot ? checking : modsRowOf(lang, ready, x.modsReady);
  const entry = s?.servers?.find((e) => e.id === ready.server_id) ?? null;
  const server: Row = boot ? checking : noServer ? ['wait', t.dayz.none] : serverRowOf(lang, ready, entry);
  if (busy) mods = ['busy', mods[1]];
  const servers = s?.servers ?? [];
  const name = s && !boot && servers.length === 0 ? 'none' : servers.length > 1 ? 'change' : null;

  const base = { boot, play, on, modsAction, playLabel, dayz, mods, server, answered, silent, noServer, busy, name } as const;
  const mode = homeModeOf(base);
  const why = whyLine(lang, x, { ...base, online: '', ping: '' });

  let fix: Fix | null = null;
  if (why !== '' && s && !s.steam_restarting) {
    const lp = s.launch_problem;
    if (s.steam_restart_warning) fix = { cmd: 'keepSteam', label: t.fix.keepSteam, quiet: true };
    else if (lp?.code === 'ANTIVIRUS_BLOCKED') fix = { cmd: 'openSupport', label: t.fix.howToAllow, quiet: true };
    else if (lp) fix = { cmd: 'copyDiagnostics', label: t.fix.copyDiagnostics, quiet: true };
    else fix = fixOf(lang, s, ready, job, x.restartOffer);
  }
  if (mode === 'busy') fix = { cmd: 'restartSteam', label: st.fixes.restarting, quiet: false };
  if (fix?.cmd === 'copyDiagnostics' && x.copied) {
    fix = { ...fix, label: x.copied === 'copied' ? t.settingsPage.copied : clipboardUnavailable[lang] };
  }

  const lp = s?.launch_problem?.code;
  const diagnose =
    why !== '' &&
    mode !== 'busy' &&
    (s?.launcher.diagnostics ?? false) &&
    ((lp !== undefined && DIAGNOSE_PROBLEMS.has(lp)) ||
      (ready.state === 'SERVER_UNAVAILABLE' && ready.notice.code !== 'SERVER_CLOSED') ||
      ready.notice.code === 'SERVER_UNREACHABLE');

  let caption: string;
  if (playLabel !== null) caption = playLabel;
  else if (boot || mode === 'busy') caption = st.booting;
  else if (play === 'update') caption = st.update;
  else if (play === 'launching') caption = st.launching;
  else if (play === 'running') caption = st.running;
  else caption = st.play;

  let online = '—';
  let ping = '—';
  const heard = boot || noServer ? null : listHeard(ready, entry);
  const record = answered ? ready.server : heard && heard !== 'silent' ? heard.live : null;
  if (record) {
    online = `${record.players} / ${record.max_players}`;
    if (s && typeof s.queue === 'number' && s.queue > 0) online += ` · ${t.band.queued(s.queue)}`;
    ping = `${record.ping_ms} ${st.ms}`;
  }

  return {
    ...base,
    why,
    whyDetail: why === '' ? null : whyDetailOf(x),
    fix,
    diagnose,
    mode,
    caption,
    enabled: mode === 'ready' || modsAction,
    frame: frameColourOf([dayz[0], mods[0], server[0]], mode),
    online,
    ping,
  };
}

export type CallsignError = 'TOO_LONG' | 'BAD_CHARACTER';

/** The callsign editor's own check: null clears the name, a text is sent as it stands. */
export function checkCallsign(text: string): { ok: true; name: string | null } | { ok: false; error: CallsignError } {
  const name = text.trim();
  if (name === '') return { ok: true, name: null };
  if ([...name].length > 32) return { ok: false, error: 'TOO_LONG' };
  if (/[\p{Cc}"\\]/u.test(name)) return { ok: false, error: 'BAD_CHARACTER' };
  return { ok: true, name };
}

/** Enter launches only from a clean press on the home screen with the focus outside controls. */
export function enterLaunches(e: Pick<KeyboardEvent, 'key' | 'repeat' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey'>, target: Element | null): boolean {
  if (e.key !== 'Enter' || e.repeat || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return false;
  return !target?.closest?.('button, a, input, select, textarea, label, [role="listbox"], [role="option"]');
}

/** The inputs as the store holds them at one moment. */
export function inputsFrom(
  store: {
    snapshot: Snapshot | null;
    ready: Readiness;
    modsReady: number;
    modsJob: ModsJob;
    modsBy: ModsBy;
    modsPercent: number | null;
    restartIn(at?: number): number | null;
    restartOffer: boolean;
    errorMessage: string | null;
    errorDetail?: string | null;
    server: { name: string } | null;
  },
  now: number,
  copied: 'copied' | 'failed' | null = null,
): HomeInputs {
  return {
    snapshot: store.snapshot,
    ready: store.ready,
    modsReady: store.modsReady,
    modsJob: store.modsJob,
    modsBy: store.modsBy,
    modsPercent: store.modsPercent,
    restartIn: store.restartIn(now),
    restartOffer: store.restartOffer,
    error: store.errorMessage,
    errorDetail: store.errorDetail ?? null,
    serverName: store.server?.name ?? '',
    now,
    copied,
  };
}
