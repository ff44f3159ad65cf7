"""Compares how a message was loaded with what Python's email package (policy.default) reads in it.

Usage: corpus_compare.py TABLE READING.json...  Each READING names its message file ("file") and
holds what the loader found: subject, from [name, address], to and cc [address, ...], text and html
(the bodies, or null), attachments [[name, base64 content, transfer encoding] or, for a message,
[name, "message: " + its subject], ...], and "named": the fields known to differ
with the reason, or null. Writes a Markdown table to TABLE and prints one line per message:
"NAME agrees", "NAME named" (exactly the named fields differ), or "NAME differs: FIELD ..." with
both readings of each field that differs.
"""
import base64
import email
import email.policy
import hashlib
import json
import os
import sys

FIELDS = ["subject", "from", "to", "cc", "text", "html", "attachments"]


def addresses(msg, name):
    return [a.addr_spec for header in msg.get_all(name, []) for a in header.addresses]


def content(part):
    if part is None:
        return None
    try:
        return part.get_content()
    except LookupError:  # an unknown charset
        return part.get_payload(decode=True).decode("ascii", "replace")


def leaves(part):
    if part.get_content_maintype() == "multipart" and part.is_multipart():
        for child in part.get_payload():
            yield from leaves(child)
    else:
        yield part


def attachment(part):
    if part.get_content_maintype() == "message" and part.is_multipart():
        return [part.get_filename() or "", "message: " + str(part.get_payload(0)["subject"] or "")]
    return [part.get_filename() or "", part.get_payload(decode=True) or b"", str(part["content-transfer-encoding"])]


def digest(name, content, encoding):
    """Content that is no base64 compares without its line-end style and trailing line breaks."""
    if encoding.strip().lower() != "base64":
        content = content.replace(b"\r\n", b"\n").rstrip(b"\n")
    return [name, hashlib.sha256(content).hexdigest()]


def python_reading(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    senders = msg["from"].addresses if msg["from"] is not None else ()
    text = msg.get_body(("plain",))
    html = msg.get_body(("html",))
    return {
        "subject": str(msg["subject"] or ""),
        "from": [senders[0].display_name, senders[0].addr_spec] if senders else ["", ""],
        "to": addresses(msg, "to"),
        "cc": addresses(msg, "cc"),
        "text": content(text),
        "html": content(html),
        "attachments": [attachment(p) for p in leaves(msg) if p is not text and p is not html],
    }


def comparable(field, value):
    """Bodies compare without their line-end style and trailing line breaks."""
    if field in ("text", "html"):
        return (value or "").replace("\r\n", "\n").rstrip("\n") or None
    if field == "attachments":
        return sorted(a if len(a) == 2 else digest(*a) for a in value)
    return value


def short(value):
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) <= 160 else text[:150] + "...(" + str(len(text)) + ")"


def main():
    table_path, readings = sys.argv[1], sys.argv[2:]
    rows = ["| message | " + " | ".join(FIELDS) + " | reason |", "|" + "---|" * (len(FIELDS) + 2)]
    for reading_path in readings:
        with open(reading_path, encoding="utf-8") as f:
            ours = json.load(f)
        name = os.path.basename(ours["file"])
        theirs = python_reading(ours["file"])
        ours["attachments"] = [[a[0], base64.b64decode(a[1]), a[2]] if len(a) == 3 else a for a in ours["attachments"]]
        differing = [f for f in FIELDS if comparable(f, ours[f]) != comparable(f, theirs[f])]
        named = ours.get("named")
        cells = ["differs" if f in differing else "agrees" for f in FIELDS]
        rows.append("| " + name + " | " + " | ".join(cells) + " | " + (named["reason"] if named else "") + " |")
        if not differing and not named:
            print(name, "agrees")
        elif named and sorted(differing) == sorted(named["fields"]):
            print(name, "named")
        else:
            detail = "; ".join(f + ": ours " + short(comparable(f, ours[f])) + " python " +
                               short(comparable(f, theirs[f])) for f in differing)
            print(name, "differs:", " ".join(differing) or "(nothing)", "|", detail)
    with open(table_path, "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
