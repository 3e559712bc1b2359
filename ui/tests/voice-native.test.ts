// The shell's native voice side sends the room's members and lists the audio devices; both are
// read as the directory's lists are: an entry without a non-empty text id is dropped (as is a
// repeated one), a field of another kind is taken as empty, and the good entries stay.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VoiceController } from '../src/lib/voice.svelte';
import type { Channel, Device, Member } from '../src/lib/voice-records';

let answers: Record<string, unknown>;
let listeners: Map<string, (record: { event: string; id: number; payload: unknown }) => void>;

beforeEach(() => {
  answers = { voice_native_supported: true };
  listeners = new Map();
  vi.stubGlobal('window', {
    __KELO_SHELL__: {
      invoke: async (name: string) => ({ ok: true, value: answers[name] ?? null }),
      listen: async (event: string, _target: unknown, callback: (record: { event: string; id: number; payload: unknown }) => void) => {
        listeners.set(event, callback);
        return { ok: true, value: listeners.size };
      },
      unlisten: async () => ({ ok: true, value: null }),
    },
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const channel: Channel = { id: 'c1', name: 'Squad', mode: 'open', ownerId: 'u-1', system: false, maxParticipants: 8, participants: [] };
const me: Member = { id: 'u-me', callsign: 'Scout', isLocal: true, speaking: false, muted: false };
const rook: Member = { id: 'u-rook', callsign: 'Rook', isLocal: false, speaking: true, muted: true };

// A controller in a room entered through the native side; `send` delivers one event payload.
async function inRoom() {
  const vc = new VoiceController();
  await vc.connectLiveKit('tok', 'wss://media.test', channel);
  expect(vc.connected).toBe(true);
  const send = (payload: unknown) => listeners.get('voice-native-event')!({ event: 'voice-native-event', id: 1, payload });
  send({ kind: 'members', members: [me, rook] });
  expect(vc.members).toEqual([me, rook]);
  return { vc, send };
}

describe('the native voice side read through the intake', () => {
  it.each([
    ['a null member', [me, null, rook], [me, rook]],
    [
      'members without a usable id, repeated, or of another kind',
      [me, 'u-x', { id: 7 }, { id: '' }, { callsign: 'no id' }, { ...me, callsign: 'again' }, rook],
      [me, rook],
    ],
    [
      'fields of another kind',
      [{ id: 'u-3', callsign: 5, isLocal: 'yes', speaking: 1, muted: null }],
      [{ id: 'u-3', callsign: '', isLocal: false, speaking: false, muted: false }],
    ],
  ])('keeps the good members of a list with %s', async (_, members, kept) => {
    const { vc, send } = await inRoom();
    send({ kind: 'members', members });
    expect(vc.members).toEqual(kept);
  });

  it.each([
    ['a member list that is no list', { kind: 'members', members: null }],
    ['a member list that is a record', { kind: 'members', members: { 0: me } }],
    ['an event of another kind', { kind: 'speakers', members: [] }],
    ['no event record', null],
  ])('keeps the members as they were for %s', async (_, payload) => {
    const { vc, send } = await inRoom();
    send(payload);
    expect(vc.members).toEqual([me, rook]);
    expect(vc.connected).toBe(true);
  });

  it('keeps the good devices of each list and leaves a list that is not sent as one as it was', async () => {
    const mic: Device = { deviceId: 'hw:1', label: 'Mic' };
    const speakers: Device = { deviceId: 'pulse', label: 'Speakers' };
    const vc = new VoiceController();
    answers.voice_native_list_devices = { inputs: [mic], outputs: [speakers] };
    await vc.refreshDevices();
    expect([vc.inputs, vc.outputs]).toEqual([[mic], [speakers]]);

    answers.voice_native_list_devices = {
      inputs: [null, mic, { deviceId: 3, label: 'numeric' }, { deviceId: '', label: 'empty' }, { ...mic, label: 'again' }, { deviceId: 'hw:2', label: null }],
      outputs: 'none',
    };
    await vc.refreshDevices();
    expect([vc.inputs, vc.outputs]).toEqual([[mic, { deviceId: 'hw:2', label: '' }], [speakers]]);
  });
});
