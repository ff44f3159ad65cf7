#!/usr/bin/python3
# Runs a program on a pseudo-terminal of its own, types the first argument and a line end once the
# program shows a prompt (output ending in ": "), and prints "exit N" followed by everything that
# appeared on the terminal. An empty first argument types nothing. Used to check what a person at a
# terminal would see.
import os
import pty
import select
import sys
import time

answer = sys.argv[1].encode()
argv = sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(argv[0], argv)

seen = b""
answered = False
deadline = time.time() + 30
while time.time() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if not ready:
        continue
    try:
        data = os.read(fd, 4096)
    except OSError:  # the program ended and closed the terminal
        break
    if not data:
        break
    seen += data
    if not answered and answer and seen.endswith(b": "):
        os.write(fd, answer + b"\n")
        answered = True
_, status = os.waitpid(pid, 0)
print("exit %d" % os.waitstatus_to_exitcode(status))
sys.stdout.buffer.write(seen)
