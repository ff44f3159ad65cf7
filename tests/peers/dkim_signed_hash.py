"""Writes what an Ed25519 DKIM signature signs (RFC 8463: the SHA-256 digest of the canonical header
data) and the signature itself, for a check with `openssl pkeyutl -verify -rawin`.

Usage: dkim_signed_hash.py MESSAGE ALGORITHM HASH-OUT SIGNATURE-OUT
The first DKIM-Signature whose a= is ALGORITHM is taken; its header fields are canonicalized here,
without dkimpy, as its c= tag says.
"""
import base64
import hashlib
import re
import sys

path, algorithm, hash_out, signature_out = sys.argv[1:5]
head = open(path, "rb").read().split(b"\r\n\r\n", 1)[0] + b"\r\n"
fields = re.findall(rb"[^\r\n]+\r\n(?:[ \t][^\r\n]*\r\n)*", head)


def name(field):
    return field.split(b":", 1)[0].strip().lower()


def canonical(field, relaxed):
    if not relaxed:
        return field
    key, value = field.split(b":", 1)
    value = re.sub(rb"[ \t]+", b" ", value.replace(b"\r\n", b"")).strip(b" ")
    return key.strip().lower() + b":" + value + b"\r\n"


signature = next(f for f in fields if name(f) == b"dkim-signature"
                 and re.search(rb"a=" + algorithm.encode() + rb";", f))
relaxed = re.search(rb"c=relaxed", signature) is not None
tags = dict((k.strip(), v) for k, v in (t.split(b"=", 1) for t in
                                        re.sub(rb"\s+", b"", signature.split(b":", 1)[1]).split(b";") if t))
data = b""
used = {}
for listed in tags[b"h"].split(b":"):
    instances = [f for f in fields if name(f) == listed.lower()]
    count = used.get(listed.lower(), 0)
    used[listed.lower()] = count + 1
    if count < len(instances):
        data += canonical(instances[-1 - count], relaxed)
unsigned = re.sub(rb"b=[A-Za-z0-9+/=\s]*$", b"b=", signature.rstrip(b"\r\n"))
data += canonical(unsigned + b"\r\n", relaxed)[:-2]
open(hash_out, "wb").write(hashlib.sha256(data).digest())
open(signature_out, "wb").write(base64.b64decode(tags[b"b"]))
