#!/usr/bin/env python3
"""Loopback peer of the runner's stream burst test: CLIENTS plain TCP clients (the engine's
handshake, then packets with their 12-byte header) and CLIENTS WebSocket clients (the websockets
library, one binary message per packet) all connect at once, and each sends MESSAGES packets
as soon as it is connected. A packet holds the client's number (TCP clients 0.., WebSocket
clients CLIENTS..) and its own number, both little-endian 32-bit words, and 8 bytes more. The
clients stay connected until the game's output (WATCHED_FILE) holds WATCHED_TEXT, or a minute.
Prints "PY: ..." lines for the test.

Usage: stream_burst.py TCP_PORT WS_PORT CLIENTS MESSAGES WATCHED_FILE WATCHED_TEXT
"""
import asyncio
import struct
import sys
import time

import websockets

TAG = 0xDEADC0DE
ANSWER = struct.pack("<IIII", 0x51AD0C07, 0x7E11A5ED, 16, 0)
CONFIRM = struct.pack("<III", 0xC0FFA1ED, 0x0B5E7AC1, 12)


def payload(client, number):
    return struct.pack("<II", client, number) + b"payload!"


async def watched(path, text):
    end = time.monotonic() + 60.0
    while time.monotonic() < end:
        try:
            with open(path, encoding="utf-8", errors="replace") as output:
                if text in output.read():
                    return
        except OSError:
            pass
        await asyncio.sleep(0.05)


async def tcp_client(port, client, messages, done, failures):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        greeting = await asyncio.wait_for(reader.readexactly(18), 30)
        if not greeting.startswith(b"QUILLMOOR-NET-V01"):
            raise ConnectionError("greeting %r" % greeting)
        writer.write(ANSWER)
        confirm = await asyncio.wait_for(reader.readexactly(12), 30)
        if confirm != CONFIRM:
            raise ConnectionError("confirm %r" % confirm)
        for number in range(messages):
            body = payload(client, number)
            writer.write(struct.pack("<III", TAG, 12, len(body)) + body)
        await writer.drain()
    except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError) as error:
        failures.append("tcp %d: %r" % (client, error))
        return
    await done.wait()
    writer.close()


async def ws_client(port, client, messages, done, failures):
    try:
        async with websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=30, compression=None,
                                      ping_interval=None, close_timeout=2) as ws:
            for number in range(messages):
                await ws.send(payload(client, number))
            await done.wait()
    except (OSError, asyncio.TimeoutError, websockets.WebSocketException) as error:
        if not done.is_set():
            failures.append("ws %d: %r" % (client, error))


async def main():
    tcp_port, ws_port, clients, messages = (int(word) for word in sys.argv[1:5])
    path, text = sys.argv[5], sys.argv[6]
    done = asyncio.Event()
    failures = []
    start = time.monotonic()
    tasks = [asyncio.create_task(tcp_client(tcp_port, i, messages, done, failures)) for i in range(clients)]
    tasks += [asyncio.create_task(ws_client(ws_port, clients + i, messages, done, failures)) for i in range(clients)]
    await watched(path, text)
    print("PY: the game reported after %.2f s" % (time.monotonic() - start), flush=True)
    done.set()
    await asyncio.gather(*tasks)
    for failure in failures[:10]:
        print("PY: failed", failure, flush=True)
    print("PY: failures %d" % len(failures), flush=True)


if __name__ == "__main__":
    asyncio.run(main())
