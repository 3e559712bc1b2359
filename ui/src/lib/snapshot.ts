// The shapes of the snapshot that the core pushes and of the `Problem` records
// that commands reject with. The page only reads them.

export const LANGUAGES = ['ru', 'en', 'uk', 'pl', 'cs', 'de'] as const;
export type Language = (typeof LANGUAGES)[number];

export type Tagged<K extends string, V extends string> = { [P in K]: V } & Record<string, unknown>;

export interface DocumentError {
  code: string;
  [key: string]: unknown;
}

export interface ConfigError {
  code: string;
  file?: string;
  detail?: string;
  id?: string;
  field?: string;
  /** With `file`: the failing entry's number in that file's list, counted from 1. */
  entry?: number;
  error?: DocumentError;
}

export interface Problem {
  code: string;
  [key: string]: unknown;
}

export interface WorldTime {
  minute: number;
  day_speed_x10: number;
  night_speed_x10: number;
}

export interface LiveServer {
  name: string;
  map: string;
  players: number;
  max_players: number;
  ping_ms: number;
  version: string;
  world_time: WorldTime | null;
}

export interface ServerEntry {
  id: string;
  name: string;
  address: string;
  live: LiveServer | null;
  checked: boolean;
  has_passport: boolean;
}

export type ModState =
  | 'READY' | 'MISSING' | 'DOWNLOADING' | 'UPDATE_PENDING'
  | 'SERVER_UPDATING' | 'SERVER_REJECTED' | 'MISMATCH' | 'UNKNOWN';

export interface ModEntry {
  id: string;
  name: string;
  state: ModState;
  local: string | null;
  server: string | null;
  workshop: string | null;
}

export type PassportState =
  | { kind: 'ACCEPTED'; revision: number; build: string; outdated: boolean }
  | { kind: 'NONE' }
  | { kind: 'REJECTED'; error: DocumentError };

export interface Readiness {
  server_id: string;
  state: string;
  notice: Problem;
  mods: ModEntry[];
  server: LiveServer | null;
  mods_incomplete: boolean;
  client_version: string | null;
  version_unchecked: boolean;
  steam_login_unchecked: boolean;
  passport: PassportState;
}

export interface Settings {
  profile_name: string | null;
  language: Language | null;
  server_id: string | null;
  auto_update: boolean;
  steam_restart_auto: boolean;
  auto_download_mods: boolean;
  mods_consent: boolean;
  ru_relay: boolean;
  vpn_bypass: boolean;
}

export interface LauncherStatus {
  version: string;
  diagnostics: boolean;
  self_update: boolean;
  update: string | null;
  checked: boolean;
  check_failed: boolean;
  checking: boolean;
  checked_at: number | null;
  installing: boolean;
  install_failed: boolean;
  required: string | null;
  ru_relay_available: boolean;
  battleye_relay_supported: boolean;
  battleye_relay_active: boolean;
  battleye_relay_managed: boolean;
  vpn_bypass_supported: boolean;
  vpn_bypass: string | null;
}

export type ItemPhase = 'SUBSCRIBING' | 'QUEUED' | 'DOWNLOADING' | 'INSTALLING' | 'DONE' | 'FAILED';

export interface DownloadProgress {
  id: string;
  phase: ItemPhase;
  downloaded: number;
  total: number;
}

export interface WorkshopProblem {
  kind: string;
  id?: string;
  result?: number;
}

export interface ModsJob {
  supported: boolean;
  running: boolean;
  items: DownloadProgress[];
  problem: WorkshopProblem | null;
  steam_starting: boolean;
}

export interface ModFault {
  kind: string;
  count?: number;
  names?: string[];
  missing?: number;
}

export interface ModCheck {
  id: string;
  phase: 'CHECKING' | 'DONE' | 'REDOWNLOADING';
  faults: ModFault[];
}

export interface Finding {
  kind: string;
  [key: string]: unknown;
}

export interface CheckupReport {
  phase: 'RUNNING' | 'DONE';
  server_id: string | null;
  findings: Finding[];
  link: { sent: number; lost: number; ping_ms: number | null; spread_ms: number | null } | null;
  vpn_checked: boolean;
  at: number;
}

export interface LinkSummary {
  from: number;
  to: number;
  stalls: number;
  longest_stall: number;
  rx_bad: number;
  weakest_signal: number | null;
  gaps: boolean;
  switches: number;
}

export interface NewsText {
  title: string;
  summary: string;
  fallback: boolean;
}

export interface NewsPost {
  id: string;
  source: 'SITE' | 'STEAM';
  date: number;
  en: NewsText;
  ru: NewsText;
  uk: NewsText;
  pl: NewsText;
  cs: NewsText;
  de: NewsText;
  cover: string | null;
  unread: boolean;
}

export interface NewsSourceState {
  loaded: boolean;
  outdated: boolean;
  problem: string | null;
}

export interface NewsView {
  posts: NewsPost[];
  site: NewsSourceState;
  steam: NewsSourceState;
  loading: boolean;
}

export interface Weather {
  temperature: number;
  sky: string;
  wind: number;
  observed_at: number;
}

export interface Played {
  seconds: number;
  last_seen: number | null;
}

export interface SignInStatus {
  available: boolean;
  state: 'SIGNED_OUT' | 'SIGNED_IN';
  problem: 'DENIED' | 'FAILED' | null;
}

export interface SteamAccount {
  id: string;
  name: string | null;
  avatar: string | null;
  verified: boolean;
}

export interface StaffView {
  superadmin: boolean;
  categories: string[];
  actions: string[];
}

export interface Snapshot {
  seq: number;
  launcher: LauncherStatus;
  settings: Settings;
  config_error: ConfigError | null;
  catalog_problem: DocumentError | null;
  catalog_outdated: boolean;
  catalog_newer_format: boolean;
  servers: ServerEntry[];
  readiness: Readiness | null;
  launch_problem: Problem | null;
  game_running: boolean;
  resting: boolean;
  launching: boolean;
  steam_restart_warning: boolean;
  steam_restarting: boolean;
  mods_job: ModsJob;
  mod_check: ModCheck | null;
  checkup: CheckupReport | null;
  last_link: LinkSummary | null;
  steam_account: SteamAccount | null;
  sign_in: SignInStatus;
  news: NewsView;
  played: Played | null;
  staff: StaffView | null;
  weather: Weather | null;
  queue: number | null;
  next_restart_at: number | null;
}

/** A rejection value is a `Problem` exactly when it is a record that carries a `code`. */
export function isProblem(value: unknown): value is Problem {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && 'code' in value;
}
