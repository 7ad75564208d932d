#!/usr/bin/env python3
"""Loopback peer of the runner's framing test: plain sockets speak the engine's handshake and
packets to a TCP server, the websockets library is the client of a WebSocket server. Sends
messages of exactly the largest size a message may have and of 8 bytes more, then ends the
game with a 3-byte packet. Prints "PY: ..." lines for the test to check.

Usage: framing_peer.py TCP_PORT WS_PORT
"""
import asyncio
import socket
import struct
import sys
import time

import websockets

LIMIT = 64 << 20
# How long a close waits for the runner's answer: the runner may still be reading (and, under a
# sanitizer on a busy machine, unmasking) a 64 MiB message before it reaches the close.
CLOSE_WAIT = 60
TAG = 0xDEADC0DE


def packet_header(length):
    return struct.pack("<III", TAG, 12, length)


def connect(port, seconds=20.0):
    end = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed during the handshake")
        data += chunk
    return data


def handshake(port):
    sock = connect(port)
    greeting = read_exactly(sock, 18)
    assert greeting.startswith(b"QUILLMOOR-NET-V01"), greeting
    sock.sendall(struct.pack("<IIII", 0x51AD0C07, 0x7E11A5ED, 16, 0))
    confirm = read_exactly(sock, 12)
    assert struct.unpack("<III", confirm) == (0xC0FFA1ED, 0x0B5E7AC1, 12), confirm
    return sock


def closed_by_peer(sock, seconds=20.0):
    sock.settimeout(seconds)
    try:
        while sock.recv(65536):
            pass
        return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


def tcp_cases(port):
    good = handshake(port)
    good.sendall(packet_header(5) + b"hello")
    good.sendall(packet_header(LIMIT) + b"L" * LIMIT)
    print("PY: tcp sent the largest packet", flush=True)
    time.sleep(0.5)

    over = handshake(port)
    try:
        over.sendall(packet_header(LIMIT + 8) + b"O" * (LIMIT + 8))
    except (ConnectionResetError, BrokenPipeError):
        pass
    print("PY: tcp oversized", "closed" if closed_by_peer(over) else "still open", flush=True)
    over.close()
    good.close()


async def ws_cases(port):
    uri = "ws://127.0.0.1:%d/" % port
    async with websockets.connect(uri, max_size=None, close_timeout=CLOSE_WAIT, compression=None) as ws:
        await ws.send(b"W" * LIMIT)
        await ws.send(b"hi")
        await asyncio.sleep(0.5)
    print("PY: ws close code", ws.close_code, flush=True)

    async with websockets.connect(uri, max_size=None, close_timeout=CLOSE_WAIT, compression=None) as ws:
        try:
            await ws.send(b"X" * (LIMIT + 8))
            await asyncio.wait_for(ws.wait_closed(), 20)
        except websockets.ConnectionClosed:
            pass
        except asyncio.TimeoutError:
            pass
    print("PY: ws oversized close code", ws.close_code, flush=True)


def main():
    tcp_port, ws_port = int(sys.argv[1]), int(sys.argv[2])
    tcp_cases(tcp_port)
    asyncio.run(ws_cases(ws_port))
    time.sleep(0.5)
    end = handshake(tcp_port)
    end.sendall(packet_header(3) + b"end")
    time.sleep(1.0)
    end.close()
    print("PY: done", flush=True)


if __name__ == "__main__":
    main()
