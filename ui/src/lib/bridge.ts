// The page's only way to the launcher: the global object that the shell injects
// into the document before any page script runs. Every call answers a reply
// record rather than throwing, so that a rejection value (often a `Problem`
// record) crosses the boundary unchanged.
//
//   window.__KELO_SHELL__ = {
//     invoke(name, args)            -> Promise<Reply>  launcher commands
//     listen(event, target, cb)     -> Promise<Reply>  value: subscription id;
//                                      cb({event, id, payload}) once per emission
//     unlisten(event, id)           -> Promise<Reply>
//     window(op, args)              -> Promise<Reply>  operations of this window
//     renderer                      string | null      the display's GL renderer
//   }
//   Reply = { ok: true, value } | { ok: false, error }
//
// Window operations: "minimize", "toggle_maximize", "set_fullscreen" {on},
// "is_maximized", "is_fullscreen", "close", "start_dragging",
// "start_resize_dragging" {direction}.

import type { CommandArgs, CommandName } from './commands';

export type Reply = { ok: true; value?: unknown } | { ok: false; error: unknown };

export interface EventRecord<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellGlobal {
  invoke(name: string, args: Record<string, unknown>): Promise<Reply>;
  listen(event: string, target: { kind: 'Any' }, callback: (record: EventRecord) => void): Promise<Reply>;
  unlisten(event: string, id: number): Promise<Reply>;
  window?(op: string, args: Record<string, unknown>): Promise<Reply>;
  /** The display's GL renderer as the shell found it; null when it found none. */
  renderer?: string | null;
}

declare global {
  interface Window {
    __KELO_SHELL__?: ShellGlobal;
  }
}

/** The text a rejection carries when the page runs without the shell. */
export const NO_SHELL = 'the launcher shell is not available';

/** The attribute that marks the title bar's strip as the window's drag region. */
export const DRAG_REGION_ATTRIBUTE = 'data-kelo-drag-region';

export function shell(): ShellGlobal | undefined {
  return typeof window === 'undefined' ? undefined : window.__KELO_SHELL__;
}

export function hasShell(): boolean {
  return shell() !== undefined;
}

function settle<T>(reply: Reply | undefined): T {
  if (reply && typeof reply === 'object' && 'ok' in reply) {
    if (reply.ok) return reply.value as T;
    throw reply.error;
  }
  // A reply of the wrong shape says that the shell itself misbehaved.
  throw 'the launcher shell answered in an unknown form';
}

/** Runs a launcher command; rejects with the command's rejection value as it came. */
export async function invoke<K extends CommandName>(name: K, ...args: CommandArgs<K>): Promise<unknown> {
  const s = shell();
  if (!s) throw NO_SHELL;
  return settle<unknown>(await s.invoke(name, (args[0] ?? {}) as Record<string, unknown>));
}

/**
 * Subscribes to an event of any target. Resolves once the shell has confirmed
 * the subscription, with a function that ends it.
 */
export async function listenEvent<T = unknown>(
  event: string,
  handler: (record: EventRecord<T>) => void,
): Promise<() => Promise<void>> {
  const s = shell();
  if (!s) throw NO_SHELL;
  let active = true;
  const callback = (record: EventRecord) => {
    if (active) handler(record as EventRecord<T>);
  };
  const id = settle<number>(await s.listen(event, { kind: 'Any' }, callback));
  return async () => {
    active = false;
    settle<unknown>(await s.unlisten(event, id));
  };
}

/** The address under which the webview reaches a local file through a custom scheme. */
export function fileSchemeUrl(path: string, scheme = 'asset'): string {
  return `${scheme}://localhost/${encodeURIComponent(path)}`;
}

export type ResizeDirection =
  | 'North' | 'South' | 'West' | 'East'
  | 'NorthWest' | 'NorthEast' | 'SouthWest' | 'SouthEast';

export interface WindowHandle {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  setFullscreen(on: boolean): Promise<void>;
  isMaximized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  startResizeDragging(direction: ResizeDirection): Promise<void>;
  onResized(handler: () => void): () => void;
}

/** The current window, or null when the page runs without the shell. */
export function windowHandle(): WindowHandle | null {
  const s = shell();
  if (!s || typeof s.window !== 'function') return null;
  const op = async <T>(name: string, args: Record<string, unknown> = {}) => settle<T>(await s.window!(name, args));
  return {
    minimize: () => op('minimize'),
    toggleMaximize: () => op('toggle_maximize'),
    setFullscreen: (on) => op('set_fullscreen', { on }),
    isMaximized: async () => Boolean(await op('is_maximized')),
    isFullscreen: async () => Boolean(await op('is_fullscreen')),
    close: () => op('close'),
    startDragging: () => op('start_dragging'),
    startResizeDragging: (direction) => op('start_resize_dragging', { direction }),
    onResized(handler) {
      window.addEventListener('resize', handler);
      return () => window.removeEventListener('resize', handler);
    },
  };
}
