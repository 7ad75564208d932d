#!/usr/bin/env python3
"""Loopback peer of the runner's datagram flood test: sends COUNT datagrams of SIZE bytes to a
UDP port as fast as it can, each beginning with its number (0, 1, 2, ... as a little-endian
32-bit word), so that the game can tell whether what it got came in order. Prints "PY: ..."
lines for the test.

Usage: udp_flood.py PORT COUNT SIZE
"""
import socket
import struct
import sys
import time


def main():
    port, count, size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    target = ("127.0.0.1", port)
    padding = b"f" * (size - 4)
    pack = struct.Struct("<I").pack
    refused = 0
    start = time.monotonic()
    for number in range(count):
        try:
            sender.sendto(pack(number) + padding, target)
        except OSError:
            # A full queue on the way (ENOBUFS) or a port that answered "unreachable": the
            # datagram is lost, as the network may lose any.
            refused += 1
    took = time.monotonic() - start
    print("PY: sent %d in %.3f s (%d refused)" % (count, took, refused), flush=True)


if __name__ == "__main__":
    main()
