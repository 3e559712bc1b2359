// The voice server's addresses, all taken from its one configured https origin:
// the directory's base for HTTP paths, the live socket, and the two sources the
// content-security policy must allow. A port other than 443 stays in every one.

export const DEFAULT_VOICE_ORIGIN = 'https://voice.kelo.invalid';

export interface VoiceAddresses {
  /** "https://host[:port]", no trailing slash: HTTP paths are appended to it. */
  base: string;
  /** "wss://host[:port]/ws". */
  socket: string;
  /** The https and wss sources of the content-security policy's connect-src. */
  sources: [string, string];
}

/**
 * Reads a configured origin. Anything but a bare https origin (a path, a query,
 * user information, another scheme) is refused: a build must not quietly reach
 * a different place than the one it was configured for.
 */
export function voiceAddresses(origin: string): VoiceAddresses {
  let url: URL;
  try {
    url = new URL(origin.trim());
  } catch {
    throw new Error(`the voice origin is not an address: ${JSON.stringify(origin)}`);
  }
  const bare = url.pathname === '/' && url.search === '' && url.hash === '' && !url.username && !url.password;
  if (url.protocol !== 'https:' || !url.hostname || !bare) {
    throw new Error(`the voice origin must be an https origin without a path: ${JSON.stringify(origin)}`);
  }
  const authority = url.host; // lower-cased, with the port only when it is not 443
  return {
    base: `https://${authority}`,
    socket: `wss://${authority}/ws`,
    sources: [`https://${authority}`, `wss://${authority}`],
  };
}
