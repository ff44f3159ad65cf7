"""Sends one message with a large body through Python's email and smtplib and prints the memory it
took: send_memory_smtplib.py PORT MEGABYTES prints "rss_before_kb peak_kb", as the C++ probe does."""
import smtplib
import sys
from email.message import EmailMessage


def status_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1])
    return -1


def main():
    port, megabytes = int(sys.argv[1]), int(sys.argv[2])
    line = "The quarterly numbers are in; see the attached summary for details.\r\n"
    size = megabytes << 20
    body = (line * (size // len(line) + 1))[:size]
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = status_kb("VmRSS:")
    msg = EmailMessage()
    msg["From"] = "sender@bench.test"
    msg["To"] = "rcpt@bench.test"
    msg["Subject"] = "Large message"
    msg.set_content(body)
    with smtplib.SMTP("127.0.0.1", port) as smtp:
        smtp.send_message(msg)
    print(before, status_kb("VmHWM:"))


if __name__ == "__main__":
    main()
