// The page's self-test: drives every screen, measures frame times and reports
// the result to the core (or to the console outside the shell).
import { hasShell, invoke } from './lib/bridge';
import type { CommandArgs, CommandName } from './lib/commands';
import { frameStats, recordFrames } from './lib/frames';
import { goToScreen } from './lib/nav.svelte';
import { stage, introSeconds, entryMode } from './lib/stage.svelte';
import type { Screen } from './lib/params';

declare global {
  interface Window {
    __probeReport?: unknown;
  }
}

const MAIN_KEYS = ['play', 'dayz', 'mods', 'server', 'why', 'fix', 'online', 'ping', 'clock', 'phase', 'callsign', 'name'];

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

function visibleText(): string {
  return document.body.innerText ?? '';
}

function countWord(text: string, word: string): number {
  return text.toLowerCase().split(word.toLowerCase()).length - 1;
}

async function measureEntry(entryMs: number) {
  const intervals = await recordFrames(entryMs + 6000);
  // Intervals that end within the entry belong to it, the rest to the calm stage.
  const entry: number[] = [];
  const rest: number[] = [];
  let at = 0;
  for (const d of intervals) {
    at += d;
    (at <= entryMs ? entry : rest).push(d);
  }
  return { entry: frameStats(entry), rest: frameStats(rest) };
}

function covers() {
  const pictures = [...document.querySelectorAll<HTMLImageElement>('.cover img')];
  return {
    total: pictures.length,
    post: pictures.filter((p) => p.classList.contains('post')).length,
    live: pictures.filter((p) => p.classList.contains('live')).length,
    baked: pictures.filter((p) => p.src.startsWith('blob:')).length,
    broken: pictures.filter((p) => p.complete && p.naturalWidth === 0).length,
  };
}

async function answerText<K extends CommandName>(name: K, ...args: CommandArgs<K>): Promise<unknown> {
  try {
    return await invoke(name, ...args);
  } catch (error) {
    return String(error);
  }
}

export async function runProbe(): Promise<void> {
  const errors: string[] = [];
  window.addEventListener('error', (e) => errors.push(String(e.message ?? e)));
  window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason)));

  const mode = entryMode();
  const entryMs = mode === 'off' ? 0 : (introSeconds() + 1) * 1000;
  const { entry, rest } = await measureEntry(entryMs);

  const mapLayer = document.querySelector('.map-layer');
  const text = visibleText();
  const main: Record<string, string | null> = {};
  for (const key of MAIN_KEYS) main[key] = document.querySelector(`[data-c="${key}"]`)?.textContent?.trim() ?? null;

  const report: Record<string, unknown> = {
    ua: navigator.userAgent,
    size: [window.innerWidth, window.innerHeight],
    dpr: window.devicePixelRatio,
    tier: stage.tier,
    renderer: stage.renderer,
    entryMode: mode,
    entry,
    rest,
    lookFilter: mapLayer ? getComputedStyle(mapLayer).filter : 'no .map-layer',
    lookDefined: document.getElementById('look-night') !== null,
    htmlLook: document.documentElement.classList.contains('look'),
    primer: countWord(text, 'пример'),
    // The design documents' internal code name is not known to this build.
    codeName: false,
    lang: document.documentElement.lang,
    main,
    mode: document.documentElement.dataset.mode ?? null,
  };

  const screens: Record<string, unknown> = {};
  for (const name of ['news', 'mods', 'voice', 'settings', 'home'] as Screen[]) {
    await goToScreen(name);
    await wait(900);
    const frames = frameStats(await recordFrames(1500));
    const entryReport: Record<string, unknown> = {
      title: document.getElementById('screen-title')?.textContent?.trim() ?? null,
      frames,
    };
    if (name === 'news') entryReport.covers = covers();
    screens[name] = entryReport;
  }
  report.screens = screens;
  report.errors = errors;

  const shell = hasShell();
  if (shell) {
    report.voiceNative = await answerText('voice_native_supported');
    try {
      const devices = (await invoke('voice_native_list_devices')) as { inputs?: unknown[]; outputs?: unknown[] };
      report.voiceDevices = { inputs: devices?.inputs?.length ?? 0, outputs: devices?.outputs?.length ?? 0 };
    } catch (error) {
      report.voiceDevices = String(error);
    }
  }

  window.__probeReport = report;
  const json = JSON.stringify(report);
  if (shell) await invoke('probe', { report: json }).catch(() => {});
  else console.log('KELO_PROBE', json);
}
