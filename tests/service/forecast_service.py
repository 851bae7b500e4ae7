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
every byte value, cut or padded to exactly SIZE bytes (see make_answer). The
modes answer and reset stream it in blocks (see answer_blocks), so that an
answer of gigabytes costs the service no more memory than a small one.
"""

import argparse
import os
import socket
import struct
import sys
import threading
import time

HEADER = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nServer: local-forecast\r\n\r\n"
# Every byte value; its length, 4 x 251, divides no power of two, so a byte
# taken from the wrong place (4096 or 65536 bytes off) differs.
PATTERN = bytes((i * 7 + 13) % 256 for i in range(251 * 4))


def make_answer(size):
    """The answer of SIZE bytes: the header, then a body holding every byte value."""
    body_size = max(0, size - len(HEADER))
    repeats = body_size // len(PATTERN) + 1
    return (HEADER + PATTERN * repeats)[:size]


def answer_blocks(size, block=1 << 20):
    """The answer of SIZE bytes as consecutive pieces of at most BLOCK bytes.

    Joined, the pieces are exactly make_answer(SIZE); only one block of the
    body is ever held, whatever SIZE is.
    """
    head = HEADER[:max(0, size)]
    if head:
        yield head
    body_left = max(0, size - len(HEADER))
    # A whole number of patterns per block keeps the pattern running on
    # unbroken from one block to the next.
    unit = memoryview(PATTERN * max(1, block // len(PATTERN)))
    while body_left > 0:
        taken = min(body_left, len(unit))
        yield unit[:taken]
        body_left -= taken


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


def stream_answer(conn, size):
    for block in answer_blocks(size):
        conn.sendall(block)


def serve(conn, args):
    request = read_request(conn)
    if args.arrivals:
        # When the whole request was in, for tests that time the client's
        # wait from there.
        with open(args.arrivals, "a") as arrivals:
            arrivals.write("%.6f\n" % time.time())
    if args.record:
        with open(args.record, "ab") as record:
            record.write(request)
    try:
        answer_exchange(conn, args)
    except (BrokenPipeError, ConnectionResetError):
        # The client gave up early (it ran out of memory, say); that is its
        # business, not a fault of the service.
        pass
    conn.close()


def answer_exchange(conn, args):
    if args.mode == "answer":
        stream_answer(conn, args.size)
    elif args.mode == "pieces":
        answer = make_answer(args.size)
        step = max(1, -(-len(answer) // args.pieces))
        for start in range(0, len(answer), step):
            conn.sendall(answer[start:start + step])
            time.sleep(args.pause)
    elif args.mode == "reset":
        stream_answer(conn, args.size)
        time.sleep(0.2)
        # A zero linger time makes close() send a reset.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif args.mode == "close":
        pass
    elif args.mode == "silent":
        time.sleep(args.hold)


def listen(address, port, ready_path):
    """A listener on `address` (IPv4 or IPv6) and `port`; once it listens,
    the process id goes to the file `ready_path`, if one is named."""
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        # The IPv6 address alone: a test that serves on ::1 means only it.
        listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    listener.bind((address, port))
    listener.listen(16)
    if ready_path:
        with open(ready_path, "w") as ready:
            ready.write(str(os.getpid()))
    return listener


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
    parser.add_argument("--arrivals",
                        help="append the time (seconds since the epoch) at which each request "
                             "was read to this file")
    parser.add_argument("--ready", help="create this file once the service listens")
    args = parser.parse_args()

    listener = listen(args.address, args.port, args.ready)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
