// The Mods page's pure rules: tones, words and bars of the tiles, the set
// card's figure and the actions a chosen mod offers.
import type { DownloadProgress, Language, ModCheck, ModEntry, ModState, ModsJob } from './snapshot';
import type { Tone } from './home';
import { boardTexts } from './texts/boards';

export const STATE_TONE: Record<ModState, Tone> = {
  READY: 'ok',
  MISSING: 'wait',
  DOWNLOADING: 'busy',
  UPDATE_PENDING: 'wait',
  SERVER_UPDATING: 'wait',
  SERVER_REJECTED: 'bad',
  MISMATCH: 'bad',
  UNKNOWN: 'bad',
};

const DOWNLOADABLE = new Set<ModState>(['MISSING', 'DOWNLOADING', 'UPDATE_PENDING', 'UNKNOWN', 'MISMATCH']);
const RESTARTABLE = new Set<ModState>(['UPDATE_PENDING', 'MISMATCH', 'UNKNOWN']);

export const downloadable = (s: ModState) => DOWNLOADABLE.has(s);
export const restartable = (s: ModState) => RESTARTABLE.has(s);

/** A ready mod has nothing left to download, whatever the job still lists. */
export function itemOf(mod: ModEntry, job: ModsJob): DownloadProgress | null {
  if (mod.state === 'READY') return null;
  return job.items.find((i) => i.id === mod.id) ?? null;
}

export function percentOf(item: DownloadProgress): number | null {
  if (!(item.total > 0)) return null;
  return Math.min(100, Math.round((item.downloaded / item.total) * 100));
}

export function tileTone(mod: ModEntry, job: ModsJob): Tone {
  const item = itemOf(mod, job);
  if (item?.phase === 'FAILED') return 'bad';
  if (job.running && item && item.phase !== 'DONE') return 'busy';
  return STATE_TONE[mod.state];
}

export function tileWord(lang: Language, mod: ModEntry, job: ModsJob): string {
  const t = boardTexts[lang].mods;
  const item = itemOf(mod, job);
  if (item?.phase === 'FAILED') return t.phase.FAILED;
  if (job.running && item) {
    switch (item.phase) {
      case 'SUBSCRIBING':
      case 'QUEUED':
      case 'INSTALLING':
        return t.phase[item.phase];
      case 'DOWNLOADING': {
        const p = percentOf(item);
        return p === null ? t.phase.DOWNLOADING : t.downloadingP(p);
      }
    }
  }
  return t.state[mod.state];
}

/** The tile's bar: how full, and hatched while Steam installs. */
export function tileBar(mod: ModEntry, job: ModsJob): { fill: number; hatched: boolean } {
  if (mod.state === 'READY') return { fill: 100, hatched: false };
  const item = itemOf(mod, job);
  if (job.running && item && (item.phase === 'DOWNLOADING' || item.phase === 'INSTALLING')) {
    const p = percentOf(item);
    if (p !== null) return { fill: p, hatched: item.phase === 'INSTALLING' };
  }
  return { fill: 0, hatched: false };
}

export interface SetInputs {
  mods: ModEntry[];
  job: ModsJob;
  incomplete: boolean;
  share: number | null;
}

export function setFigures(x: SetInputs) {
  const n = x.mods.length;
  const r = x.mods.filter((m) => m.state === 'READY').length;
  const c = x.mods.filter((m) => downloadable(m.state)).length;
  const canDownload = x.job.supported && !x.job.running && !x.job.steam_starting && !x.incomplete && c > 0;
  const anyMissing = x.mods.some((m) => m.state === 'MISSING');
  const share = x.job.running ? x.share : null;
  const tones = x.mods.map((m) => tileTone(m, x.job));
  let tone: Tone = 'ok';
  if (tones.includes('bad')) tone = 'bad';
  else if (x.mods.some((m) => m.state === 'DOWNLOADING') || tones.includes('busy')) tone = 'busy';
  else if (r < n) tone = 'wait';
  return { n, r, c, canDownload, anyMissing, share, tone };
}

export interface DetailInputs {
  mod: ModEntry;
  job: ModsJob;
  check: ModCheck | null;
  steamRestarting: boolean;
  inGame: boolean;
}

export type DetailAction = 'download' | 'workshop' | 'restart' | 'redownload' | 'verify';

export interface DetailButton {
  action: DetailAction;
  label: string;
  disabled: boolean;
  quiet?: boolean;
}

export function checkBusy(check: ModCheck | null, steamRestarting: boolean): boolean {
  return (check !== null && check.phase !== 'DONE') || steamRestarting;
}

export function detailActions(lang: Language, x: DetailInputs): DetailButton[] {
  const t = boardTexts[lang].mods;
  const { mod, job } = x;
  const idle = !job.running && !job.steam_starting;
  const busy = checkBusy(x.check, x.steamRestarting);
  const out: DetailButton[] = [];
  if (job.supported && idle && downloadable(mod.state)) {
    out.push({ action: 'download', label: mod.state === 'MISSING' ? t.install : t.update, disabled: false });
  }
  const subscribe = mod.state === 'MISSING' && !job.supported;
  out.push({
    action: 'workshop',
    label: `${subscribe ? t.subscribeWorkshop : t.openWorkshop} ↗`,
    disabled: false,
    quiet: job.supported,
  });
  if (restartable(mod.state) && idle) {
    out.push({ action: 'restart', label: x.steamRestarting ? t.restarting : t.restartSteam, disabled: x.steamRestarting });
  }
  const mine = x.check !== null && x.check.id === mod.id;
  if (mine && x.check!.phase === 'DONE' && x.check!.faults.length > 0) {
    out.push({ action: 'redownload', label: t.downloadAgain, disabled: busy || x.inGame });
  }
  if (mod.state !== 'MISSING' && mod.state !== 'DOWNLOADING') {
    out.push({ action: 'verify', label: mine && x.check!.phase === 'CHECKING' ? t.checking : t.verify, disabled: busy });
  }
  return out;
}
