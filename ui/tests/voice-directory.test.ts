// The voice directory's answers and live messages come from a server the page does not control:
// what reaches the controller's lists is read through one checked intake, so a malformed entry is
// dropped (or a field of the wrong kind taken as empty) instead of breaking the Voice screen.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VoiceController } from '../src/lib/voice.svelte';
import { readDirectoryMessage, readJoinAnswer } from '../src/lib/voice-intake';
import { channelFull, slotsText, type Channel } from '../src/lib/voice-records';

class FakeSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static made: FakeSocket[] = [];
  readyState = FakeSocket.CONNECTING;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  send() {}
  close() {}
}

const realSocket = globalThis.WebSocket;
let made: VoiceController[] = [];
beforeEach(() => {
  FakeSocket.made = [];
  made = [];
  (globalThis as { WebSocket: unknown }).WebSocket = FakeSocket;
});
afterEach(() => {
  // Each controller lets go of its socket and timers, so none fires into a later test.
  for (const vc of made) {
    vc.myPending = null;
    vc.releaseIfIdle();
  }
  (globalThis as { WebSocket: unknown }).WebSocket = realSocket;
});

// A controller with its directory socket open; `say` delivers one message as the server's text.
function connected() {
  const vc = new VoiceController();
  made.push(vc);
  vc.wsWanted = true;
  vc.connectWs();
  const socket = FakeSocket.made.at(-1)!;
  const say = (message: unknown) => socket.onmessage?.({ data: JSON.stringify(message) });
  return { vc, say };
}

const good: Channel = {
  id: 'c1',
  name: 'Squad',
  mode: 'request',
  ownerId: 'u-1',
  system: false,
  maxParticipants: 5,
  participants: [{ id: 'u-2', callsign: 'Bravo' }],
};

// Every list the screen keys by id holds only entries with a non-empty text id, each once, and
// every field of the kind the screen reads.
function expectWellFormed(vc: VoiceController) {
  const ids = vc.channels.map((c) => c.id);
  expect(new Set(ids).size).toBe(ids.length);
  for (const c of vc.channels) {
    expect(typeof c.id === 'string' && c.id !== '').toBe(true);
    expect(typeof c.name).toBe('string');
    expect(['open', 'password', 'request']).toContain(c.mode);
    expect(typeof c.ownerId).toBe('string');
    expect(typeof c.system).toBe('boolean');
    expect(c.maxParticipants === null || (Number.isInteger(c.maxParticipants) && c.maxParticipants >= 0)).toBe(true);
    expect(Array.isArray(c.participants)).toBe(true);
    const pids = c.participants.map((p) => p.id);
    expect(new Set(pids).size).toBe(pids.length);
    for (const p of c.participants) {
      expect(typeof p.id === 'string' && p.id !== '').toBe(true);
      expect(typeof p.callsign).toBe('string');
    }
  }
  const rids = vc.pendingForOwner.map((r) => r.id);
  expect(new Set(rids).size).toBe(rids.length);
  for (const r of vc.pendingForOwner) {
    expect(typeof r.id === 'string' && r.id !== '').toBe(true);
    expect(typeof r.requesterCallsign).toBe('string');
    expect(typeof r.channelName).toBe('string');
  }
}

describe('the voice directory read through a checked intake', () => {
  it('keeps only channels and members with a non-empty text id, fields of the wrong kind taken as empty', () => {
    const { vc, say } = connected();
    say({
      type: 'snapshot',
      channels: [
        null,
        'c0',
        { id: 7, name: 'numeric id' },
        { id: '', name: 'empty id' },
        { name: 'no id' },
        good,
        { ...good, name: 'the same id again' },
        {
          id: 'c2',
          name: ['x'],
          mode: 'party',
          ownerId: 5,
          system: 'yes',
          maxParticipants: '9',
          participants: [null, { id: 3 }, { id: 'u-3', callsign: null }, { id: 'u-3', callsign: 'again' }],
        },
      ],
      pendingForOwner: [{ id: 'r1', requesterCallsign: 'A', channelName: 'Squad' }, { requesterCallsign: 'B' }, 42],
      myPendingRequests: 'none',
    });
    expectWellFormed(vc);
    expect(vc.channels.map((c) => c.id)).toEqual(['c1', 'c2']);
    expect(vc.channels[0]).toEqual(good);
    expect(vc.channels[1]).toMatchObject({ name: '', ownerId: '', system: false, maxParticipants: null });
    expect(vc.channels[1].participants).toEqual([{ id: 'u-3', callsign: '' }]);
    expect(vc.pendingForOwner.map((r) => r.id)).toEqual(['r1']);
  });

  it.each([
    ['a request without an id', { type: 'join_request', request: { requesterCallsign: 'A', channelName: 'S' } }],
    ['a request with a numeric id', { type: 'join_request', request: { id: 4, requesterCallsign: 'A' } }],
    ['a request that is a list', { type: 'join_request', request: ['r2'] }],
    ['channels that are no list', { type: 'channels', channels: { c1: good } }],
    ['a message that is a list', [{ type: 'channels', channels: [] }]],
    ['a message that is a text', 'snapshot'],
    ['null', null],
  ])('drops %s', (_, message) => {
    const { vc, say } = connected();
    say({ type: 'snapshot', channels: [good], pendingForOwner: [{ id: 'r1', requesterCallsign: 'A', channelName: 'S' }] });
    say(message);
    expectWellFormed(vc);
    expect(vc.channels).toEqual([good]);
    expect(vc.pendingForOwner.map((r) => r.id)).toEqual(['r1']);
  });
});

describe('a channel capacity the directory sends', () => {
  // Only a whole number is a limit the page can hold a join against; anything else is no
  // limit the page knows, and the server decides the join.
  it.each([
    ['missing', undefined, null],
    ['a text', '9', null],
    ['a fraction', 2.5, null],
    ['negative', -1, null],
    ['null', null, null],
    ['zero', 0, 0],
    ['a whole number', 5, 5],
  ])('%s (%j) reads as %j', (_, maxParticipants, read) => {
    const { vc, say } = connected();
    say({ type: 'channels', channels: [{ ...good, maxParticipants }] });
    expect(vc.channels.map((c) => c.maxParticipants)).toEqual([read]);
  });

  const one = [{ id: 'u-2', callsign: 'Bravo' }];
  it.each([
    ['no known limit', null, one, false, false, '1'],
    ['room left', 5, one, false, false, '1 / 5'],
    ['at its limit', 1, one, false, true, '1 / 1'],
    ['at its limit, the room the player is in', 1, one, true, false, '1 / 1'],
    ['a limit of none', 0, [], false, true, '0 / 0'],
  ] as const)('%s', (_, max, participants, inRoom, full, tag) => {
    const c: Channel = { ...good, maxParticipants: max, participants: [...participants] };
    expect([channelFull(c, inRoom), slotsText(c)]).toEqual([full, tag]);
  });
});

describe("an approval of the player's own request", () => {
  const realFetch = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = realFetch;
  });

  // The player knocks on a request channel; the directory leaves the request with its owner.
  async function waiting() {
    const { vc, say } = connected();
    say({ type: 'snapshot', channels: [good], pendingForOwner: [], myPendingRequests: [] });
    globalThis.fetch = vi.fn(async () => new Response(JSON.stringify({ status: 'pending', requestId: 'r7' }), { status: 200 }));
    expect(await vc.joinChannel('c1')).toBe('pending');
    expect(vc.myPending).toEqual({ requestId: 'r7', channelId: 'c1' });
    return { vc, say };
  }

  // Whether the approval carries no room access the page can use or one whose room cannot be
  // entered (here: no peer connection under test), the player is told the join failed.
  it.each([
    ['a grant whose room cannot be entered', { token: 't', livekitUrl: 'wss://media.test', channel: good }],
    ['no grant', {}],
    ['a grant without the room address', { token: 't', channel: good }],
    ['a grant with an empty token', { token: '', livekitUrl: 'wss://media.test', channel: good }],
    ['a grant whose channel has no id', { token: 't', livekitUrl: 'wss://media.test', channel: { ...good, id: '' } }],
  ])('%s ends the wait with the join failure', async (_, grant) => {
    const { vc, say } = await waiting();
    say({ type: 'request_approved', requestId: 'r7', ...grant });
    await vi.waitFor(() => expect(vc.errorCode).toBe('connect_failed'));
    expect([vc.myPending, vc.connecting, vc.connected, vc.wsState]).toEqual([null, false, false, 'idle']);
  });

  it("leaves the wait alone for another request's approval", async () => {
    const { vc, say } = await waiting();
    say({ type: 'request_approved', requestId: 'r8' });
    await new Promise((r) => setTimeout(r, 10));
    expect([vc.myPending, vc.errorCode]).toEqual([{ requestId: 'r7', channelId: 'c1' }, null]);
  });
});

// Messages made at random, shaped like the protocol's often enough to reach every branch: keys
// of the protocol with values of any kind, nested. Whatever arrives, nothing throws and every
// list stays well-formed.
function generator(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const pick = <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)];
  const keys = ['type', 'id', 'name', 'mode', 'ownerId', 'system', 'maxParticipants', 'participants', 'callsign',
    'channels', 'pendingForOwner', 'myPendingRequests', 'request', 'requestId', 'requesterCallsign', 'channelName',
    'token', 'livekitUrl', 'channel', 'status', '__proto__', 'constructor'];
  const texts = ['', 'c1', 'r1', 'u-1', 'snapshot', 'channels', 'join_request', 'request_resolved', 'request_approved',
    'request_rejected', 'open', 'password', 'request', 'pending', 'wss://x', '\u0000', 'toString'];
  const value = (depth: number): unknown => {
    // The message itself and the entries of its lists are mostly objects.
    const kind = depth < 3 && next() < 0.7 ? 7 : Math.floor(next() * (depth > 3 ? 6 : 8));
    switch (kind) {
      case 0: return null;
      case 1: return next() < 0.5;
      case 2: return pick([0, -1, 1.5, 5, 1e300, Number.MAX_SAFE_INTEGER]);
      case 3: case 4: case 5: return pick(texts);
      case 6: return Array.from({ length: Math.floor(next() * 4) }, () => value(depth + 1));
      default: {
        const object: Record<string, unknown> = {};
        for (let i = Math.floor(next() * 8); i > 0; i--) object[pick(keys)] = value(depth + 1);
        if (depth === 0) object.type = pick(texts);
        return object;
      }
    }
  };
  return () => value(0);
}

describe('the voice directory under messages made at random', () => {
  it('never throws and keeps every list well-formed', () => {
    for (const seed of [1, 2, 3, 4, 5]) {
      const make = generator(seed);
      const { vc, say } = connected();
      for (let i = 0; i < 400; i++) {
        const message = make();
        expect(() => readDirectoryMessage(JSON.stringify(message))).not.toThrow();
        expect(() => readJoinAnswer(message)).not.toThrow();
        say(message);
        expectWellFormed(vc);
      }
    }
    // Two thousand messages: on a loaded machine this takes seconds, and its point is what the
    // lists hold, not how fast.
  }, 60_000);

  it.each([['{'], [''], ['[1'], ['"text"'], ['{"type":"snapshot","channels":[{"id":"c1"}],}'], [undefined]])(
    'reads text that is no JSON object (%j) as no message',
    (data) => {
      expect(readDirectoryMessage(data)).toBeNull();
    },
  );
});
