// The records of the voice client: what the directory lists (channels, join
// requests) and what the room shows (members, audio devices). They sit apart
// from the controller that keeps them and from the intake that reads them, so
// that neither has to import the other for its types.

export type ChannelMode = 'open' | 'password' | 'request';

export interface Channel {
  id: string;
  name: string;
  mode: ChannelMode;
  ownerId: string;
  system: boolean;
  /** The most members the channel takes; null when the directory gave no limit the page can read. */
  maxParticipants: number | null;
  participants: { id: string; callsign: string }[];
}

export interface JoinRequest {
  id: string;
  requesterCallsign: string;
  channelName: string;
}

export interface Member {
  id: string;
  callsign: string;
  isLocal: boolean;
  speaking: boolean;
  muted: boolean;
}

export interface Device {
  deviceId: string;
  label: string;
}

/**
 * A channel at its limit cannot be joined from the page, except the room the
 * player is already in. Without a known limit the page lets the server decide.
 */
export function channelFull(channel: Channel, inRoom: boolean): boolean {
  return !inRoom && channel.maxParticipants !== null && channel.participants.length >= channel.maxParticipants;
}

/** The members of a channel, with its limit when one is known. */
export function slotsText(channel: Channel): string {
  const n = channel.participants.length;
  return channel.maxParticipants === null ? `${n}` : `${n} / ${channel.maxParticipants}`;
}
