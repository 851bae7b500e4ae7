#!/usr/bin/env python3
"""A local forecast service for tests and the demo.

It listens on a loopback address, records the exact bytes of each request it
receives and answers in one of several ways, chosen on the command line:

  answer   SIZE bytes in one go, then close
  pieces   SIZE bytes in PIECES parts with PAUSE seconds between, then close
  silent   read the request, send nothing and keep the connection open
  close    read the request, then close at once without answering
  reset    SIZE bytes, then reset the connection (RST instead of FIN)

The answer is a fixed HTTP/1.0 header followed by a body that runs through
every byte value, cut or padded to exactly SIZE bytes (see make_answer).
"""

import argparse
import os
import socket
import struct
import sys
import threading
import time

HEADER = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nServer: local-forecast\r\n\r\n"


def make_answer(size):
    """The answer of SIZE bytes: the header, then a body holding every byte value."""
    body_size = max(0, size - len(HEADER))
    pattern = bytes((i * 7 + 13) % 256 for i in range(256 * 4))
    repeats = body_size // len(pattern) + 1
    return (HEADER + pattern * repeats)[:size]


def read_request(conn, limit=1 << 20):
    """Reads until the blank line that ends the header, or until the peer stops."""
    data = b""
    conn.settimeout(10)
    try:
        while b"\r\n\r\n" not in data and len(data) < limit:
            piece = conn.recv(65536)
            if not piece:
                break
            data += piece
    except OSError:
        pass
    conn.settimeout(None)
    return data


def send_all(conn, data, chunk=1 << 20):
    view = memoryview(data)
    for start in range(0, len(view), chunk):
        conn.sendall(view[start:start + chunk])


def serve(conn, args):
    request = read_request(conn)
    if args.record:
        with open(args.record, "ab") as record:
            record.write(request)
    answer = make_answer(args.size)
    if args.mode == "answer":
        send_all(conn, answer)
    elif args.mode == "pieces":
        step = max(1, -(-len(answer) // args.pieces))
        for start in range(0, len(answer), step):
            conn.sendall(answer[start:start + step])
            time.sleep(args.pause)
    elif args.mode == "reset":
        send_all(conn, answer)
        time.sleep(0.2)
        # A zero linger time makes close() send a reset.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif args.mode == "close":
        pass
    elif args.mode == "silent":
        time.sleep(args.hold)
    conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--mode", choices=["answer", "pieces", "silent", "close", "reset"],
                        default="answer")
    parser.add_argument("--size", type=int, default=23456)
    parser.add_argument("--pieces", type=int, default=5)
    parser.add_argument("--pause", type=float, default=0.3)
    parser.add_argument("--hold", type=float, default=600)
    parser.add_argument("--record", help="append each request's bytes to this file")
    parser.add_argument("--ready", help="create this file once the service listens")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, args.port))
    listener.listen(16)
    if args.ready:
        with open(args.ready, "w") as ready:
            ready.write(str(os.getpid()))
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
