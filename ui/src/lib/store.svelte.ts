// The page's one store: the latest snapshot, what every screen derives from it,
// and one operation per launcher command. The page keeps no launcher state of
// its own beyond this.
import { invoke, listenEvent } from './bridge';
import type { CommandArgs, CommandName } from './commands';
import { browserLanguage, normalizeLanguage } from './language';
import {
  isProblem,
  type Language,
  type ModsJob,
  type Readiness,
  type ServerEntry,
  type Snapshot,
} from './snapshot';
import { mainTexts } from './texts/main';
import { noticeDetail, noticeText, type ModsBy } from './texts/selectors';
import { mergeClock, type WorldClock } from './clock';

export const defaultReadiness: Readiness = Object.freeze({
  server_id: '',
  state: 'BOOTING',
  notice: { code: 'READY' },
  mods: [],
  server: null,
  mods_incomplete: false,
  client_version: null,
  version_unchecked: false,
  steam_login_unchecked: false,
  passport: { kind: 'NONE' },
}) as Readiness;

export const idleModsJob: ModsJob = Object.freeze({
  supported: false,
  running: false,
  items: [],
  problem: null,
  steam_starting: false,
}) as ModsJob;

export { mergeClock, type WorldClock } from './clock';

/**
 * A rejection rendered for the player: a `Problem` by its own text, anything
 * else (a transport failure, a text, no shell) as the generic failure.
 */
export function errorText(lang: Language, value: unknown, serverName: string): string {
  if (isProblem(value)) return noticeText(lang, value, serverName) ?? mainTexts[lang].bridgeFailed;
  return mainTexts[lang].bridgeFailed;
}

/** What the core answers when the diagnostics report could not be gathered in time. */
export const DIAGNOSTICS_TIMED_OUT = 'diagnostics timed out';

export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) throw new Error('no asynchronous clipboard');
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.readOnly = true;
    area.setAttribute('aria-hidden', 'true');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    area.style.left = '0';
    area.style.top = '0';
    document.body.appendChild(area);
    try {
      area.select();
      return document.execCommand('copy');
    } catch {
      return false;
    } finally {
      area.remove();
    }
  }
}

const now = () => Date.now();
const pageTime = () => (typeof performance !== 'undefined' ? performance.now() : 0);

export class LauncherStore {
  snapshot = $state.raw<Snapshot | null>(null);
  error = $state.raw<unknown>(null);
  clock = $state.raw<WorldClock | null>(null);
  answeredAt = $state(0);
  firstAnswerAt = $state<number | null>(null);
  restartWarningSince = $state(0);
  itemBytes = $state.raw<Record<string, { got: number; total: number }>>({});
  connected = $state(false);

  // The browser's language is read once: it does not change under a running page.
  #browserLang = browserLanguage();

  get lang(): Language {
    const chosen = this.snapshot?.settings?.language;
    return chosen ? normalizeLanguage(chosen) : this.#browserLang;
  }
  get t() {
    return mainTexts[this.lang];
  }
  get chosenLang(): Language | null {
    return this.snapshot?.settings?.language ?? null;
  }
  get servers(): ServerEntry[] {
    return this.snapshot?.servers ?? [];
  }
  get server(): ServerEntry | null {
    const id = this.snapshot?.settings?.server_id;
    return this.servers.find((s) => s.id === id) ?? null;
  }
  get profileName(): string | null {
    return this.snapshot?.settings?.profile_name ?? null;
  }
  get ready(): Readiness {
    const readiness = this.snapshot?.readiness;
    const id = this.server?.id ?? '';
    return readiness && readiness.server_id === id ? readiness : defaultReadiness;
  }
  get mods() {
    return this.ready.mods;
  }
  get modsReady(): number {
    return this.ready.mods.filter((m) => m.state === 'READY').length;
  }
  get modsBy(): ModsBy {
    const ready = this.ready;
    const settings = this.snapshot?.settings;
    if (ready.passport.kind !== 'ACCEPTED') return 'UNSIGNED';
    const missing = ready.mods.some((m) => m.state === 'MISSING');
    if (settings?.auto_download_mods === false || (settings?.mods_consent === false && missing)) return 'ASK';
    if (ready.mods.some((m) => ['MISSING', 'DOWNLOADING', 'UPDATE_PENDING', 'UNKNOWN'].includes(m.state))) return 'LAUNCHER';
    return 'MISMATCH';
  }
  get modsJob(): ModsJob {
    return this.snapshot?.mods_job ?? idleModsJob;
  }
  get modsPercent(): number | null {
    let got = 0;
    let total = 0;
    for (const item of this.modsJob.items) {
      if (item.phase === 'FAILED') continue;
      let bytes: { got: number; total: number } | undefined;
      if (item.total > 0) bytes = { got: Math.min(item.downloaded, item.total), total: item.total };
      else bytes = this.itemBytes[item.id];
      if (!bytes) {
        if (item.phase === 'DONE') continue;
        return null;
      }
      total += bytes.total;
      got += item.phase === 'DONE' ? bytes.total : bytes.got;
    }
    if (total === 0) return null;
    return Math.min(100, Math.floor((got / total) * 100));
  }
  progressOf(id: string) {
    return this.modsJob.items.find((i) => i.id === id) ?? null;
  }
  get news() {
    return this.snapshot?.news ?? null;
  }
  get signIn() {
    return this.snapshot?.sign_in ?? null;
  }
  get modCheck() {
    return this.snapshot?.mod_check ?? null;
  }
  get lastLink() {
    return this.snapshot?.last_link ?? null;
  }
  get checkup() {
    return this.snapshot?.checkup ?? null;
  }
  get errorMessage(): string | null {
    if (this.error === null || this.error === undefined) return null;
    return errorText(this.lang, this.error, this.server?.name ?? '');
  }
  /** The system's exact words to show apart under `errorMessage`, or null. */
  get errorDetail(): string | null {
    return isProblem(this.error) ? noticeDetail(this.error) : null;
  }
  get antivirus(): boolean {
    return this.snapshot?.launch_problem?.code === 'ANTIVIRUS_BLOCKED';
  }
  restartIn(at: number = now()): number | null {
    if (this.restartWarningSince === 0) return null;
    return Math.max(0, Math.ceil(15 - (at - this.restartWarningSince) / 1000));
  }
  get restartOffer(): boolean {
    const s = this.snapshot;
    if (!s?.settings) return false;
    if (s.settings.steam_restart_auto || s.steam_restarting || s.steam_restart_warning) return false;
    if (this.ready.notice.code !== 'MODS_UPDATE_PENDING') return false;
    const job = this.modsJob;
    if (job.running || job.steam_starting) return false;
    return !job.supported || job.items.length > 0 || job.problem !== null;
  }
  get autoRestartSteam() {
    return this.snapshot?.settings?.steam_restart_auto ?? false;
  }
  get autoDownloadMods() {
    return this.snapshot?.settings?.auto_download_mods ?? true;
  }
  get autoUpdate() {
    return this.snapshot?.settings?.auto_update ?? false;
  }
  get ruRelay() {
    return this.snapshot?.settings?.ru_relay ?? false;
  }
  get vpnBypass() {
    return this.snapshot?.settings?.vpn_bypass ?? false;
  }
  get ruRelayAvailable() {
    return this.snapshot?.launcher?.ru_relay_available ?? false;
  }
  get battleyeRelaySupported() {
    return this.snapshot?.launcher?.battleye_relay_supported ?? false;
  }
  get battleyeRelayActive() {
    return this.snapshot?.launcher?.battleye_relay_active ?? false;
  }
  get battleyeRelayManaged() {
    return this.snapshot?.launcher?.battleye_relay_managed ?? false;
  }
  get vpnBypassSupported() {
    return this.snapshot?.launcher?.vpn_bypass_supported ?? false;
  }
  get vpnBypassState() {
    return this.snapshot?.launcher?.vpn_bypass ?? null;
  }

  /** Takes a snapshot unless an equal or newer one is already held. */
  intake(m: Snapshot): boolean {
    if (!m || typeof m !== 'object' || typeof m.seq !== 'number') return false;
    const held = this.snapshot;
    if (held && !(m.seq > held.seq)) return false;

    if (m.steam_restart_warning) {
      if (!held?.steam_restart_warning) this.restartWarningSince = now();
    } else {
      this.restartWarningSince = 0;
    }

    const job = m.mods_job;
    if (!job || !job.running) {
      this.itemBytes = {};
    } else {
      const bytes = { ...this.itemBytes };
      for (const item of job.items) {
        if (item.total > 0) bytes[item.id] = { got: Math.min(item.downloaded, item.total), total: item.total };
      }
      this.itemBytes = bytes;
    }

    const oldServer = held?.readiness?.server ?? null;
    const newServer = m.readiness?.server ?? null;
    if (newServer) {
      if (JSON.stringify(newServer) !== JSON.stringify(oldServer)) {
        this.answeredAt = now();
        const sameServer = held !== null && m.settings?.server_id === held.settings?.server_id;
        this.clock = mergeClock(sameServer ? this.clock : null, newServer.world_time, this.answeredAt);
        if (this.firstAnswerAt === null) this.firstAnswerAt = pageTime();
      }
    } else {
      this.clock = null;
    }

    this.snapshot = m;
    return true;
  }

  #recordFailure(value: unknown) {
    if (!isProblem(value)) console.error(value);
    this.error = value;
  }

  async runCommand<K extends CommandName>(name: K, ...args: CommandArgs<K>): Promise<boolean> {
    this.error = null;
    try {
      await invoke(name, ...args);
      return true;
    } catch (value) {
      this.#recordFailure(value);
      return false;
    }
  }

  #trayEffect: (() => void) | null = null;

  /** Starts the page's traffic: events first, then the current snapshot. Runs once. */
  async connect(): Promise<void> {
    if (this.connected) return;
    this.connected = true;
    this.#trayEffect = $effect.root(() => {
      $effect(() => {
        const language = this.lang;
        invoke('set_tray_language', { language }).catch(() => {});
      });
    });
    try {
      await listenEvent<Snapshot>('snapshot', (record) => this.intake(record.payload));
    } catch (value) {
      this.#recordFailure(value);
      return;
    }
    try {
      this.intake((await invoke('get_snapshot')) as Snapshot);
    } catch (value) {
      this.#recordFailure(value);
    }
  }

  selectServer = (id: string) => this.runCommand('select_server', { id });
  setProfileName = (name: string | null) => this.runCommand('set_profile_name', { name });
  setLanguage = (language: Language | null) => this.runCommand('set_language', { language });
  launch = () => this.runCommand('launch');
  startSteam = () => this.runCommand('start_steam');
  restartSteam = () => this.runCommand('restart_steam');
  declineSteamRestart = () => this.runCommand('decline_steam_restart');
  setAutoRestartSteam = (on: boolean) => this.runCommand('set_auto_restart_steam', { on });
  downloadMods = () => this.runCommand('download_mods');
  setAutoDownloadMods = (on: boolean) => this.runCommand('set_auto_download_mods', { on });
  openWorkshop = (modId: string) => this.runCommand('open_workshop', { modId });
  checkConnection = () => this.runCommand('check_connection');
  fixAsAdmin = (fix: string) => this.runCommand('fix_as_admin', { fix });
  checkModFiles = (modId: string) => this.runCommand('check_mod_files', { modId });
  redownloadMod = (modId: string) => this.runCommand('redownload_mod', { modId });
  openCommunity = (place: 'INVITE' | 'SUPPORT') => this.runCommand('open_community', { place });
  openConfig = () => this.runCommand('open_config');
  validateGame = () => this.runCommand('validate_game');
  openDownloads = () => this.runCommand('open_downloads');
  openLog = () => this.runCommand('open_log');
  installUpdate = () => this.runCommand('install_update');
  checkUpdate = () => this.runCommand('check_update');
  setAutoUpdate = (on: boolean) => this.runCommand('set_auto_update', { on });
  setRuRelay = (on: boolean) => this.runCommand('set_ru_relay', { on });
  setBattleyeRelay = (on: boolean) => this.runCommand('set_battleye_relay', { on });
  setVpnBypass = (on: boolean) => this.runCommand('set_vpn_bypass', { on });
  markNewsRead = (ids: string[]) => this.runCommand('mark_news_read', { ids });
  openNews = (id: string) => this.runCommand('open_news', { id, language: this.lang });
  startSignIn = () => this.runCommand('sign_in', { language: this.lang });
  signOut = () => this.runCommand('sign_out');

  refreshNews = async (force = false): Promise<void> => {
    try {
      await invoke('refresh_news', { force });
    } catch {
      // A refresh that cannot start changes nothing the player needs to see.
    }
  };

  /** True when copied; the report itself when no clipboard took it; null on failure. */
  copyDiagnostics = async (): Promise<true | string | null> => {
    this.error = null;
    let report: unknown;
    try {
      report = await invoke('get_diagnostics');
    } catch (value) {
      this.#recordFailure(value);
      return null;
    }
    // The core answers this one text instead of a report when gathering ran out
    // of time; copying it would tell the player that diagnostics were copied.
    if (typeof report !== 'string' || report === DIAGNOSTICS_TIMED_OUT) {
      this.#recordFailure(report);
      return null;
    }
    return (await copyToClipboard(report)) ? true : report;
  };

  clearError = () => {
    this.error = null;
  };
}

export const launcherStore = new LauncherStore();
