#!/usr/bin/env python3
"""A local forecast service over TLS, for the tests of an https build.

It listens on a loopback address (port 443), presents the certificate chain
it is given, records the decrypted request and answers in one of these ways:

  answer     SIZE bytes, then close_notify, then close
  no-notify  SIZE bytes, then close without close_notify
  alert      SIZE bytes, then a fatal alert record, then close
  reset      SIZE bytes, then reset the connection (RST instead of FIN)
  cut        read the client's first bytes, then close before any handshake
  silent     accept the connection and never answer the handshake

The answer is forecast_service.py's: a fixed header, then a body holding every
byte value, exactly SIZE bytes.
"""

import argparse
import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from forecast_service import answer_blocks, listen, read_request  # noqa: E402

# A fatal handshake_failure alert (level 2, description 40) in a record of its
# own, outside the session's protection: the client must take it, or the
# record that fails to decrypt, as the end of a broken session.
FATAL_ALERT = bytes([21, 3, 3, 0, 2, 2, 40])


def serve(conn, context, args):
    if args.mode == "silent":
        time.sleep(args.hold)
        conn.close()
        return
    if args.mode == "cut":
        # The whole of the client's hello is read, so that the close is a
        # plain end (FIN), not a reset for unread bytes.
        conn.settimeout(10)
        try:
            conn.recv(65536)
            conn.settimeout(0.2)
            while conn.recv(65536):
                pass
        except OSError:
            pass
        conn.close()
        return
    try:
        tls = context.wrap_socket(conn, server_side=True)
    except (ssl.SSLError, OSError):
        # The client refused the certificate: the tests look at the client.
        conn.close()
        return
    request = read_request(tls)
    if args.record:
        with open(args.record, "ab") as record:
            record.write(request)
    try:
        for block in answer_blocks(args.size):
            tls.sendall(block)
        if args.mode == "answer":
            tls.settimeout(5)
            try:
                tls.unwrap()
            except (ssl.SSLError, OSError):
                # The client closes without a close_notify of its own.
                pass
        elif args.mode == "alert":
            time.sleep(0.2)
            os.write(tls.fileno(), FATAL_ALERT)
            # The connection stays open: only the alert can end the client's
            # receive before this.
            time.sleep(args.hold_after_alert)
        elif args.mode == "reset":
            time.sleep(0.2)
            # A zero linger time makes close() send a reset.
            tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
        pass
    # Without unwrap(): no close_notify goes out.
    tls.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--cert", required=True, help="the certificate chain, leaf first (PEM)")
    parser.add_argument("--key", required=True, help="the leaf's private key (PEM)")
    parser.add_argument("--mode", choices=["answer", "no-notify", "alert", "reset", "cut",
                                           "silent"], default="answer")
    parser.add_argument("--size", type=int, default=23456)
    parser.add_argument("--hold", type=float, default=600)
    parser.add_argument("--hold-after-alert", type=float, default=30)
    parser.add_argument("--record", help="append each decrypted request to this file")
    parser.add_argument("--ready", help="create this file once the service listens")
    parser.add_argument("--server-names",
                        help="append the server name (SNI) of each hello, a line each, to this "
                             "file")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    if args.server_names:
        def note_server_name(_tls, name, _context):
            with open(args.server_names, "a") as names:
                names.write("%s\n" % name)
        context.sni_callback = note_server_name

    listener = listen(args.address, args.port, args.ready)
    while True:
        conn, _ = listener.accept()
        # Each record goes out at once: without this, the header's small
        # record waits for the client's delayed acknowledgement, and every
        # answer takes 40 ms more, whatever the client does.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn, context, args), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
