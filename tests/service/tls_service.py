#!/usr/bin/env python3
"""A local forecast service over TLS, and the certificate authority it needs.

make_authority(FOLDER, HOST) makes, with the openssl program, a certificate
authority of the test's own and one certificate chain for each case of
CERTIFICATES in FOLDER; FOLDER/ca.pem is the bundle to trust (the test makes
it the system's store inside its mount namespace). The service then answers
over TLS, with the chain of one case, in one of several ways:

  answer     SIZE bytes, then close_notify and close
  no-notify  SIZE bytes, then close without close_notify
  alert      SIZE bytes, then a fatal alert (bad_record_mac), then close
  silent     take the client's hello and answer nothing, keeping the
             connection open (a service silent during the handshake)
  cut        take the client's hello, send the first bytes of the answer to
             it and close (a handshake cut short)

The answer is that of forecast_service.py (make_answer). The TLS runs on
memory buffers (ssl.MemoryBIO), so the service decides every byte that
reaches the socket: a fatal alert is the one that the library sends when it
is handed a record that does not decrypt.
"""

import argparse
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import forecast_service  # noqa: E402

# Each case: what its chain shows a client.
CERTIFICATES = {
    "good": "the host's name, issued by the test's authority",
    "expired": "the host's name, issued by the test's authority, valid only in January 2020",
    "wrong-name": "another host's name, issued by the test's authority",
    "self-signed": "the host's name, signed by its own key",
    "unknown-issuer": "the host's name, issued by an authority that nobody trusts",
    "partial-chain": "the host's name, issued by an intermediate of the test's authority "
                     "that the service does not send",
    "full-chain": "the host's name, issued by that intermediate, which the service sends",
}

MODES = ["answer", "no-notify", "alert", "silent", "cut"]


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def _authority(folder, name, subject):
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
             "-out", name + ".pem", "-days", "30", "-subj", "/CN=" + subject,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


_serials = iter(range(1000, 2000))


def _issue(folder, out, issuer, extensions, dates=None):
    """Issues the leaf key's request as OUT.pem by ISSUER, with EXTENSIONS (a
    file's lines) and, when DATES is given, that validity (start, end)."""
    _write(os.path.join(folder, out + ".ext"), extensions)
    if dates is None:
        _openssl("x509", "-req", "-in", "leaf.csr", "-CA", issuer + ".pem", "-CAkey",
                 issuer + ".key", "-set_serial", str(next(_serials)), "-days", "10",
                 "-extfile", out + ".ext", "-out", out + ".pem", cwd=folder)
        return
    # Only the ca command sets a validity in the past.
    db = os.path.join(folder, out + ".db")
    os.mkdir(db)
    _write(os.path.join(db, "index.txt"), "")
    _write(os.path.join(db, "serial"), "1000\n")
    _write(os.path.join(folder, out + ".cnf"),
           "[ca]\ndefault_ca=d\n[d]\ndatabase=%s/index.txt\nserial=%s/serial\n"
           "new_certs_dir=%s\ndefault_md=sha256\npolicy=p\nunique_subject=no\n"
           "[p]\ncommonName=supplied\n" % (db, db, db))
    _openssl("ca", "-batch", "-config", out + ".cnf", "-cert", issuer + ".pem", "-keyfile",
             issuer + ".key", "-in", "leaf.csr", "-out", out + ".pem", "-notext",
             "-extfile", out + ".ext", "-startdate", dates[0], "-enddate", dates[1], cwd=folder)


def make_authority(folder, host):
    """The authority in FOLDER/ca.pem and, for each case of CERTIFICATES,
    FOLDER/CASE.pem, the chain that the service sends; every leaf has the
    key FOLDER/leaf.key."""
    os.makedirs(folder, exist_ok=True)
    _authority(folder, "ca", "Forecast Test Authority")
    _authority(folder, "stranger", "Nobody's Authority")
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
             "-subj", "/CN=" + host, cwd=folder)
    server = "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n"
    names = "subjectAltName=DNS:%s\n" % host
    _issue(folder, "good", "ca", names + server)
    _issue(folder, "expired", "ca", names + server, ("20200101000000Z", "20200201000000Z"))
    _issue(folder, "wrong-name", "ca", "subjectAltName=DNS:other.example.org\n" + server)
    _issue(folder, "unknown-issuer", "stranger", names + server)
    _openssl("req", "-x509", "-key", "leaf.key", "-out", "self-signed.pem", "-days", "10",
             "-subj", "/CN=" + host, "-addext", names.strip(), cwd=folder)
    # The intermediate: issued by the authority, issuing the leaf.
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "intermediate.key", "-out",
             "intermediate.csr", "-subj", "/CN=Forecast Test Intermediate", cwd=folder)
    _write(os.path.join(folder, "intermediate.ext"),
           "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    _openssl("x509", "-req", "-in", "intermediate.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", str(next(_serials)), "-days", "10", "-extfile", "intermediate.ext",
             "-out", "intermediate.pem", cwd=folder)
    _issue(folder, "partial-chain", "intermediate", names + server)
    with open(os.path.join(folder, "full-chain.pem"), "w") as chain:
        for part in ("partial-chain.pem", "intermediate.pem"):
            with open(os.path.join(folder, part)) as f:
                chain.write(f.read())
    return os.path.join(folder, "ca.pem")


class Connection:
    """One client's TLS session, its records moved by hand."""

    def __init__(self, conn, context):
        self.conn = conn
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def flush(self):
        data = self.outgoing.read()
        if data:
            self.conn.sendall(data)

    def feed(self):
        data = self.conn.recv(65536)
        if not data:
            raise ConnectionError("the client closed")
        self.incoming.write(data)

    def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                self.flush()
                return
            except ssl.SSLWantReadError:
                self.flush()
                self.feed()

    def read_request(self, limit=1 << 20):
        data = b""
        self.conn.settimeout(10)
        try:
            while b"\r\n\r\n" not in data and len(data) < limit:
                try:
                    data += self.tls.read(65536)
                except ssl.SSLWantReadError:
                    self.feed()
                except ssl.SSLZeroReturnError:
                    break
        except OSError:
            pass
        self.conn.settimeout(None)
        return data

    def send_answer(self, size):
        for block in forecast_service.answer_blocks(size):
            self.tls.write(block)
            self.flush()

    def close_notify(self):
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            # The client's own close_notify is not waited for.
            pass
        self.flush()

    def fatal_alert(self):
        # An application record that cannot decrypt: the library answers
        # it with its fatal alert, encrypted like every record after the
        # handshake.
        self.incoming.write(bytes([23, 3, 3, 0, 32]) + bytes(32))
        try:
            self.tls.read(1)
        except ssl.SSLError:
            pass
        self.flush()


def client_hello(conn):
    """The first record the client sends, read whole."""
    conn.settimeout(10)
    data = b""
    while len(data) < 5 or len(data) < 5 + int.from_bytes(data[3:5], "big"):
        piece = conn.recv(65536)
        if not piece:
            break
        data += piece
    conn.settimeout(None)
    return data


def serve(conn, args, context):
    try:
        if args.mode in ("silent", "cut"):
            hello = client_hello(conn)
            if args.mode == "silent":
                time.sleep(args.hold)
            else:
                # The start of the service's answer to the hello, and no more.
                session = Connection(conn, context)
                session.incoming.write(hello)
                try:
                    session.tls.do_handshake()
                except ssl.SSLWantReadError:
                    pass
                conn.sendall(session.outgoing.read()[:args.cut_at])
            return
        session = Connection(conn, context)
        session.handshake()
        request = session.read_request()
        if args.record:
            with open(args.record, "ab") as record:
                record.write(request)
        session.send_answer(args.size)
        if args.mode == "answer":
            session.close_notify()
        elif args.mode == "alert":
            session.fatal_alert()
    except (ssl.SSLError, ConnectionError, OSError) as error:
        # A client that refuses the certificate ends the handshake with an
        # alert of its own or a plain close: its business, not a fault here.
        if args.log:
            with open(args.log, "a") as log:
                log.write("%s\n" % error)
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--authority", required=True,
                        help="the folder that make_authority filled")
    parser.add_argument("--certificate", choices=sorted(CERTIFICATES), default="good")
    parser.add_argument("--mode", choices=MODES, default="answer")
    parser.add_argument("--size", type=int, default=23456)
    parser.add_argument("--hold", type=float, default=600)
    parser.add_argument("--cut-at", type=int, default=100,
                        help="in the mode cut, how many bytes of the answer to the hello")
    parser.add_argument("--record", help="append each request's bytes to this file")
    parser.add_argument("--log", help="append each failed session's reason to this file")
    parser.add_argument("--ready", help="create this file once the service listens")
    parser.add_argument("--make-authority", metavar="HOST",
                        help="make the authority in --authority for HOST first")
    args = parser.parse_args()

    if args.make_authority:
        make_authority(args.authority, args.make_authority)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(os.path.join(args.authority, args.certificate + ".pem"),
                            os.path.join(args.authority, "leaf.key"))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, args.port))
    listener.listen(16)
    if args.ready:
        with open(args.ready, "w") as ready:
            ready.write(str(os.getpid()))
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args, context), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
