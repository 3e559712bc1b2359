#!/usr/bin/env python3
"""An HTTP proxy for the room client's tests that refuses every tunnel.

It prints {"event": "listening", "port": N}, then for each request it reads the head, prints
{"event": "request", "lines": [...]} and answers "403 Forbidden". It ends when stdin closes.
"""
import asyncio
import json
import sys


async def main():
    async def serve(reader, writer):
        head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        print(json.dumps({"event": "request", "lines": [line for line in lines if line]}), flush=True)
        writer.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
        await writer.drain()
        writer.close()

    server = await asyncio.start_server(serve, "127.0.0.2", 0)
    print(json.dumps({"event": "listening", "port": server.sockets[0].getsockname()[1]}), flush=True)
    loop = asyncio.get_running_loop()
    stdin = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(stdin), sys.stdin)
    while await stdin.readline():
        pass
    server.close()


asyncio.run(main())
