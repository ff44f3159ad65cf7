"""Reads messages with Python's email package and prints the header fields a mail reader sees.

Usage: read_fields.py FILE...  One JSON object per file, one per line:
  fields     [[name, value], ...] in order, values unfolded and decoded
  addresses  {"from"|"to"|"cc": [[display name, address], ...]} for the fields present
  defects    class names of the defects found in the message, and "Name: class" for a field's
"""
import email
import email.policy
import json
import sys


def describe(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    defects = [type(d).__name__ for d in msg.defects]
    fields = []
    for name, value in msg.items():
        fields.append([name, str(value)])
        defects += [name + ": " + type(d).__name__ for d in getattr(value, "defects", ())]
    addresses = {}
    for name in ("from", "to", "cc"):
        if msg[name] is not None:
            addresses[name] = [[a.display_name, a.addr_spec] for a in msg[name].addresses]
    return {"fields": fields, "addresses": addresses, "defects": defects}


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            print(json.dumps(describe(f.read()), ensure_ascii=False, separators=(",", ":")))


if __name__ == "__main__":
    main()
