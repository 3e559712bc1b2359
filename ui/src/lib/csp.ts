// The page's own content-security policy, written into the document's head.
// The shell sends a stricter one with the page; both apply.
import { voiceAddresses } from './voice-origin.ts';

export function contentSecurityPolicy(voiceOrigin: string): string {
  const [https, wss] = voiceAddresses(voiceOrigin).sources;
  const directives: [string, string][] = [
    ['default-src', "'self' data: blob:"],
    ['script-src', "'self' 'unsafe-inline'"],
    ['style-src', "'self' 'unsafe-inline'"],
    ['img-src', "'self' data: blob: cover: http://cover.localhost"],
    ['font-src', "'self' data:"],
    ['media-src', "'self' blob: mediastream:"],
    ['connect-src', `'self' ipc: http://ipc.localhost blob: ${https} ${wss}`],
  ];
  return directives.map(([name, sources]) => `${name} ${sources}`).join('; ');
}
