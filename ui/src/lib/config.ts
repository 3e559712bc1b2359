// Build-time settings of the page. The voice server's host is shared by the
// content-security policy and the voice directory client; a build for a real
// community sets KELO_VOICE_HOST, the default names no reachable host.
export const voiceHost: string =
  (import.meta.env?.VITE_KELO_VOICE_HOST as string | undefined) || 'voice.kelo.invalid';

/** BattlEye's update host, named in the hint of the hosts-file relay switch. */
export const battleyeUpdateHost = 'cdn.battleye.com';
