# Reads a pickup file with Python's email package: the x-receiver addresses, the subject and the
# text body, one per line.
import email
import email.policy
import sys

message = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
print(" ".join(message["x-receiver"].split()))
print(message["subject"])
print(message.get_content().strip())
