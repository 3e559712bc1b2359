// The one way in for what the voice directory sends (its HTTP answers and its
// live socket's messages) and for what the shell's native voice side sends (the
// room's members, the audio devices): read here into the records the controller
// keeps. The screen keys its rows by id and reads every field as its declared
// kind, so an entry without a non-empty text id is dropped (as is a repeated
// one), and a field of another kind is taken as empty rather than passed on.
import type { Channel, ChannelMode, Device, JoinRequest, Member } from './voice-records';

type Fields = Record<string, unknown>;

const isFields = (value: unknown): value is Fields =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** A non-empty text, else null. */
export function readId(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

const MODES: readonly ChannelMode[] = ['open', 'password', 'request'];

/** The entries of a list that read, the first of each key only; anything but a list is empty. */
function readList<T>(value: unknown, read: (entry: unknown) => T | null, key: (item: T) => string = (item) => (item as { id: string }).id): T[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: T[] = [];
  for (const entry of value) {
    const item = read(entry);
    if (!item || seen.has(key(item))) continue;
    seen.add(key(item));
    out.push(item);
  }
  return out;
}

function readParticipant(value: unknown): Channel['participants'][number] | null {
  if (!isFields(value)) return null;
  const id = readId(value.id);
  return id === null ? null : { id, callsign: text(value.callsign) };
}

/**
 * One channel. A mode the page does not know counts as 'request' (the server
 * decides a join either way, and asking is the cautious reading); a capacity
 * that is no whole number of at least 0 is no limit the page knows (null), and
 * the server decides whether a join fits.
 */
export function readChannel(value: unknown): Channel | null {
  if (!isFields(value)) return null;
  const id = readId(value.id);
  if (id === null) return null;
  const max = value.maxParticipants;
  return {
    id,
    name: text(value.name),
    mode: MODES.includes(value.mode as ChannelMode) ? (value.mode as ChannelMode) : 'request',
    ownerId: text(value.ownerId),
    system: value.system === true,
    maxParticipants: typeof max === 'number' && Number.isInteger(max) && max >= 0 ? max : null,
    participants: readList(value.participants, readParticipant),
  };
}

export function readJoinRequest(value: unknown): JoinRequest | null {
  if (!isFields(value)) return null;
  const id = readId(value.id);
  if (id === null) return null;
  return { id, requesterCallsign: text(value.requesterCallsign), channelName: text(value.channelName) };
}

export const readChannels = (value: unknown): Channel[] => readList(value, readChannel);
export const readJoinRequests = (value: unknown): JoinRequest[] => readList(value, readJoinRequest);

/** What lets the page enter a room: the server's token and address, and the channel. */
export interface RoomGrant {
  token: string;
  livekitUrl: string;
  channel: Channel;
}

/** A grant from an answer or message that carries one whole; null otherwise. */
export function readRoomGrant(value: unknown): RoomGrant | null {
  if (!isFields(value)) return null;
  const token = readId(value.token);
  const livekitUrl = readId(value.livekitUrl);
  const channel = readChannel(value.channel);
  return token !== null && livekitUrl !== null && channel ? { token, livekitUrl, channel } : null;
}

/** The answer to a join: a grant, a request left with the owner, or neither. */
export type JoinAnswer = { kind: 'granted'; grant: RoomGrant } | { kind: 'pending'; requestId: string } | { kind: 'none' };

export function readJoinAnswer(value: unknown): JoinAnswer {
  if (!isFields(value)) return { kind: 'none' };
  const requestId = readId(value.requestId);
  if (value.status === 'pending' && requestId !== null) return { kind: 'pending', requestId };
  const grant = readRoomGrant(value);
  return grant ? { kind: 'granted', grant } : { kind: 'none' };
}

/** One message of the directory's live socket, as far as the page acts on it. */
export type DirectoryMessage =
  | { type: 'snapshot'; channels: Channel[]; pendingForOwner: JoinRequest[]; myPendingIds: string[] }
  | { type: 'channels'; channels: Channel[] }
  | { type: 'join_request'; request: JoinRequest }
  | { type: 'request_resolved'; requestId: string }
  | { type: 'request_approved'; requestId: string; grant: RoomGrant | null }
  | { type: 'request_rejected'; requestId: string };

/**
 * A message read from the socket's text; null for text that is no JSON object,
 * a type the page does not act on, or a message without what its type needs
 * (a list of channels, a request, a request id).
 */
export function readDirectoryMessage(data: unknown): DirectoryMessage | null {
  let m: unknown;
  try {
    m = JSON.parse(String(data));
  } catch {
    return null;
  }
  if (!isFields(m)) return null;
  switch (m.type) {
    case 'snapshot':
      return {
        type: 'snapshot',
        channels: readChannels(m.channels),
        pendingForOwner: readJoinRequests(m.pendingForOwner),
        myPendingIds: readList(m.myPendingRequests, (r) => (isFields(r) && readId(r.id) !== null ? { id: r.id as string } : null)).map(
          (r) => r.id,
        ),
      };
    case 'channels':
      return Array.isArray(m.channels) ? { type: 'channels', channels: readChannels(m.channels) } : null;
    case 'join_request': {
      const request = readJoinRequest(m.request);
      return request ? { type: 'join_request', request } : null;
    }
    case 'request_resolved':
    case 'request_rejected': {
      const requestId = readId(m.requestId);
      return requestId === null ? null : { type: m.type, requestId };
    }
    case 'request_approved': {
      const requestId = readId(m.requestId);
      return requestId === null ? null : { type: 'request_approved', requestId, grant: readRoomGrant(m) };
    }
    default:
      return null;
  }
}

/** One member of the room as the native voice side reports it. */
export function readMember(value: unknown): Member | null {
  if (!isFields(value)) return null;
  const id = readId(value.id);
  if (id === null) return null;
  return {
    id,
    callsign: text(value.callsign),
    isLocal: value.isLocal === true,
    speaking: value.speaking === true,
    muted: value.muted === true,
  };
}

/** One audio device; its id is what the native side is told to use, so it must be a non-empty text. */
export function readDevice(value: unknown): Device | null {
  if (!isFields(value)) return null;
  const deviceId = readId(value.deviceId);
  return deviceId === null ? null : { deviceId, label: text(value.label) };
}

const readDevices = (value: unknown): Device[] | null =>
  Array.isArray(value) ? readList(value, readDevice, (d) => d.deviceId) : null;

/** The native device lists; a list that was not sent as a list is null (the held one stays). */
export function readDeviceLists(value: unknown): { inputs: Device[] | null; outputs: Device[] | null } {
  if (!isFields(value)) return { inputs: null, outputs: null };
  return { inputs: readDevices(value.inputs), outputs: readDevices(value.outputs) };
}

/** One event of the native voice side, as far as the page acts on it. */
export type NativeVoiceEvent = { kind: 'members'; members: Member[] } | { kind: 'disconnected' };

/** An event read from its payload; null for a kind the page does not act on or members that are no list. */
export function readNativeEvent(payload: unknown): NativeVoiceEvent | null {
  if (!isFields(payload)) return null;
  if (payload.kind === 'disconnected') return { kind: 'disconnected' };
  if (payload.kind === 'members' && Array.isArray(payload.members)) return { kind: 'members', members: readList(payload.members, readMember) };
  return null;
}
