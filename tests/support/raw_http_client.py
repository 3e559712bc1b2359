#!/usr/bin/env python3
"""A raw TCP client for the loopback callback server's tests.

send PORT         sends the bytes read from standard input, then reads until the server closes
                  (at most 20 s); prints {"answer": hex, "closed": bool, "seconds": float}.
crowd PORT N      opens N connections that send nothing, then one more that sends standard
                  input; prints when the first silent one was closed by the server and when the
                  last one got its answer: {"first_drop": s, "answered": s, "answer": hex}.
"""
import json
import selectors
import socket
import sys
import time


def read_until_closed(sock, limit):
    sock.settimeout(limit)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except (socket.timeout, ConnectionResetError):
        return data, False


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    request = sys.stdin.buffer.read()
    start = time.monotonic()
    if mode == "send":
        sock = socket.create_connection(("127.0.0.1", port))
        try:
            if request:
                sock.sendall(request)
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer, closed = read_until_closed(sock, 20)
        print(json.dumps({"answer": answer.hex(), "closed": closed, "seconds": time.monotonic() - start}))
        return
    if mode == "crowd":
        count = int(sys.argv[3])
        silent = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
        time.sleep(0.5)  # let the server take them all up before the last one comes
        last = socket.create_connection(("127.0.0.1", port))
        last.sendall(request)
        sel = selectors.DefaultSelector()
        for s in silent:
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ, "silent")
        last.setblocking(False)
        sel.register(last, selectors.EVENT_READ, "last")
        first_drop = None
        answered = None
        answer = b""
        deadline = start + 20
        while answered is None and time.monotonic() < deadline:
            for key, _ in sel.select(timeout=0.05):
                try:
                    chunk = key.fileobj.recv(65536)
                except ConnectionResetError:
                    chunk = b""
                if key.data == "silent":
                    if not chunk:
                        sel.unregister(key.fileobj)
                        if first_drop is None:
                            first_drop = time.monotonic() - start
                elif chunk:
                    answer += chunk
                else:
                    answered = time.monotonic() - start
                    sel.unregister(key.fileobj)
        print(json.dumps({"first_drop": first_drop, "answered": answered, "answer": answer.hex()}))
        return
    sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
