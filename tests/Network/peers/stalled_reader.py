#!/usr/bin/env python3
"""Loopback peer of the runner's stalled-reader test: listens, accepts the game's connection,
reads nothing for a while, then reads everything and checks that it is whole packets of one
size numbered 0, 1, 2, ... When the game has fallen silent it answers "done".

Usage: stalled_reader.py PORT STALL_SECONDS PAYLOAD_SIZE
"""
import socket
import struct
import sys
import time

TAG = 0xDEADC0DE


def main():
    port, stall, size = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # A small receive buffer, so that the sender's side fills soon.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    listener.settimeout(30)
    print("PY: listening", flush=True)
    conn, _ = listener.accept()
    print("PY: accepted; not reading for", stall, "s", flush=True)
    time.sleep(stall)
    conn.settimeout(3.0)
    data = bytearray()
    try:
        while True:
            chunk = conn.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    whole = 12 + size
    count, fault = 0, None
    at = 0
    while at + whole <= len(data):
        tag, word, length = struct.unpack_from("<III", data, at)
        number = struct.unpack_from("<I", data, at + 12)[0]
        if (tag, word, length) != (TAG, 12, size) or number != count:
            fault = "packet %d at %d: header %x %d %d number %d" % (count, at, tag, word, length, number)
            break
        count += 1
        at += whole
    if fault is None and at != len(data):
        fault = "%d bytes after the last whole packet" % (len(data) - at)
    print("PY: packets", count, "in order" if fault is None else "BROKEN: " + fault, flush=True)
    conn.sendall(b"done")
    time.sleep(1.0)
    conn.close()


if __name__ == "__main__":
    main()
