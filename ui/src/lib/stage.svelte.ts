// The state shared by the stage, the home blocks and the app root. The map
// stage fills in its drawing; the root owns the screen and the language.
import { browserLanguage, normalizeLanguage } from './language';
import type { Language } from './snapshot';
import { readParams, type Screen } from './params';
import { readPref, writePref } from './storage';
import { launcherStore } from './store.svelte';

const params = typeof location === 'undefined' ? readParams('') : readParams(location.search);

export const stage = $state({
  lang: normalizeLanguage(browserLanguage()) as Language,
  screen: params.screen as Screen,
  /** An entry intro is running; the intro sets it when it starts. */
  intro: false,
  ready: false,
  light: readPref('launcher.light') === '1',
  tier: 'full' as string,
  renderer: 'canvas' as string,
  homeMode: 'boot' as string,
});

export const pageParams = params;

/** How the home screen opens at launch, as the player chose it. */
export function entryMode(): 'full' | 'short' | 'off' {
  const mode = readPref('launcher.entry');
  return mode === 'short' || mode === 'off' ? mode : 'full';
}

/** The entry intro's length in seconds; the intro itself draws no frames yet. */
export function introSeconds(): number {
  return 0;
}

/** Ends a running entry intro at once. */
export function endIntro(): void {
  stage.intro = false;
}

/**
 * Connects the store, then waits for the fonts before the first frame, so that
 * the page never shows in a fallback face.
 */
export async function startStage(): Promise<void> {
  void launcherStore.connect();
  const faces = [
    "400 14px 'Martian Mono'",
    "500 14px 'Martian Mono'",
    "600 11px 'Martian Mono'",
    "700 72px 'Roboto Flex'",
    "300 40px 'Roboto Flex'",
    "800 48px 'Roboto Flex'",
  ];
  const sample = 'KELO Играть Ёё 0123456789';
  try {
    await Promise.race([
      Promise.all(faces.map((f) => document.fonts.load(f, sample))),
      new Promise((resolve) => setTimeout(resolve, 1500)),
    ]);
  } catch {
    // a face that does not load falls back to the next family
  }
  stage.ready = true;
  exposeStage();
}

declare global {
  interface Window {
    __ready?: boolean;
    __light?: (on: boolean) => void;
    __units?: () => unknown[];
  }
}

function exposeStage(): void {
  window.__light = (on: boolean) => {
    stage.light = on;
    writePref('launcher.light', on ? '1' : '0');
  };
  window.__units = () =>
    [...document.querySelectorAll('[data-u]')].map((el) => {
      const r = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      return [el.tagName.toLowerCase(), r.x, r.y, Math.round(r.width * 10) / 10, Math.round(r.height * 10) / 10, style.opacity, style.visibility];
    });
  window.__ready = true;
}
