"""Signs one message file N times with dkimpy (rsa-sha1 unless ALGORITHM says otherwise, simple/simple,
the signed headers of Quillpost's DKIM signature) and prints the seconds it took.

Usage: dkim_sign_bench.py MESSAGE KEY.pem SELECTOR DOMAIN N [ALGORITHM]
"""
import sys
import time

import dkim

path, key_path, selector, domain, count = sys.argv[1:6]
algorithm = (sys.argv[6] if len(sys.argv) > 6 else "rsa-sha1").encode()
message = open(path, "rb").read()
key = open(key_path, "rb").read()
headers = [b"message-id", b"from", b"to", b"subject", b"date", b"mime-version", b"content-type"]
start = time.perf_counter()
for _ in range(int(count)):
    signature = dkim.sign(message, selector.encode(), domain.encode(), key, canonicalize=(b"simple", b"simple"),
                          signature_algorithm=algorithm, include_headers=headers)
seconds = time.perf_counter() - start
if not signature.startswith(b"DKIM-Signature:"):
    sys.exit("dkimpy made no signature")
print(seconds)
