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
  maxParticipants: number;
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
