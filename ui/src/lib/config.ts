// Build-time settings of the page. The voice server's origin is shared by the
// content-security policy and the voice directory client; the build takes it
// from KELO_VOICE_ORIGIN, and the default names no reachable host.
import { DEFAULT_VOICE_ORIGIN } from './voice-origin';

export const voiceOrigin: string =
  (import.meta.env?.KELO_VOICE_ORIGIN as string | undefined) || DEFAULT_VOICE_ORIGIN;

/** BattlEye's update host, named in the hint of the hosts-file relay switch. */
export const battleyeUpdateHost = 'cdn.battleye.com';
