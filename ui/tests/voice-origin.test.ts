import { describe, expect, it } from 'vitest';
import { voiceAddresses } from '../src/lib/voice-origin';
import { contentSecurityPolicy } from '../src/lib/csp';

describe('voice server addresses from the configured origin', () => {
  it.each([
    ['https://voice.example.org', 'https://voice.example.org', 'wss://voice.example.org/ws'],
    ['https://Voice.Example.org:8443/', 'https://voice.example.org:8443', 'wss://voice.example.org:8443/ws'],
    ['https://voice.example.org:443', 'https://voice.example.org', 'wss://voice.example.org/ws'],
    ['https://[::1]:9443', 'https://[::1]:9443', 'wss://[::1]:9443/ws'],
  ])('%s', (origin, base, socket) => {
    const a = voiceAddresses(origin);
    expect(a.base).toBe(base);
    expect(a.socket).toBe(socket);
    expect(contentSecurityPolicy(origin)).toMatch(new RegExp(` ${base.replace(/[.[\]]/g, '\\$&')} ${socket.slice(0, -3).replace(/[.[\]]/g, '\\$&')}$`));
  });

  it.each(['voice.example.org', 'http://voice.example.org', 'https://voice.example.org/api', 'https://u:p@voice.example.org', 'https://voice.example.org/?x=1', 'wss://voice.example.org'])(
    'refuses %s',
    (origin) => expect(() => voiceAddresses(origin)).toThrow(/voice origin/),
  );
});
