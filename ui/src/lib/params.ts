// The page address's own parameters: inspection switches that the launcher
// itself never sets.
export const SCREENS = ['home', 'news', 'mods', 'voice', 'settings'] as const;
export type Screen = (typeof SCREENS)[number];

export const SUB_STATES: Record<Exclude<Screen, 'home'>, string[]> = {
  news: ['front', 'read', 'all', 'rubric', 'story', 'empty', 'failed', 'loading', 'notes'],
  mods: [
    'ready', 'downloading', 'outdated', 'missing', 'error', 'long', 'detail', 'empty', 'unknown',
    'ask', 'offer', 'starting', 'check-ok', 'check-faults', 'redownloading',
  ],
  voice: ['lobby'],
  settings: [
    'general', 'changed', 'updates', 'update-available', 'profile', 'signed-in', 'game', 'game-problem',
    'support', 'copied', 'checking', 'diag-ok', 'diag-link', 'diag-internet', 'diag-start', 'diag-pc',
    'diag-server', 'diag-offline', 'diag-crash', 'antivirus',
  ],
};

const HOME_STATES: Record<string, [string, string]> = {
  'mods:downloading': ['mods-downloading', 'fast'],
  'mods:error': ['mods-downloading', 'fast'],
  'mods:missing': ['mods-downloading', 'fast'],
  'mods:redownloading': ['mods-downloading', 'fast'],
  'mods:outdated': ['a8', 'fast'],
  'mods:detail': ['a8', 'fast'],
  'mods:unknown': ['booting', 'none'],
  'mods:ask': ['mods-install', 'fast'],
  'mods:offer': ['mods-restart', 'fast'],
  'mods:starting': ['steam-starting', 'fast'],
  'settings:game-problem': ['linux-setup', 'fast'],
  'settings:diag-crash': ['crashed', 'fast'],
  'settings:antivirus': ['antivirus', 'fast'],
};

export interface PageParams {
  probe: boolean;
  screen: Screen;
  state: string | null;
  langList: boolean;
  /** The home-state label and server case that the measuring reports carry. */
  homeState: string;
  homeCase: string;
}

export function readParams(search: string): PageParams {
  const q = new URLSearchParams(search);
  const asked = q.get('screen');
  const screen: Screen = asked && asked !== 'home' && (SCREENS as readonly string[]).includes(asked) ? (asked as Screen) : 'home';
  let state: string | null = null;
  let homeState = 'ready';
  let homeCase = 'fast';
  if (screen !== 'home') {
    const list = SUB_STATES[screen];
    const wanted = q.get('state');
    state = wanted && list.includes(wanted) ? wanted : list[0];
    [homeState, homeCase] = HOME_STATES[`${screen}:${state}`] ?? ['ready', 'fast'];
  }
  return { probe: q.get('probe') === '1', screen, state, langList: q.get('langlist') === '1', homeState, homeCase };
}
