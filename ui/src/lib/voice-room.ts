// The media room client that runs inside the page when the shell offers no
// native voice: a LiveKit room seen through the few operations and events the
// voice controller uses.
import { Room, RoomEvent, Track, type Participant, type RemoteTrack } from 'livekit-client';
import type { PageRoom, PageTrack, RoomOptions } from './voice.svelte';

function pageTrack(track: RemoteTrack, identity: string): PageTrack {
  return {
    sid: track.sid,
    identity,
    mediaStream: track.mediaStream,
    attach: (element) => void track.attach(element),
    detach: (element) => void track.detach(element),
  };
}

export function createPageRoom(options: RoomOptions): PageRoom {
  const room = new Room({
    adaptiveStream: false,
    dynacast: false,
    audioCaptureDefaults: {
      echoCancellation: true,
      noiseSuppression: true,
      autoGainControl: true,
      ...(options.inputDevice ? { deviceId: options.inputDevice } : {}),
    },
    ...(options.outputDevice ? { audioOutput: { deviceId: options.outputDevice } } : {}),
  });

  const handlers = new Map<string, (...args: unknown[]) => void>();
  const fire = (name: string, ...args: unknown[]) => handlers.get(name)?.(...args);

  room.on(RoomEvent.TrackSubscribed, (track, _pub, participant) => {
    if (track.kind === Track.Kind.Audio) fire('trackSubscribed', pageTrack(track, participant.identity));
  });
  room.on(RoomEvent.TrackUnsubscribed, (track, _pub, participant) => {
    if (track.kind === Track.Kind.Audio) fire('trackUnsubscribed', pageTrack(track, participant.identity));
  });
  room.on(RoomEvent.ParticipantConnected, (p) => fire('participantConnected', p.identity));
  room.on(RoomEvent.ParticipantDisconnected, (p) => fire('participantDisconnected', p.identity));
  room.on(RoomEvent.TrackMuted, () => fire('trackMuted'));
  room.on(RoomEvent.TrackUnmuted, () => fire('trackUnmuted'));
  room.on(RoomEvent.LocalTrackPublished, () => fire('localTrackPublished'));
  room.on(RoomEvent.LocalTrackUnpublished, () => fire('localTrackUnpublished'));
  room.on(RoomEvent.ActiveSpeakersChanged, (speakers: Participant[]) => fire('activeSpeakersChanged', speakers.map((s) => s.identity)));
  room.on(RoomEvent.Disconnected, () => fire('disconnected'));

  return {
    on(event, handler) {
      handlers.set(event, handler);
    },
    connect: (url, token) => room.connect(url, token),
    disconnect: () => room.disconnect(),
    async setMicrophoneEnabled(on) {
      await room.localParticipant.setMicrophoneEnabled(on);
    },
    isMicrophoneEnabled: () => room.localParticipant.isMicrophoneEnabled,
    switchActiveDevice: (kind, id) => room.switchActiveDevice(kind, id),
    localParticipant: () => ({ identity: room.localParticipant.identity, name: room.localParticipant.name ?? '' }),
    remoteParticipants: () =>
      [...room.remoteParticipants.values()].map((p) => ({
        identity: p.identity,
        name: p.name ?? '',
        micEnabled: p.isMicrophoneEnabled,
        audioTracks: [...p.audioTrackPublications.values()]
          .map((pub) => pub.track)
          .filter((t): t is NonNullable<typeof t> => Boolean(t))
          .map((t) => pageTrack(t, p.identity)),
      })),
    async stats() {
      // The sending side's report carries the chosen candidate pair; without a
      // microphone track, any received track's report does.
      const mic = room.localParticipant.getTrackPublication(Track.Source.Microphone)?.track;
      if (mic) return (await mic.getRTCStatsReport()) ?? null;
      for (const p of room.remoteParticipants.values()) {
        for (const pub of p.audioTrackPublications.values()) {
          if (pub.track) return (await pub.track.getRTCStatsReport()) ?? null;
        }
      }
      return null;
    },
  };
}
