#!/usr/bin/env python3
"""A scripted A2S game server for tests, on UDP 127.0.0.1 (and ::1 when asked).

Usage: fake_a2s_server.py CONFIG_JSON

Prints "port P" (with " v6" when ::1 listens too) for each socket once listening, then one
line per received datagram: "recv INDEX MILLISECONDS HEX" (INDEX: which port, MILLISECONDS: monotonic clock). Ends when its
standard input closes; the line "answer" on it ends a hold ("held").

Config keys (bytes as hex strings):
  ports        number of sockets, each on its own free port (default 1)
  ipv6         also listen on ::1 with the same port number
  delay_ms     wait this long before each answer
  script       a list: the replies (a list of datagrams) to the n-th datagram received on a
               socket; datagrams past the end of the list get no answer. Replaces the server.
  info, rules  the answer payloads (without the FF FF FF FF header) of the plain server
  players      the players answer payload (default: none on the server)
  challenge    4 bytes; requests without them get a challenge answer first
  answer_challenged  false: never answer a request that carries the challenge
  split        answer in parts of at most this many bytes (0: whole)
  foreign      datagrams sent at once to the asker of each request from another port (another
               peer), ahead of the real answer
  held         true: no datagram is answered (nor any sent ahead of an answer) until the line
               "answer" arrives on standard input, as a server that is down until then
"""
import errno
import heapq
import json
import os
import select
import socket
import sys
import time

WHOLE = b"\xff\xff\xff\xff"
INFO_QUERY = b"TSource Engine Query\x00"


def now_ms():
    return time.monotonic() * 1000.0


def split_datagrams(answer, size, answer_id):
    parts = [answer[i:i + size] for i in range(0, len(answer), size)] or [b""]
    total = len(parts)
    return [b"\xfe\xff\xff\xff" + answer_id + bytes([total, n]) + (1248).to_bytes(2, "little") + p
            for n, p in enumerate(parts)]


class Server:
    def __init__(self, config):
        self.config = config
        self.challenge = bytes.fromhex(config["challenge"]) if config.get("challenge") else None
        self.payloads = {k: bytes.fromhex(config[k]) for k in ("info", "rules", "players") if config.get(k)}
        self.answer_id = 0

    def answer(self, payload):
        split = self.config.get("split", 0)
        answer = WHOLE + payload
        if not split:
            return [answer]
        self.answer_id += 1
        return split_datagrams(answer, split, self.answer_id.to_bytes(4, "little"))

    def replies(self, data):
        if not data.startswith(WHOLE) or len(data) < 5:
            return []
        body = data[4:]
        kind = body[:1]
        if body.startswith(INFO_QUERY):
            name, given = "info", body[len(INFO_QUERY):]
        elif kind == b"V":
            name, given = "rules", body[1:]
        elif kind == b"U":
            name, given = "players", body[1:]
        else:
            return []
        if self.challenge is not None:
            if given != self.challenge:
                return [WHOLE + b"A" + self.challenge]
            if self.config.get("answer_challenged", True) is False:
                return []
        if name == "players" and name not in self.payloads:
            return self.answer(b"D\x00")
        if name not in self.payloads:
            return []
        return self.answer(self.payloads[name])


def main():
    config = json.loads(sys.argv[1])
    count = config.get("ports", 1)
    delay = config.get("delay_ms", 0)
    script = config.get("script")
    server = Server(config)
    held = bool(config.get("held"))
    commands = b""

    sockets = []  # (index, socket)
    for index in range(count):
        while True:
            v4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            v4.bind(("127.0.0.1", 0))
            port = v4.getsockname()[1]
            if not config.get("ipv6"):
                sockets.append((index, v4))
                break
            v6 = None
            try:
                v6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
                v6.bind(("::1", port))
            except OSError as e:
                if v6 is not None:
                    v6.close()
                if e.errno == errno.EADDRINUSE:
                    v4.close()
                    continue
                sockets.append((index, v4))  # no IPv6 loopback on this machine
                break
            sockets += [(index, v4), (index, v6)]
            break
        v6_too = any(s.family == socket.AF_INET6 for i, s in sockets if i == index)
        print(f"port {port}{' v6' if v6_too else ''}", flush=True)

    foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    foreign.bind(("127.0.0.1", 0))
    received = {}  # (index, peer) -> count
    pending = []   # heap of (due, seq, socket, peer, datagrams)
    seq = 0
    while True:
        timeout = None
        if pending:
            timeout = max(0.0, (pending[0][0] - now_ms()) / 1000.0)
        readable, _, _ = select.select([s for _, s in sockets] + [sys.stdin], [], [], timeout)
        for sock in readable:
            if sock is sys.stdin:
                data = os.read(sys.stdin.fileno(), 4096)
                if not data:
                    return
                commands += data
                if b"answer\n" in commands:
                    held = False
                continue
            index = next(i for i, s in sockets if s is sock)
            data, peer = sock.recvfrom(65535)
            print(f"recv {index} {now_ms():.3f} {data.hex()}", flush=True)
            if held:
                continue
            if script is not None:
                n = received.get((index, peer), 0)
                received[(index, peer)] = n + 1
                replies = [bytes.fromhex(d) for d in script[n]] if n < len(script) else []
            else:
                replies = server.replies(data)
            for d in config.get("foreign", []):
                foreign.sendto(bytes.fromhex(d), peer)
            if replies:
                seq += 1
                heapq.heappush(pending, (now_ms() + delay, seq, sock, peer, replies))
        while pending and pending[0][0] <= now_ms():
            _, _, sock, peer, replies = heapq.heappop(pending)
            for d in replies:
                sock.sendto(d, peer)


if __name__ == "__main__":
    main()
