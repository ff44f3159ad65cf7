"""Reads composed messages with Python's email package and prints what a mail reader sees in them.

Usage: check_message.py FILE...  One JSON object per file, one per line, keys sorted:
  subject, from [display name, address], to [[display name, address], ...], body (line ends as "\n",
  trailing line ends removed), charset, cte (Content-Transfer-Encoding or null), x_sender and
  x_receiver (raw header text or null), defects (class names from the message and its Subject).
"""
import email
import email.policy
import json
import sys


def address_pairs(header):
    if header is None:
        return []
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def describe(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    subject = msg["subject"]
    defects = [type(d).__name__ for d in msg.defects]
    if subject is not None:
        defects += [type(d).__name__ for d in subject.defects]
    senders = address_pairs(msg["from"])
    body = msg.get_content().replace("\r\n", "\n").rstrip("\n")
    return {
        "subject": None if subject is None else str(subject),
        "from": senders[0] if len(senders) == 1 else senders,
        "to": address_pairs(msg["to"]),
        "body": body,
        "charset": msg.get_content_charset(),
        "cte": msg.get("content-transfer-encoding"),
        "x_sender": msg.get("x-sender"),
        "x_receiver": msg.get("x-receiver"),
        "defects": defects,
    }


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            result = describe(f.read())
        print(json.dumps(result, ensure_ascii=False, sort_keys=True, separators=(",", ":")))


if __name__ == "__main__":
    main()
