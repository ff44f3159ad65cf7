"""Reads the address fields of a message with Python's email package (policy.default), as a mail
reader that replies to all would.

Usage: read_addresses.py FILE   prints one line per mailbox of From, Reply-To, To and Cc, in that
order: the field, the display name and the address, tab-separated (as gmime_tree --addresses does);
then "defects:" with the defects of every header of every part as "Field:Class", joined by ",".
"""
import email
import email.policy
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    for name in ("From", "Reply-To", "To", "Cc"):
        header = msg[name]
        for address in header.addresses if header is not None else ():
            print("%s\t%s\t%s" % (name, address.display_name, address.addr_spec))
    defects = []
    for part in msg.walk():
        for field, value in part.items():
            defects += ["%s:%s" % (field, type(d).__name__) for d in getattr(value, "defects", ())]
    print("defects:" + ",".join(defects))


if __name__ == "__main__":
    main()
