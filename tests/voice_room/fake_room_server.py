#!/usr/bin/env python3
"""A small room server for the room client's tests.

It speaks the signalling protocol over a WebSocket at /rtc and uses aiortc as an independent
WebRTC peer. One remote member, "bob", publishes a 440 Hz tone. The server answers our publisher
offer, decodes what we send and reports the tone it hears. It is driven by JSON lines on stdin
and reports JSON lines on stdout:

  commands: {"cmd": "close"}, {"cmd": "join", "identity": ..., "name": ...},
            {"cmd": "leave", "identity": ...}, {"cmd": "speakers", "identities": [...]},
            {"cmd": "mute_bob", "muted": true|false}, {"cmd": "quit"}
  reports:  {"event": "listening", "port": N}, {"event": "connected"}, {"event": "add_track", ...},
            {"event": "heard", "frequency": F, "level": L}, {"event": "mute", ...},
            {"event": "leave"}, {"event": "closed"}

Options: --token (the only token accepted), --stall handshake|join|publish|close (never finish
the WebSocket handshake / never send the join answer / never answer our add-track request /
ignore our closing handshake), --late-publication (bob's track is told half a second after the
media has arrived),
--ping-interval and --ping-timeout (seconds, sent in the join answer), --no-pong (never answer
a ping), --tls-cert and --tls-key (serve wss), --any-address (listen on every address, for a
proxy that dials 127.0.0.1). Each ping received is reported as {"event": "ping"}.
"""
import argparse
import asyncio
import fractions
import http
import json
import math
import os
import ssl
import struct
import sys
import time

import websockets
from aiortc import MediaStreamTrack, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp
from av import AudioFrame

sys.path.insert(0, os.environ.get("KELO_ROOM_PROTO_DIR", "."))
import room_signal_pb2 as pb  # noqa: E402

TONE_HZ = 440.0
TONE_LEVEL = 0.3


def report(**fields):
    print(json.dumps(fields), flush=True)


class ToneTrack(MediaStreamTrack):
    kind = "audio"

    def __init__(self, track_id):
        super().__init__()
        self._id = track_id
        self._start = None
        self._samples = 0

    async def recv(self):
        rate, count = 48000, 960
        if self._start is None:
            self._start = time.time()
        else:
            wait = self._start + self._samples / rate - time.time()
            if wait > 0:
                await asyncio.sleep(wait)
        amplitude = TONE_LEVEL * 32767
        data = b"".join(
            struct.pack("<h", int(amplitude * math.sin(2 * math.pi * TONE_HZ * (self._samples + i) / rate)))
            for i in range(count))
        frame = AudioFrame(format="s16", layout="mono", samples=count)
        frame.planes[0].update(data)
        frame.sample_rate = rate
        frame.pts = self._samples
        frame.time_base = fractions.Fraction(1, rate)
        self._samples += count
        return frame


def bob_info(muted=False, version=1):
    info = pb.ParticipantInfo(sid="PA_bob", identity="bob", name="Bob", state=pb.ParticipantInfo.ACTIVE,
                              version=version)
    info.tracks.add(sid="TR_bob", type=pb.AUDIO, name="microphone", muted=muted, source=pb.MICROPHONE)
    return info


def parse_candidate(init_text):
    init = json.loads(init_text)
    line = init["candidate"]
    if line.startswith("candidate:"):
        line = line[len("candidate:"):]
    candidate = candidate_from_sdp(line)
    candidate.sdpMid = init.get("sdpMid")
    candidate.sdpMLineIndex = init.get("sdpMLineIndex")
    return candidate


async def analyse(track):
    """Decodes ~1 s of our audio after a settling time and reports its frequency and level."""
    samples = []
    started = time.time()
    while True:
        try:
            frame = await track.recv()
        except Exception:
            return
        if time.time() - started < 0.5:
            continue
        raw = bytes(frame.planes[0])
        values = struct.unpack("<%dh" % (len(raw) // 2), raw)
        channels = len(frame.layout.channels)
        samples.extend(values[::channels])
        if len(samples) >= frame.sample_rate:
            rate = frame.sample_rate
            break
    rms = math.sqrt(sum(v * v for v in samples) / len(samples)) / 32768
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
    report(event="heard", frequency=crossings * rate / len(samples), level=rms)


class Session:
    def __init__(self, ws, args):
        self.ws = ws
        self.args = args
        self.sub = RTCPeerConnection()
        self.pub = None
        self.early_pub_candidates = []
        self.remotes = {"bob": bob_info()}
        self.versions = {"bob": 1}
        self.stalled = False

    async def send(self, **message):
        await self.ws.send(pb.SignalResponse(**message).SerializeToString())

    async def start(self):
        join = pb.JoinResponse(ping_interval=self.args.ping_interval, ping_timeout=self.args.ping_timeout,
                               subscriber_primary=True, server_version="test")
        join.room.sid = "RM_test"
        join.room.name = "test"
        join.participant.CopyFrom(pb.ParticipantInfo(sid="PA_me", identity="me", name="Me",
                                                     state=pb.ParticipantInfo.JOINED))
        bob = pb.ParticipantInfo()
        bob.CopyFrom(self.remotes["bob"])
        if self.args.late_publication:
            del bob.tracks[:]  # the track reaches the client before the member's update does
        join.other_participants.append(bob)
        await self.send(join=join)
        tone = ToneTrack("TR_bob")
        sender = self.sub.addTrack(tone)
        sender._stream_id = "PA_bob|TR_bob"
        # A real server's offer carries its data channels too.
        self.sub.createDataChannel("_reliable")
        offer = await self.sub.createOffer()
        await self.sub.setLocalDescription(offer)
        await self.send(offer=pb.SessionDescription(type="offer", sdp=self.sub.localDescription.sdp))

    async def on_request(self, request):
        kind = request.WhichOneof("message")
        if kind == "answer":
            await self.sub.setRemoteDescription(RTCSessionDescription(sdp=request.answer.sdp, type="answer"))
            if self.args.late_publication:
                await asyncio.sleep(0.5)
                self.versions["bob"] += 1
                await self.send(update=pb.ParticipantUpdate(participants=[bob_info(version=self.versions["bob"])]))
        elif kind == "offer":
            self.pub = RTCPeerConnection()

            @self.pub.on("track")
            def on_track(track):
                asyncio.ensure_future(analyse(track))

            await self.pub.setRemoteDescription(RTCSessionDescription(sdp=request.offer.sdp, type="offer"))
            for candidate in self.early_pub_candidates:
                await self.pub.addIceCandidate(candidate)
            answer = await self.pub.createAnswer()
            await self.pub.setLocalDescription(answer)
            await self.send(answer=pb.SessionDescription(type="answer", sdp=self.pub.localDescription.sdp))
        elif kind == "trickle":
            candidate = parse_candidate(request.trickle.candidateInit)
            if request.trickle.target == pb.SUBSCRIBER:
                await self.sub.addIceCandidate(candidate)
            elif self.pub is None:
                self.early_pub_candidates.append(candidate)
            else:
                await self.pub.addIceCandidate(candidate)
        elif kind == "add_track":
            add = request.add_track
            report(event="add_track", cid=add.cid, name=add.name, muted=add.muted, source=add.source)
            if self.args.stall == "publish":
                return
            track = pb.TrackInfo(sid="TR_me_mic", type=add.type, name=add.name, muted=add.muted, source=add.source)
            await self.send(track_published=pb.TrackPublishedResponse(cid=add.cid, track=track))
        elif kind == "mute":
            report(event="mute", sid=request.mute.sid, muted=request.mute.muted)
        elif kind == "ping":
            report(event="ping")
            if not self.args.no_pong:
                await self.send(pong=request.ping)
        elif kind == "ping_req":
            if not self.args.no_pong:
                await self.send(pong_resp=pb.Pong(last_ping_timestamp=request.ping_req.timestamp,
                                                  timestamp=int(time.time() * 1000)))
        elif kind == "leave":
            report(event="leave")
            if self.args.stall == "close":
                # Never read again: our closing handshake goes unanswered.
                self.ws.transport.pause_reading()
                self.stalled = True

    async def on_command(self, command):
        cmd = command["cmd"]
        if cmd == "close":
            await self.ws.close()
        elif cmd == "join":
            identity = command["identity"]
            info = pb.ParticipantInfo(sid="PA_" + identity, identity=identity, name=command.get("name", ""),
                                      state=pb.ParticipantInfo.ACTIVE, version=1)
            self.remotes[identity] = info
            await self.send(update=pb.ParticipantUpdate(participants=[info]))
        elif cmd == "leave":
            info = pb.ParticipantInfo()
            info.CopyFrom(self.remotes.pop(command["identity"]))
            info.state = pb.ParticipantInfo.DISCONNECTED
            info.version += 1
            await self.send(update=pb.ParticipantUpdate(participants=[info]))
        elif cmd == "speakers":
            changed = pb.SpeakersChanged()
            for identity in command["identities"]:
                changed.speakers.add(sid="PA_" + identity, level=0.5, active=True)
            await self.send(speakers_changed=changed)
        elif cmd == "mute_bob":
            self.versions["bob"] += 1
            info = bob_info(muted=command["muted"], version=self.versions["bob"])
            self.remotes["bob"] = info
            await self.send(update=pb.ParticipantUpdate(participants=[info]))

    async def close(self):
        await self.sub.close()
        if self.pub is not None:
            await self.pub.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.2")
    parser.add_argument("--token", required=True)
    parser.add_argument("--stall", choices=["handshake", "join", "publish", "close"])
    parser.add_argument("--late-publication", action="store_true")
    parser.add_argument("--ping-interval", type=int, default=5)
    parser.add_argument("--ping-timeout", type=int, default=15)
    parser.add_argument("--no-pong", action="store_true")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--any-address", action="store_true")
    args = parser.parse_args()

    sessions = []
    commands = asyncio.Queue()

    async def process_request(path, headers):
        if args.stall == "handshake":
            await asyncio.sleep(3600)
        route, _, query = path.partition("?")
        params = dict(p.partition("=")[::2] for p in query.split("&") if p)
        if not route.endswith("/rtc"):
            return (http.HTTPStatus.NOT_FOUND, [], b"not found\n")
        if params.get("access_token") != args.token:
            return (http.HTTPStatus.UNAUTHORIZED, [], b"invalid token\n")
        return None

    async def handler(ws, path):
        report(event="connected")
        if args.stall == "join":
            await ws.wait_closed()
            report(event="closed")
            return
        session = Session(ws, args)
        sessions.append(session)
        await session.start()
        try:
            async for message in ws:
                request = pb.SignalRequest()
                request.ParseFromString(message)
                await session.on_request(request)
        except websockets.ConnectionClosed:
            pass
        finally:
            report(event="closed")
            await session.close()

    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    # Every address is only loopback here: the tests run in a network namespace of their own.
    host = "0.0.0.0" if args.any_address else args.host
    server = await websockets.serve(handler, host, 0, process_request=process_request, ping_interval=None, ssl=tls)
    port = server.sockets[0].getsockname()[1]
    report(event="listening", port=port)

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        command = json.loads(line)
        if command["cmd"] == "quit":
            break
        for session in list(sessions):
            try:
                await session.on_command(command)
            except websockets.ConnectionClosed:
                pass  # that session has ended
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
