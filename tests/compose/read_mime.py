"""Reads composed messages with Python's email package (policy.default) and prints their MIME tree.

Usage: read_mime.py FILE   prints, one per line:
  the structure, e.g. "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf)";
  then per leaf part, tab-separated: type, get_filename() or "-", Content-ID without angle brackets
  or "-", sha256 of the decoded bytes, the part's header names joined by ",", and for text/* parts
  the decoded text as a JSON string (line ends as "\n", trailing ones removed), else "-";
  last "defects:" with the class names of every defect found, joined by ",".
gmime_tree writes the first four fields of each part line the same way.
"""
import email
import email.policy
import hashlib
import json
import sys


def tree(part):
    if part.is_multipart():
        return "%s(%s)" % (part.get_content_type(), ",".join(tree(p) for p in part.iter_parts()))
    return part.get_content_type()


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    print(tree(msg))
    defects = []
    for part in msg.walk():
        defects += [type(d).__name__ for d in part.defects]
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        cid = part.get("content-id")
        text = "-"
        if part.get_content_maintype() == "text":
            text = json.dumps(part.get_content().replace("\r\n", "\n").rstrip("\n"), ensure_ascii=False)
        print("\t".join([
            part.get_content_type(),
            part.get_filename() or "-",
            "-" if cid is None else str(cid).strip().strip("<>"),
            hashlib.sha256(payload).hexdigest(),
            ",".join(part.keys()),
            text,
        ]))
    print("defects:" + ",".join(defects))


if __name__ == "__main__":
    main()
