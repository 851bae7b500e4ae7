"""An address that does not answer, for the tests and the benchmark: a
listener whose queue is full, so that the system drops the first packet of
every further connection to it, as a dead node of a pool would."""

import socket


class FullQueue:
    """A listener on ADDRESS:PORT (IPv4 or IPv6) whose queue is full."""

    def __init__(self, address, port=80):
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        self.listener = socket.socket(family)
        # A connection that a service closed may still hold the address in
        # TIME_WAIT.
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, port))
        # A queue of none takes one connection; the fillers take it.
        self.listener.listen(0)
        self.fillers = []
        for _ in range(3):
            filler = socket.socket(family)
            filler.setblocking(False)
            try:
                filler.connect((address, port))
            except BlockingIOError:
                pass
            self.fillers.append(filler)

    def close(self):
        for filler in self.fillers:
            filler.close()
        self.listener.close()
