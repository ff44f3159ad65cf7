#!/usr/bin/python3
# The reference sender of the TLS benchmark: Python's smtplib.SMTP_SSL, certificate checked
# against CAFILE. "kept": COUNT messages over one connection (RSET between them, as a kept Mail
# connection does); "new": one connection per message. Prints the seconds taken.
import smtplib, ssl, sys, time

port, cafile, count, size, mode = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
line = "The quarterly numbers are in; see the attached summary for details.\r\n"
body = (line * (size // len(line) + 1))[:size]
message = "From: sender@bench.test\r\nTo: rcpt@bench.test\r\nSubject: Benchmark message\r\n\r\n" + body
context = ssl.create_default_context(cafile=cafile)
start = time.monotonic()
if mode == "kept":
    with smtplib.SMTP_SSL("localhost", port, context=context, local_hostname="bench.test") as client:
        for _ in range(count):
            client.sendmail("sender@bench.test", ["rcpt@bench.test"], message)
            client.rset()
else:
    for _ in range(count):
        with smtplib.SMTP_SSL("localhost", port, context=context, local_hostname="bench.test") as client:
            client.sendmail("sender@bench.test", ["rcpt@bench.test"], message)
print("%.6f" % (time.monotonic() - start))
