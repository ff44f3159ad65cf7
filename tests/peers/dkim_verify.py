"""Verifies every DKIM signature of a message file with dkimpy, serving the TXT records given.

Usage: dkim_verify.py MESSAGE 'SEL._domainkey.DOMAIN=TXT' ...
Prints one line per DKIM-Signature, top first: "dkimpy ALGORITHM: True" or "dkimpy ALGORITHM: False".
"""
import re
import sys

import dkim

path, records = sys.argv[1], sys.argv[2:]
txt = {}
for entry in records:
    name, record = entry.split("=", 1)
    txt[(name + ".").lower().encode()] = record.encode()


def dnsfunc(query, timeout=5):
    return txt.get(query.lower())


with open(path, "rb") as f:
    message = f.read()
verifier = dkim.DKIM(message)
headers = [value for name, value in verifier.headers if name.lower() == b"dkim-signature"]
for index, value in enumerate(headers):
    algorithm = re.search(rb"a=([^;\s]+)", value).group(1).decode()
    try:
        result = verifier.verify(idx=index, dnsfunc=dnsfunc)
    except dkim.DKIMException:
        result = False
    print("dkimpy %s: %s" % (algorithm, result))
