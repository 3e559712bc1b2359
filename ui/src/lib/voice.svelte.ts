// The page's voice client. It speaks the voice server's directory protocol
// itself (channels, join requests, a live WebSocket) and enters the media room
// either through the shell's native voice commands or through a media room
// client running in the page. One instance lives for the whole page.
import { hasShell, invoke, listenEvent } from './bridge';
import { voiceOrigin } from './config';
import {
  readChannels,
  readDeviceLists,
  readDirectoryMessage,
  readJoinAnswer,
  readNativeEvent,
  readRoomGrant,
  type DirectoryMessage,
} from './voice-intake';
import { voiceAddresses } from './voice-origin';
import type { Channel, ChannelMode, Device, JoinRequest, Member } from './voice-records';

export type { Channel, ChannelMode, Device, JoinRequest, Member } from './voice-records';

const addresses = voiceAddresses(voiceOrigin);
export const voiceServerBase = addresses.base;
export const voiceSocketUrl = addresses.socket;

export const ID_KEY = 'kelo.voice.clientId';
export const SECRET_KEY = 'kelo.voice.clientSecret';
export const VOLUMES_KEY = 'kelo.voice.volumes';
export const INPUT_KEY = 'kelo.voice.inputId';
export const OUTPUT_KEY = 'kelo.voice.outputId';

const CONNECT_LIMIT_MS = 6000;
const RETRY_MS = 3000;
const STATS_MS = 3000;

export type WsState = 'idle' | 'connecting' | 'open' | 'offline';

export type ApiAnswer = { ok: true; data: Record<string, unknown> } | { ok: false; error: string };

// ---- identity and storage ---------------------------------------------------

function randomHex(bytes: number): string {
  const buf = new Uint8Array(bytes);
  crypto.getRandomValues(buf);
  return Array.from(buf, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * The client id and secret: stored ones are reused (a secret only when long
 * enough to be one of ours), new ones are stored. Without working storage each
 * page load gets a fresh pair that is never written anywhere.
 */
export function loadIdentity(storage: Storage | undefined = globalThis.localStorage): { clientId: string; clientSecret: string } {
  try {
    if (!storage) throw new Error('no storage');
    let clientId = storage.getItem(ID_KEY) ?? '';
    if (clientId === '') {
      clientId = `u-${randomHex(6)}`;
      storage.setItem(ID_KEY, clientId);
    }
    let clientSecret = storage.getItem(SECRET_KEY) ?? '';
    if (clientSecret.length < 32) {
      clientSecret = randomHex(24);
      storage.setItem(SECRET_KEY, clientSecret);
    }
    return { clientId, clientSecret };
  } catch {
    return { clientId: `u-${randomHex(6)}`, clientSecret: randomHex(24) };
  }
}

function readStored(key: string): string {
  try {
    return globalThis.localStorage?.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function writeStored(key: string, value: string | null): void {
  try {
    if (value === null || value === '') globalThis.localStorage?.removeItem(key);
    else globalThis.localStorage?.setItem(key, value);
  } catch {
    // preferences are never worth an error
  }
}

export function readVolumes(): Record<string, number> {
  try {
    const parsed = JSON.parse(readStored(VOLUMES_KEY));
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed as Record<string, number>;
  } catch {
    // an unreadable map is an empty one
  }
  return {};
}

/** A volume as stored: rounded and held to 0..200 percent. */
export function clampVolume(value: number): number {
  const n = Math.round(Number(value));
  if (!Number.isFinite(n)) return 100;
  return Math.min(200, Math.max(0, n));
}

/** The playback gain of one member: silent while deafened, else up to double. */
export function gainOf(volumes: Record<string, number>, identity: string, deafened: boolean): number {
  if (deafened) return 0;
  const pct = volumes[identity] ?? 100;
  return Math.min(2, Math.max(0, pct / 100));
}

/**
 * Matches a stored device choice against a fresh list: an id that is gone is
 * looked up by its label, also with the ALSA plug suffix the native lists add.
 * Answers the id to keep, and whether it changed.
 */
export function reconcileDevice(stored: string, list: Device[]): { id: string; changed: boolean } {
  if (stored === '' || list.some((d) => d.deviceId === stored)) return { id: stored, changed: false };
  const byLabel = list.find((d) => d.label === stored || d.label === `${stored} (plughw)`);
  return byLabel ? { id: byLabel.deviceId, changed: true } : { id: stored, changed: false };
}

/** The microphone level of one analyser window: RMS of the centred bytes × 320, at most 100. */
export function levelOf(bytes: ArrayLike<number>): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) {
    const v = (bytes[i] - 128) / 128;
    sum += v * v;
  }
  return Math.min(100, Math.round(Math.sqrt(sum / bytes.length) * 320));
}

const asList = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/**
 * The entries of a list from outside, the first of each key only. The views key
 * their rows by these ids, and a list that names one twice would not render at all.
 */
export function uniqueBy<T>(list: T[], key: (entry: T) => unknown): T[] {
  const seen = new Set<unknown>();
  return list.filter((entry) => {
    const k = key(entry);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

const byId = (entry: { id?: unknown } | null | undefined) => entry?.id;
const byDeviceId = (entry: { deviceId?: unknown } | null | undefined) => entry?.deviceId;

// ---- the in-page media room -------------------------------------------------

/**
 * What the controller needs of a media room client running in the page. A
 * build that carries one installs its factory with `setRoomFactory`.
 */
export interface PageRoom {
  on(event: string, handler: (...args: unknown[]) => void): void;
  connect(url: string, token: string): Promise<void>;
  disconnect(): Promise<void>;
  setMicrophoneEnabled(on: boolean): Promise<void>;
  isMicrophoneEnabled(): boolean;
  switchActiveDevice(kind: 'audioinput' | 'audiooutput', id: string): Promise<unknown>;
  localParticipant(): { identity: string; name: string };
  remoteParticipants(): { identity: string; name: string; micEnabled: boolean; audioTracks: PageTrack[] }[];
  stats(): Promise<RTCStatsReport | null>;
}

export interface PageTrack {
  sid?: string;
  identity: string;
  mediaStream?: MediaStream;
  attach(element: HTMLMediaElement): void;
  detach(element: HTMLMediaElement): void;
}

export interface RoomOptions {
  inputDevice: string;
  outputDevice: string;
}

let roomFactory: ((options: RoomOptions) => PageRoom) | null = null;

export function setRoomFactory(factory: ((options: RoomOptions) => PageRoom) | null): void {
  roomFactory = factory;
}

interface RemoteNode {
  key: string;
  identity: string;
  track: PageTrack;
  element: HTMLAudioElement;
  source?: MediaStreamAudioSourceNode;
  gain?: GainNode;
}

const hasPeerConnection = () => typeof RTCPeerConnection !== 'undefined';
const canChooseSink = () =>
  typeof HTMLMediaElement !== 'undefined' && 'setSinkId' in HTMLMediaElement.prototype;

// ---- the controller ---------------------------------------------------------

export class VoiceController {
  wsState = $state<WsState>('idle');
  channels = $state.raw<Channel[]>([]);
  pendingForOwner = $state.raw<JoinRequest[]>([]);
  myPending = $state.raw<{ requestId: string; channelId: string } | null>(null);
  connecting = $state(false);
  connected = $state(false);
  activeChannelId = $state<string | null>(null);
  activeChannelName = $state('');
  members = $state.raw<Member[]>([]);
  muted = $state(false);
  deafened = $state(false);
  volumes = $state.raw<Record<string, number>>({});
  pingMs = $state<number | null>(null);
  transport = $state<'UDP' | 'TCP' | 'TURN' | null>(null);
  errorCode = $state<string | null>(null);
  errorDetail = $state('');
  inputs = $state.raw<Device[]>([]);
  outputs = $state.raw<Device[]>([]);
  selectedInput = $state('');
  selectedOutput = $state('');
  micTesting = $state(false);
  micLevel = $state(0);
  supportsOutputSelect = $state(false);

  readonly clientId: string;
  readonly clientSecret: string;

  useNativeBackend: boolean;
  nativeDetectPromise: Promise<boolean> | null = null;
  screenMounts = 0;
  wsChannelsSeq = 0;
  ws: WebSocket | null = null;
  wsRetryTimer: ReturnType<typeof setTimeout> | null = null;
  wsConnectTimer: ReturnType<typeof setTimeout> | null = null;
  wsWanted = false;
  room: PageRoom | null = null;
  audioCtx: AudioContext | null = null;
  remoteNodes = new Map<string, RemoteNode>();
  speakingIds = new Set<string>();
  statsTimer: ReturnType<typeof setInterval> | null = null;
  callsignProvider: () => string = () => '';
  testStream: MediaStream | null = null;
  testCtx: AudioContext | null = null;
  testRaf = 0;
  micTestGen = 0;
  devicePermAsked = false;
  nativeUnlisten: (() => Promise<void>) | null = null;
  nativeMicUnlisten: (() => Promise<void>) | null = null;
  nativeConnGen = 0;

  constructor() {
    const identity = loadIdentity(safeStorage());
    this.clientId = identity.clientId;
    this.clientSecret = identity.clientSecret;
    this.volumes = readVolumes();
    this.selectedInput = readStored(INPUT_KEY);
    this.selectedOutput = readStored(OUTPUT_KEY);
    this.useNativeBackend = !hasPeerConnection() && hasShell();
    this.supportsOutputSelect = this.useNativeBackend || canChooseSink();
  }

  // ---- callsign and server calls ----

  setCallsignProvider = (provider: () => string) => {
    this.callsignProvider = provider;
  };

  getCallsign(): string {
    try {
      return (this.callsignProvider() ?? '').trim();
    } catch {
      return '';
    }
  }

  async api(path: string, body?: Record<string, unknown>): Promise<ApiAnswer> {
    try {
      const init: RequestInit = {};
      if (body && typeof body === 'object') {
        const payload: Record<string, unknown> = {};
        for (const [k, v] of Object.entries(body)) if (v !== undefined) payload[k] = v;
        payload.clientId = this.clientId;
        payload.clientSecret = this.clientSecret;
        init.method = 'POST';
        init.headers = { 'Content-Type': 'application/json' };
        init.body = JSON.stringify(payload);
      }
      const res = await fetch(voiceServerBase + path, init);
      let data: Record<string, unknown> = {};
      try {
        const parsed = JSON.parse(await res.text());
        if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) data = parsed;
      } catch {
        // an unreadable body counts as an empty one
      }
      if (res.status >= 200 && res.status < 300) return { ok: true, data };
      return { ok: false, error: typeof data.error === 'string' && data.error !== '' ? data.error : 'network' };
    } catch {
      return { ok: false, error: 'network' };
    }
  }

  #clearError() {
    this.errorCode = null;
    this.errorDetail = '';
  }

  // ---- directory connection ----

  setScreenOpen = (open: boolean) => {
    if (open) {
      this.screenMounts += 1;
      void this.ensureConnected();
    } else {
      this.screenMounts = Math.max(0, this.screenMounts - 1);
      if (this.screenMounts === 0) {
        void this.stopMicTest();
        this.releaseIfIdle();
      }
    }
  };

  ensureConnected = async (): Promise<void> => {
    this.wsWanted = true;
    const seq = this.wsChannelsSeq;
    const listing = this.api('/api/channels').then((answer) => {
      if (answer.ok && Array.isArray(answer.data.channels) && this.wsChannelsSeq === seq) {
        this.channels = readChannels(answer.data.channels);
      }
    });
    void this.refreshDevices();
    const state = this.ws?.readyState;
    if (!(this.ws && (state === WebSocket.OPEN || state === WebSocket.CONNECTING))) this.connectWs();
    await listing;
  };

  #clearTimers() {
    if (this.wsRetryTimer !== null) clearTimeout(this.wsRetryTimer);
    if (this.wsConnectTimer !== null) clearTimeout(this.wsConnectTimer);
    this.wsRetryTimer = null;
    this.wsConnectTimer = null;
  }

  #retryLater() {
    this.wsRetryTimer = setTimeout(() => {
      this.wsRetryTimer = null;
      this.connectWs();
    }, RETRY_MS);
  }

  connectWs(): void {
    if (!this.wsWanted) return;
    this.#clearTimers();
    this.wsState = 'connecting';
    let socket: WebSocket;
    try {
      socket = new WebSocket(voiceSocketUrl);
    } catch {
      this.ws = null;
      this.wsState = 'offline';
      this.#retryLater();
      return;
    }
    this.ws = socket;
    this.wsConnectTimer = setTimeout(() => {
      if (this.ws === socket && socket.readyState === WebSocket.CONNECTING) socket.close();
    }, CONNECT_LIMIT_MS);
    socket.onopen = () => {
      if (this.ws !== socket) return;
      if (this.wsConnectTimer !== null) clearTimeout(this.wsConnectTimer);
      this.wsConnectTimer = null;
      socket.send(JSON.stringify({ type: 'auth', clientId: this.clientId, clientSecret: this.clientSecret }));
      this.wsState = 'open';
      this.#clearError();
    };
    socket.onclose = () => {
      if (this.ws !== socket) return;
      if (this.wsConnectTimer !== null) clearTimeout(this.wsConnectTimer);
      this.wsConnectTimer = null;
      this.ws = null;
      if (!this.wsWanted) {
        this.wsState = 'idle';
        return;
      }
      this.wsState = 'offline';
      this.#retryLater();
    };
    socket.onmessage = (event) => {
      if (this.ws !== socket) return;
      const message = readDirectoryMessage(event.data);
      if (message) this.#onMessage(message);
    };
  }

  #onMessage(m: DirectoryMessage) {
    switch (m.type) {
      case 'snapshot': {
        this.wsChannelsSeq += 1;
        this.channels = m.channels;
        this.pendingForOwner = m.pendingForOwner;
        const mine = this.myPending;
        if (mine && !m.myPendingIds.includes(mine.requestId)) {
          this.myPending = null;
          this.releaseIfIdle();
        }
        break;
      }
      case 'channels': {
        this.wsChannelsSeq += 1;
        this.channels = m.channels;
        if (this.connected || this.connecting) {
          const active = this.channels.find((c) => c.id === this.activeChannelId);
          if (active) this.activeChannelName = active.name;
        }
        break;
      }
      case 'join_request': {
        const request = m.request;
        if (!this.pendingForOwner.some((r) => r.id === request.id)) {
          this.pendingForOwner = [...this.pendingForOwner, request];
        }
        break;
      }
      case 'request_resolved':
        this.pendingForOwner = this.pendingForOwner.filter((r) => r.id !== m.requestId);
        break;
      case 'request_approved': {
        if (!this.myPending || this.myPending.requestId !== m.requestId) break;
        this.myPending = null;
        if (m.grant) {
          void this.connectLiveKit(m.grant.token, m.grant.livekitUrl, m.grant.channel);
        } else {
          // An approval without room access the page can use is a join that failed.
          this.errorCode = 'connect_failed';
          this.releaseIfIdle();
        }
        break;
      }
      case 'request_rejected':
        if (!this.myPending || this.myPending.requestId !== m.requestId) break;
        this.myPending = null;
        this.errorCode = 'request_rejected';
        this.releaseIfIdle();
        break;
    }
  }

  releaseIfIdle(): void {
    if (this.screenMounts > 0 || this.connecting || this.connected || this.myPending) return;
    this.wsWanted = false;
    this.#clearTimers();
    const socket = this.ws;
    this.ws = null;
    try {
      socket?.close();
    } catch {
      // a socket that cannot close is gone anyway
    }
    this.wsState = 'idle';
  }

  // ---- channels and requests ----

  createChannel = async (form: { name: string; mode: ChannelMode; password?: string; maxParticipants: number }): Promise<boolean> => {
    this.#clearError();
    const answer = await this.api('/api/channels', {
      name: form.name,
      mode: form.mode,
      password: form.mode === 'password' ? form.password : undefined,
      maxParticipants: Math.round(form.maxParticipants),
      callsign: this.getCallsign(),
    });
    if (!answer.ok) {
      this.errorCode = answer.error;
      return false;
    }
    this.myPending = null;
    const grant = readRoomGrant(answer.data);
    if (!grant) {
      this.errorCode = 'connect_failed';
      return false;
    }
    await this.connectLiveKit(grant.token, grant.livekitUrl, grant.channel);
    // The channel exists now, but the form is done only once its room was entered.
    return this.connected && this.activeChannelId === grant.channel.id;
  };

  joinChannel = async (id: string, password?: string): Promise<'joined' | 'pending' | 'error'> => {
    this.#clearError();
    if (this.connected && this.activeChannelId === id) return 'joined';
    const answer = await this.api(`/api/channels/${encodeURIComponent(id)}/join`, {
      callsign: this.getCallsign(),
      password: password ? password : undefined,
    });
    if (!answer.ok) {
      this.errorCode = answer.error;
      return 'error';
    }
    const joined = readJoinAnswer(answer.data);
    if (joined.kind === 'pending') {
      this.myPending = { requestId: joined.requestId, channelId: id };
      return 'pending';
    }
    if (joined.kind === 'granted') {
      this.myPending = null;
      await this.connectLiveKit(joined.grant.token, joined.grant.livekitUrl, joined.grant.channel);
      return 'joined';
    }
    this.errorCode = 'connect_failed';
    return 'error';
  };

  cancelMyRequest = async (): Promise<void> => {
    const mine = this.myPending;
    if (!mine) return;
    this.myPending = null;
    await this.api(`/api/requests/${encodeURIComponent(mine.requestId)}/cancel`, {});
    this.releaseIfIdle();
  };

  approveRequest = async (requestId: string): Promise<void> => {
    this.pendingForOwner = this.pendingForOwner.filter((r) => r.id !== requestId);
    await this.api(`/api/requests/${encodeURIComponent(requestId)}/approve`, {});
  };

  rejectRequest = async (requestId: string): Promise<void> => {
    this.pendingForOwner = this.pendingForOwner.filter((r) => r.id !== requestId);
    await this.api(`/api/requests/${encodeURIComponent(requestId)}/reject`, {});
  };

  deleteChannel = async (id: string): Promise<void> => {
    this.#clearError();
    const answer = await this.api(`/api/channels/${encodeURIComponent(id)}/delete`, {});
    if (!answer.ok) {
      this.errorCode = answer.error;
      return;
    }
    if (this.activeChannelId === id) await this.leaveChannel();
  };

  // ---- back end ----

  ensureBackendDetected(): Promise<boolean> {
    if (!this.nativeDetectPromise) {
      this.nativeDetectPromise = (async () => {
        if (!hasShell()) return false;
        try {
          this.useNativeBackend = Boolean(await invoke('voice_native_supported'));
          this.supportsOutputSelect = this.useNativeBackend || canChooseSink();
        } catch {
          // keeps the choice made at start
        }
        return this.useNativeBackend;
      })();
    }
    return this.nativeDetectPromise;
  }

  // ---- entering and leaving a room ----

  async connectLiveKit(token: string, url: string, channel: Channel): Promise<void> {
    await this.ensureBackendDetected();
    await this.stopMicTest();
    this.connecting = true;
    await this.leaveChannel(true);
    this.connecting = true;
    this.#clearError();
    if (this.useNativeBackend) await this.#connectNative(token, url, channel);
    else await this.#connectInPage(token, url, channel);
  }

  async #connectNative(token: string, url: string, channel: Channel): Promise<void> {
    const gen = ++this.nativeConnGen;
    const previous = this.nativeUnlisten;
    this.nativeUnlisten = null;
    previous?.().catch(() => {});
    let unlisten: (() => Promise<void>) | null = null;
    try {
      unlisten = await listenEvent('voice-native-event', (record) => {
        if (gen !== this.nativeConnGen) return;
        const event = readNativeEvent(record.payload);
        if (event?.kind === 'members') {
          this.members = event.members;
        } else if (event?.kind === 'disconnected') {
          invoke('voice_native_disconnect').catch(() => {});
          this.cleanupRoomState();
          this.releaseIfIdle();
        }
      });
    } catch (error) {
      if (gen !== this.nativeConnGen) return;
      this.#nativeFailed(error);
      return;
    }
    if (gen !== this.nativeConnGen) {
      unlisten().catch(() => {});
      return;
    }
    this.nativeUnlisten = unlisten;
    try {
      await invoke('voice_native_connect', {
        url,
        token,
        muted: this.muted,
        deafened: this.deafened,
        inputDevice: this.selectedInput,
        outputDevice: this.selectedOutput,
        volumes: { ...this.volumes },
      });
    } catch (error) {
      if (gen !== this.nativeConnGen) return;
      this.#nativeFailed(error);
      return;
    }
    if (gen !== this.nativeConnGen) {
      invoke('voice_native_disconnect').catch(() => {});
      return;
    }
    this.activeChannelId = channel.id;
    this.activeChannelName = channel.name;
    this.connected = true;
    this.connecting = false;
    this.myPending = null;
    void this.refreshDevices();
  }

  #nativeFailed(error: unknown) {
    console.error('[KELO Voice] connectNative failed:', error);
    this.cleanupRoomState();
    this.errorCode = 'connect_failed';
    this.errorDetail = errorMessage(error);
    this.releaseIfIdle();
  }

  async #connectInPage(token: string, url: string, channel: Channel): Promise<void> {
    if (!hasPeerConnection() || !roomFactory) {
      this.cleanupRoomState();
      this.errorCode = 'connect_failed';
      this.errorDetail = hasPeerConnection()
        ? 'no media room client in this page'
        : 'RTCPeerConnection unavailable in this WebView';
      this.releaseIfIdle();
      return;
    }
    this.#ensureAudioContext();
    const room = roomFactory({ inputDevice: this.selectedInput, outputDevice: this.selectedOutput });
    this.room = room;
    const mine = (fn: (...args: unknown[]) => void) => (...args: unknown[]) => {
      if (this.room === room) fn(...args);
    };
    room.on('trackSubscribed', mine((track) => {
      this.#attachTrack(track as PageTrack);
      this.#syncMembers();
    }));
    room.on('trackUnsubscribed', mine((track) => {
      const t = track as PageTrack;
      this.#detachNode(t.sid ?? `${t.identity}-audio`);
      this.#syncMembers();
    }));
    room.on('participantConnected', mine(() => this.#syncMembers()));
    room.on('participantDisconnected', mine((identity) => {
      for (const node of [...this.remoteNodes.values()]) if (node.identity === identity) this.#detachNode(node.key);
      this.speakingIds.delete(String(identity));
      this.#syncMembers();
    }));
    for (const name of ['trackMuted', 'trackUnmuted', 'localTrackPublished', 'localTrackUnpublished']) {
      room.on(name, mine(() => this.#syncMembers()));
    }
    room.on('activeSpeakersChanged', mine((ids) => {
      this.speakingIds = new Set(asList<string>(ids));
      this.#syncMembers();
    }));
    // A room that fails to connect also reports a disconnection first; the
    // failure itself is handled below, with its reason.
    let entered = false;
    room.on('disconnected', mine(() => {
      if (!entered) return;
      this.cleanupRoomState();
      this.releaseIfIdle();
    }));
    try {
      await room.connect(url, token);
      entered = true;
    } catch (error) {
      if (this.room !== room) return;
      console.error('[KELO Voice] connectLiveKit failed:', error);
      this.cleanupRoomState();
      this.errorCode = 'connect_failed';
      this.errorDetail = errorMessage(error);
      this.releaseIfIdle();
      return;
    }
    if (this.room !== room) {
      room.disconnect().catch(() => {});
      return;
    }
    this.activeChannelId = channel.id;
    this.activeChannelName = channel.name;
    this.connected = true;
    this.connecting = false;
    this.myPending = null;
    try {
      await room.setMicrophoneEnabled(!this.muted && !this.deafened);
    } catch {
      this.muted = true;
      this.errorCode = 'mic_denied';
    }
    for (const p of room.remoteParticipants()) for (const t of p.audioTracks) this.#attachTrack(t);
    this.#syncMembers();
    this.#startStats();
    void this.refreshDevices();
  }

  leaveChannel = async (keepDirectory = false): Promise<void> => {
    await this.ensureBackendDetected();
    this.nativeConnGen += 1;
    const room = this.room;
    this.cleanupRoomState();
    if (this.useNativeBackend) {
      try {
        await invoke('voice_native_disconnect');
      } catch {
        // nothing left to undo
      }
    }
    if (room) {
      try {
        await room.disconnect();
      } catch {
        // nothing left to undo
      }
    }
    if (!keepDirectory) this.releaseIfIdle();
  };

  cleanupRoomState(): void {
    this.#stopStats();
    const unlisten = this.nativeUnlisten;
    this.nativeUnlisten = null;
    unlisten?.().catch(() => {});
    for (const key of [...this.remoteNodes.keys()]) this.#detachNode(key);
    const ctx = this.audioCtx;
    this.audioCtx = null;
    ctx?.close().catch(() => {});
    this.speakingIds = new Set();
    this.room = null;
    this.connected = false;
    this.connecting = false;
    this.activeChannelId = null;
    this.activeChannelName = '';
    this.members = [];
  }

  #syncMembers() {
    const room = this.room;
    if (!room) {
      this.members = [];
      return;
    }
    const local = room.localParticipant();
    const localId = local.identity || this.clientId;
    const list: Member[] = [
      {
        id: localId,
        callsign: local.name || this.getCallsign(),
        isLocal: true,
        speaking: this.speakingIds.has(localId),
        muted: this.muted || this.deafened || !room.isMicrophoneEnabled(),
      },
    ];
    for (const p of room.remoteParticipants()) {
      list.push({
        id: p.identity,
        callsign: p.name || p.identity,
        isLocal: false,
        speaking: this.speakingIds.has(p.identity),
        muted: !p.micEnabled,
      });
    }
    this.members = uniqueBy(list, byId);
  }

  // ---- mute, deafen, volumes ----

  toggleMute = async (): Promise<void> => {
    await this.ensureBackendDetected();
    const native = this.useNativeBackend && this.connected;
    if (this.deafened) {
      this.deafened = false;
      this.muted = false;
      this.#applyGains();
      if (native) {
        await invoke('voice_native_set_deafen', { deafened: false }).catch(() => {});
        await invoke('voice_native_set_mute', { muted: false }).catch(() => {});
      } else if (this.room && this.connected) {
        await this.#setMic(true);
      }
    } else {
      this.muted = !this.muted;
      if (native) {
        await invoke('voice_native_set_mute', { muted: this.muted }).catch(() => {});
      } else if (this.room && this.connected) {
        await this.#setMic(!this.muted);
      }
    }
    if (!this.useNativeBackend) this.#syncMembers();
  };

  async #setMic(on: boolean) {
    try {
      await this.room?.setMicrophoneEnabled(on);
    } catch {
      this.muted = true;
      this.errorCode = 'mic_denied';
    }
  }

  toggleDeafen = async (): Promise<void> => {
    await this.ensureBackendDetected();
    this.deafened = !this.deafened;
    this.#applyGains();
    if (this.useNativeBackend && this.connected) {
      invoke('voice_native_set_deafen', { deafened: this.deafened }).catch(() => {});
    } else if (this.room && this.connected) {
      await this.room.setMicrophoneEnabled(!this.deafened && !this.muted).catch(() => {});
    }
    if (!this.useNativeBackend) this.#syncMembers();
  };

  setParticipantVolume = async (identity: string, value: number): Promise<void> => {
    const pct = clampVolume(value);
    this.volumes = { ...this.volumes, [identity]: pct };
    writeStored(VOLUMES_KEY, JSON.stringify(this.volumes));
    this.#applyGains();
    if (this.useNativeBackend && this.connected) {
      await invoke('voice_native_set_volume', { identity, pct }).catch(() => {});
    }
  };

  #ensureAudioContext(): AudioContext | null {
    if (typeof AudioContext === 'undefined') return null;
    if (!this.audioCtx) {
      try {
        this.audioCtx = new AudioContext();
        this.#applySink(this.audioCtx, this.selectedOutput);
      } catch {
        return null;
      }
    }
    const ctx = this.audioCtx;
    if (ctx.state === 'suspended') ctx.resume().then(() => this.#applyGains()).catch(() => {});
    return ctx;
  }

  #applySink(target: unknown, id: string) {
    const t = target as { setSinkId?: (id: string) => Promise<void> };
    if (this.supportsOutputSelect && typeof t.setSinkId === 'function') t.setSinkId(id).catch(() => {});
  }

  #attachTrack(track: PageTrack) {
    const key = track.sid ?? `${track.identity}-audio`;
    this.#detachNode(key);
    const element = document.createElement('audio');
    element.autoplay = true;
    element.hidden = true;
    document.body.appendChild(element);
    track.attach(element);
    const node: RemoteNode = { key, identity: track.identity, track, element };
    const gain = gainOf(this.volumes, track.identity, this.deafened);
    const ctx = this.audioCtx;
    let routed = false;
    if (ctx && track.mediaStream) {
      try {
        node.source = ctx.createMediaStreamSource(track.mediaStream);
        node.gain = ctx.createGain();
        node.gain.gain.value = gain;
        node.source.connect(node.gain).connect(ctx.destination);
        routed = ctx.state === 'running';
      } catch {
        node.source = undefined;
        node.gain = undefined;
      }
    }
    if (routed) {
      element.muted = true;
    } else {
      element.volume = Math.min(1, gain);
      element.muted = this.deafened;
    }
    this.#applySink(element, this.selectedOutput);
    this.remoteNodes.set(key, node);
  }

  #detachNode(key: string) {
    const node = this.remoteNodes.get(key);
    if (!node) return;
    this.remoteNodes.delete(key);
    try {
      node.source?.disconnect();
      node.gain?.disconnect();
    } catch {
      // already disconnected
    }
    try {
      node.track.detach(node.element);
    } catch {
      // the track went first
    }
    node.element.srcObject = null;
    node.element.remove();
  }

  #applyGains() {
    const running = this.audioCtx?.state === 'running';
    for (const node of this.remoteNodes.values()) {
      const gain = gainOf(this.volumes, node.identity, this.deafened);
      if (node.gain && running) {
        node.element.muted = true;
        node.gain.gain.value = gain;
      } else {
        node.element.volume = Math.min(1, gain);
        node.element.muted = gain === 0;
      }
    }
  }

  // ---- devices ----

  refreshDevices = async (askPermission = false): Promise<void> => {
    await this.ensureBackendDetected();
    if (this.useNativeBackend) {
      try {
        const lists = readDeviceLists(await invoke('voice_native_list_devices'));
        if (lists.inputs) this.inputs = lists.inputs;
        if (lists.outputs) this.outputs = lists.outputs;
        const input = reconcileDevice(this.selectedInput, this.inputs);
        if (input.changed) {
          this.selectedInput = input.id;
          writeStored(INPUT_KEY, input.id);
        }
        const output = reconcileDevice(this.selectedOutput, this.outputs);
        if (output.changed) {
          this.selectedOutput = output.id;
          writeStored(OUTPUT_KEY, output.id);
        }
      } catch {
        // the lists stay as they were
      }
      return;
    }
    const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!media?.enumerateDevices) return;
    try {
      let devices = await media.enumerateDevices();
      const labelled = devices.some((d) => d.kind === 'audioinput' && d.label !== '');
      if (!labelled && askPermission && !this.devicePermAsked && media.getUserMedia) {
        this.devicePermAsked = true;
        try {
          const stream = await media.getUserMedia({ audio: true });
          stream.getTracks().forEach((t) => t.stop());
          devices = await media.enumerateDevices();
        } catch {
          // labels stay hidden
        }
      }
      const pick = (kind: MediaDeviceKind, fallback: string) =>
        uniqueBy(
          devices.filter((d) => d.kind === kind && d.deviceId !== ''),
          byDeviceId,
        ).map((d, i) => ({ deviceId: d.deviceId, label: d.label || `${fallback} ${i + 1}` }));
      this.inputs = pick('audioinput', 'Mic');
      this.outputs = pick('audiooutput', 'Output');
    } catch {
      // the lists stay as they were
    }
  };

  setInputDevice = async (id: string): Promise<void> => {
    this.selectedInput = id;
    writeStored(INPUT_KEY, id);
    if (this.useNativeBackend && this.connected) {
      await invoke('voice_native_set_input_device', { deviceName: id }).catch(() => {});
    } else if (this.room && this.connected) {
      await this.room.switchActiveDevice('audioinput', id || 'default').catch(() => {});
    }
    if (this.micTesting) await this.startMicTest();
  };

  setOutputDevice = async (id: string): Promise<void> => {
    this.selectedOutput = id;
    writeStored(OUTPUT_KEY, id);
    if (this.useNativeBackend && this.connected) {
      await invoke('voice_native_set_output_device', { deviceName: id }).catch(() => {});
      return;
    }
    if (this.room && this.connected) await this.room.switchActiveDevice('audiooutput', id || 'default').catch(() => {});
    this.#applySink(this.audioCtx, id);
    for (const node of this.remoteNodes.values()) this.#applySink(node.element, id);
  };

  // ---- microphone test ----

  startMicTest = async (): Promise<void> => {
    await this.ensureBackendDetected();
    await this.stopMicTest();
    const gen = ++this.micTestGen;
    if (this.useNativeBackend) {
      try {
        this.nativeMicUnlisten = await listenEvent<number>('voice-native-mic-level', (record) => {
          if (gen === this.micTestGen && this.micTesting) this.micLevel = Math.min(100, Math.max(0, Number(record.payload) || 0));
        });
      } catch {
        // without levels the test still runs
      }
      if (gen !== this.micTestGen) {
        const late = this.nativeMicUnlisten;
        this.nativeMicUnlisten = null;
        late?.().catch(() => {});
        return;
      }
      this.micTesting = true;
      try {
        await invoke('voice_native_mic_test_start', { deviceName: this.selectedInput });
        if (gen === this.micTestGen) {
          if (this.errorCode === 'mic_denied') this.#clearError();
        } else if (!this.micTesting) {
          await invoke('voice_native_mic_test_stop').catch(() => {});
        }
      } catch {
        if (gen === this.micTestGen) {
          this.errorCode = 'mic_denied';
          await this.stopMicTest();
        }
      }
      return;
    }
    const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!media?.getUserMedia) {
      this.errorCode = 'mic_denied';
      return;
    }
    try {
      const tuned = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
      let stream: MediaStream;
      try {
        stream = await media.getUserMedia({
          audio: this.selectedInput ? { ...tuned, deviceId: { exact: this.selectedInput } } : tuned,
        });
      } catch (error) {
        if (!this.selectedInput) throw error;
        stream = await media.getUserMedia({ audio: true });
      }
      if (gen !== this.micTestGen) {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      const ctx = new AudioContext();
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 256;
      ctx.createMediaStreamSource(stream).connect(analyser);
      this.testStream = stream;
      this.testCtx = ctx;
      this.micTesting = true;
      void this.refreshDevices();
      const window128 = new Uint8Array(128);
      const step = () => {
        if (gen !== this.micTestGen) return;
        analyser.getByteTimeDomainData(window128);
        this.micLevel = levelOf(window128);
        this.testRaf = requestAnimationFrame(step);
      };
      this.testRaf = requestAnimationFrame(step);
    } catch {
      if (gen === this.micTestGen) {
        this.errorCode = 'mic_denied';
        await this.stopMicTest();
      }
    }
  };

  stopMicTest = async (): Promise<void> => {
    this.micTestGen += 1;
    const wasTesting = this.micTesting;
    this.micTesting = false;
    this.micLevel = 0;
    const unlisten = this.nativeMicUnlisten;
    this.nativeMicUnlisten = null;
    unlisten?.().catch(() => {});
    if (this.useNativeBackend && wasTesting) await invoke('voice_native_mic_test_stop').catch(() => {});
    if (this.testRaf) cancelAnimationFrame(this.testRaf);
    this.testRaf = 0;
    this.testStream?.getTracks().forEach((t) => t.stop());
    this.testStream = null;
    const ctx = this.testCtx;
    this.testCtx = null;
    ctx?.close().catch(() => {});
  };

  // ---- link statistics ----

  #startStats() {
    this.#stopStats();
    const read = () => void this.#readStats();
    read();
    this.statsTimer = setInterval(read, STATS_MS);
  }

  #stopStats() {
    if (this.statsTimer !== null) clearInterval(this.statsTimer);
    this.statsTimer = null;
    this.pingMs = null;
    this.transport = null;
  }

  async #readStats() {
    const room = this.room;
    if (!room) return;
    try {
      const report = await room.stats();
      if (!report || this.room !== room) return;
      const link = linkFigures(report);
      if (link.pingMs !== null) this.pingMs = link.pingMs;
      if (link.transport !== null) this.transport = link.transport;
    } catch {
      // figures stay as they were
    }
  }
}

/** Round-trip time and transport kind of a peer connection's chosen candidate pair. */
export function linkFigures(report: { forEach(cb: (value: Record<string, unknown>) => void): void; get?(id: string): unknown }): {
  pingMs: number | null;
  transport: 'UDP' | 'TCP' | 'TURN' | null;
} {
  const all = new Map<string, Record<string, unknown>>();
  report.forEach((v) => all.set(String(v.id), v));
  let pair: Record<string, unknown> | undefined;
  for (const v of all.values()) {
    if (v.type === 'transport' && typeof v.selectedCandidatePairId === 'string') pair = all.get(v.selectedCandidatePairId);
  }
  if (!pair) pair = [...all.values()].find((v) => v.type === 'candidate-pair' && v.nominated && v.state === 'succeeded');
  if (!pair) return { pingMs: null, transport: null };
  const rtt = pair.currentRoundTripTime;
  const pingMs = typeof rtt === 'number' ? Math.round(rtt * 1000) : null;
  const local = all.get(String(pair.localCandidateId));
  let transport: 'UDP' | 'TCP' | 'TURN' | null = null;
  if (local) transport = local.candidateType === 'relay' ? 'TURN' : local.protocol === 'tcp' ? 'TCP' : 'UDP';
  return { pingMs, transport };
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

function safeStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

export const voiceController = new VoiceController();

declare global {
  interface Window {
    __voiceVolume?: (identity: string, value: number) => Promise<void>;
  }
}

// Inspection hook: sets a member's volume as the slider would, with any value.
if (typeof window !== 'undefined') window.__voiceVolume = (identity, value) => voiceController.setParticipantVolume(identity, value);
