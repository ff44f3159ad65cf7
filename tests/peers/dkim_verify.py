"""Verifies the DKIM signatures of a message file with dkimpy, serving one TXT record for the key.

Usage: dkim_verify.py MESSAGE SELECTOR DOMAIN TXT   Prints "dkimpy: True" or "dkimpy: False".
"""
import sys

import dkim

path, selector, domain, record = sys.argv[1:5]
name = (selector + "._domainkey." + domain + ".").lower().encode()


def dnsfunc(query, timeout=5):
    return record.encode() if query.lower() == name else None


with open(path, "rb") as f:
    message = f.read()
print("dkimpy:", dkim.verify(message, dnsfunc=dnsfunc))
