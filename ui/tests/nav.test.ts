import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { handleEscape, screenContext } from '../src/lib/nav.svelte';
import { stage } from '../src/lib/stage.svelte';

function escape(target: { closest: (s: string) => unknown } | null = { closest: () => null }) {
  const event = { key: 'Escape', defaultPrevented: false, target, preventDefault: vi.fn() };
  handleEscape(event as unknown as KeyboardEvent);
  return event;
}

describe('Escape on a screen', () => {
  beforeEach(() => {
    vi.stubGlobal('document', { activeElement: null, querySelector: () => null });
    stage.screen = 'mods';
    screenContext.inner = null;
  });
  afterEach(() => vi.unstubAllGlobals());

  it('lets the open screen close its own detail first, then goes home', async () => {
    let detailOpen = true;
    screenContext.inner = () => {
      if (!detailOpen) return false;
      detailOpen = false;
      return true;
    };
    expect(escape().preventDefault).toHaveBeenCalled();
    expect(stage.screen).toBe('mods');
    escape();
    expect(stage.screen).toBe('home');
    expect(screenContext.inner).toBeNull();
  });

  it('leaves a key that was already handled or typed into a field alone', () => {
    const handled = { key: 'Escape', defaultPrevented: true, target: null, preventDefault: vi.fn() };
    handleEscape(handled as unknown as KeyboardEvent);
    const typed = escape({ closest: (s: string) => (s.includes('input') ? {} : null) });
    expect(handled.preventDefault).not.toHaveBeenCalled();
    expect(typed.preventDefault).not.toHaveBeenCalled();
    expect(stage.screen).toBe('mods');
  });
});
