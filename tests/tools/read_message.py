#!/usr/bin/python3
# Reads a message file with Python's email package and prints what a mail reader would show:
# "Subject: ", "From: ", "To: " and "Type: " lines with the decoded header values, then "Body:" and
# the decoded text of the body part a reader picks ("plain" first, or "html" first when the second
# argument says so). Used by the tests to check our output with an independent parser.
import email
import email.policy
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
for name in ("Subject", "From", "To"):
    print("%s: %s" % (name, message.get(name, "")))
print("Type: %s" % message.get_content_type())
print("Body:")
preference = ("html", "plain") if sys.argv[2:] == ["html"] else ("plain", "html")
body = message.get_body(preferencelist=preference)
sys.stdout.write(body.get_content() if body is not None else "")
