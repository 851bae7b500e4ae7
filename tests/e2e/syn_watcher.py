"""Watches the loopback interface for the first packet of each TCP
connection attempt (a SYN without ACK), so that a test can tell which
addresses a client tried and in what order, even where the attempt was
refused or dropped. Needs root (a packet socket), as the namespace does."""

import socket
import threading
import time

from harness import join_thread

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
ETHERNET_HEADER = 14


def syn_of(frame):
    """(destination address, destination port, source port) of a SYN in an
    Ethernet frame, or None."""
    if len(frame) < ETHERNET_HEADER:
        return None
    kind = int.from_bytes(frame[12:14], "big")
    packet = frame[ETHERNET_HEADER:]
    if kind == 0x0800 and len(packet) >= 20 and packet[9] == 6:
        destination = socket.inet_ntop(socket.AF_INET, packet[16:20])
        segment = packet[(packet[0] & 0x0F) * 4:]
    elif kind == 0x86DD and len(packet) >= 40 and packet[6] == 6:
        destination = socket.inet_ntop(socket.AF_INET6, packet[24:40])
        segment = packet[40:]
    else:
        return None
    if len(segment) < 14:
        return None
    flags = segment[13]
    if flags & 0x02 == 0 or flags & 0x10:
        return None
    return (destination, int.from_bytes(segment[2:4], "big"),
            int.from_bytes(segment[0:2], "big"))


class SynWatcher:
    """Keeps (monotonic time, destination address) of every connection
    attempt to PORT on lo, each once (retransmissions are passed over)."""

    def __init__(self, port=80):
        self.port = port
        self.attempts = []
        self._seen = set()
        self._socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.ntohs(ETH_P_ALL))
        self._socket.bind(("lo", 0))
        self._socket.settimeout(0.1)
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stopping.is_set():
            try:
                frame, address = self._socket.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            # Each packet on lo is seen going out and coming in: once is enough.
            if address[2] != PACKET_OUTGOING:
                continue
            syn = syn_of(frame)
            if syn is None or syn[1] != self.port:
                continue
            key = (syn[0], syn[2])
            if key not in self._seen:
                self._seen.add(key)
                self.attempts.append((time.monotonic(), syn[0]))

    def addresses(self):
        """The addresses tried, in the order they were tried. The frames
        still queued are read first: the watcher is a moment behind."""
        time.sleep(0.3)
        return [address for _, address in list(self.attempts)]

    def stop(self):
        self._stopping.set()
        join_thread(self._thread, "the SYN watcher to stop", timeout=5)
        self._socket.close()
