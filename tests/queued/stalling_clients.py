"""Holds COUNT connections to the queue service's socket the way a hostile local user would: half
announce a request and stop writing, half trickle a byte every 0.2 s. Prints "ready closed=N" once
every connection has been made (N: those the service closed at once), then, when all are closed or
LIMIT seconds have passed, "done closed=N open=M"."""
import socket
import struct
import sys
import time

path, count, limit = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
header = struct.pack(">IIII", 0xEF01, 1, 1004, 1000)
connections = []
for i in range(count):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.connect(path)
    try:
        s.send(header)
    except OSError:
        pass
    s.setblocking(False)
    connections.append(s)


def closed(s):
    try:
        while s.recv(64):  # a refusal before the close
            pass
        return True
    except BlockingIOError:
        return False
    except OSError:
        return True


time.sleep(0.3)
gone = {i for i, s in enumerate(connections) if closed(s)}
print("ready closed=%d" % len(gone), flush=True)
start = time.monotonic()
while len(gone) < count and time.monotonic() - start < limit:
    for i, s in enumerate(connections):
        if i in gone:
            continue
        if closed(s):
            gone.add(i)
        elif i % 2:
            try:
                s.send(b"x")
            except OSError:
                gone.add(i)
    time.sleep(0.2)
print("done closed=%d open=%d" % (len(gone), count - len(gone)), flush=True)
