// Moving between the five screens. There is no router: the address never
// changes, the current screen lives in the stage state.
import { tick } from 'svelte';
import type { Screen } from './params';
import { endIntro, stage } from './stage.svelte';

export const screenContext: { inner: (() => boolean) | null; ask: 'check' | 'support' | null } = $state({
  inner: null,
  ask: null,
});

let remembered: Element | null = null;

export async function goToScreen(name: Screen): Promise<void> {
  if (name === stage.screen) return;
  endIntro();
  if (stage.screen === 'home') remembered = document.activeElement;
  screenContext.inner = null;
  stage.screen = name;
  await tick();
  if (name === 'home') {
    const back = remembered && remembered.isConnected ? remembered : document.querySelector('[data-nav="home"]');
    remembered = null;
    (back as HTMLElement | null)?.focus?.();
  } else {
    const host = document.querySelector(`[data-c="screen-${name}"]`) ?? document;
    const title = (host.querySelector('#screen-title') ?? document.querySelector('#screen-title')) as HTMLElement | null;
    title?.focus?.();
  }
}

export function openSettingsAt(check = false): Promise<void> {
  screenContext.ask = check ? 'check' : 'support';
  return goToScreen('settings');
}

/** Escape leaves a screen unless the player is typing or the screen takes it itself. */
export function handleEscape(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || stage.screen === 'home' || event.defaultPrevented) return;
  const target = event.target as Element | null;
  if (target && typeof target.closest === 'function' && target.closest('input, textarea, [role="listbox"], .form')) return;
  event.preventDefault();
  if (screenContext.inner?.()) return;
  void goToScreen('home');
}
