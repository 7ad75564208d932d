#!/usr/bin/env python3
"""Loopback peer of the runner's stalled-reader test: listens, accepts the game's connection,
reads nothing until the game says it has sent everything (a line in its output file), then
reads everything and checks that it is whole packets of one size numbered 0, 1, 2, ... When
the game has fallen silent it answers "done". A game whose sends or steps wait for this peer
to read never gets that far.

Usage: stalled_reader.py PORT PAYLOAD_SIZE WATCHED_FILE WATCHED_TEXT
"""
import socket
import struct
import sys
import time

TAG = 0xDEADC0DE


def main():
    port, size, watched, text = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # A small receive buffer, so that the sender's side fills soon.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    listener.settimeout(30)
    print("PY: listening", flush=True)
    conn, _ = listener.accept()
    print("PY: accepted; not reading until the game has sent everything", flush=True)
    # At most a minute (the test's run ends before that).
    end = time.monotonic() + 60.0
    while time.monotonic() < end:
        try:
            with open(watched, encoding="utf-8", errors="replace") as output:
                if text in output.read():
                    break
        except OSError:
            pass
        time.sleep(0.02)
    print("PY: reading", flush=True)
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
