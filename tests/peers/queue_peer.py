#!/usr/bin/python3
# A stand-in for the queue service on a Unix-domain SOCK_SEQPACKET socket, for the cases the real
# service never plays on purpose. It records every request as OUT/NNNN.sizes (the size of each
# message received, one a line) and OUT/NNNN.bytes (all of them run together), the bytes file
# last, and answers as --mode says:
#   accept   a 12-byte reply header and a 5-byte payload, in one message
#   split    a reply header announcing 20000 payload bytes, then the payload in three messages
#   short    8 bytes          close   no reply, the socket closed      silent  no reply, kept open
#   oversize one 20000-byte message
#   busy     never accepts; its backlog is kept full, so a connect finds it busy
#   busy-then-accept  busy for --busy-seconds, then accepts and answers as accept
# Prints "READY" once connects reach it; exits on SIGTERM.
import argparse, os, signal, socket, struct, sys, time

ap = argparse.ArgumentParser()
ap.add_argument("--socket", required=True)
ap.add_argument("--out", required=True)
ap.add_argument("--mode", default="accept")
ap.add_argument("--busy-seconds", type=float, default=1.5)
a = ap.parse_args()
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
server.bind(a.socket)
busy = a.mode.startswith("busy")
server.listen(0 if busy else 16)
fillers = []
if busy:
    # With a backlog of 0 one pending connection fills the queue; the next connect gets EAGAIN.
    filler = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    filler.setblocking(False)
    filler.connect(a.socket)
    fillers.append(filler)
print("READY", flush=True)
if a.mode == "busy":
    while True:
        time.sleep(1)
if a.mode == "busy-then-accept":
    time.sleep(a.busy_seconds)
    server.accept()[0].close()   # the filler
    a.mode = "accept"

count = 0
while True:
    conn, _ = server.accept()
    sizes, data = [], b""
    # The frame says how much follows: 16 header bytes, then N bytes of text.
    while True:
        piece = conn.recv(1 << 20)
        if not piece:
            break
        sizes.append(len(piece)); data += piece
        if len(data) >= 16 and len(data) >= 16 + struct.unpack(">I", data[12:16])[0]:
            break
    count += 1
    path = os.path.join(a.out, "%04d" % count)
    with open(path + ".sizes", "w") as f:
        f.write("".join("%d\n" % size for size in sizes))
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path + ".bytes")
    if a.mode == "accept":
        conn.send(struct.pack(">III", 0xEF01, 1, 5) + b"q0001")
    elif a.mode == "split":
        conn.send(struct.pack(">III", 0xEF01, 1, 20000))
        for _ in range(3):
            conn.send(b"x" * 6667)
    elif a.mode == "short":
        conn.send(b"\x00\x00\xef\x01\x00\x00\x00\x01")
    elif a.mode == "oversize":
        conn.send(struct.pack(">III", 0xEF01, 1, 19988) + b"y" * 19988)
    elif a.mode == "silent":
        fillers.append(conn)
        continue
    time.sleep(0.2)
    conn.close()
