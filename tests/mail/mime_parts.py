"""What a mail reader sees in a message, and a small corpus of messages written by Python's email.

  mime_parts.py describe FILE   one JSON line: subject, from, to, cc, text and html bodies (line ends
                                "\n", trailing blanks removed), attachments [filename, sha256 of the
                                decoded bytes, content-id or null] in order
  mime_parts.py make DIR        writes the corpus as DIR/*.eml, then prints "made"
"""
import email
import email.policy
import hashlib
import json
import sys
from email.message import EmailMessage


def body(msg, kind):
    part = msg.get_body(preferencelist=(kind,))
    if part is None or part.get_content_type() != "text/" + kind:
        return None
    return part.get_content().replace("\r\n", "\n").rstrip()


def describe(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    bodies = {id(msg.get_body(preferencelist=(k,))) for k in ("plain", "html")}
    attachments = []
    for part in msg.walk():
        if part.is_multipart() or id(part) in bodies:
            continue
        data = part.get_payload(decode=True) or b""
        attachments.append([part.get_filename(), hashlib.sha256(data).hexdigest(), part["Content-ID"]])
    addresses = lambda name: sorted(a.addr_spec for a in (msg[name].addresses if msg[name] else []))
    return {"subject": str(msg["subject"] or ""), "from": addresses("from"), "to": addresses("to"),
            "cc": addresses("cc"), "text": body(msg, "plain"), "html": body(msg, "html"),
            "attachments": attachments}


def make(folder):
    png = bytes(range(256)) * 4
    m = EmailMessage()
    m["Subject"] = "Grüße aus Köln"
    m["From"] = "Änne <anne@example.test>"
    m["To"] = "Bob <bob@example.test>, carol@example.test"
    m["Cc"] = "Dan <dan@example.test>"
    m.set_content("Hallo Bob,\nschöne Grüße.\n")
    m.add_alternative("<p>Hallo <b>Bob</b>, schöne Grüße.</p>\n", subtype="html")
    m.add_attachment(png, maintype="application", subtype="octet-stream", filename="Bericht März.bin")
    m.add_attachment("a;b\n1;2\n", subtype="csv", filename="zahlen.csv")
    open(folder + "/alternative-attachments.eml", "wb").write(m.as_bytes(policy=email.policy.SMTP))

    r = EmailMessage()
    r["Subject"] = "inline picture"
    r["From"] = "ann@example.test"
    r["To"] = "bob@example.test"
    r.set_content("see the picture")
    r.add_alternative('<p>see <img src="cid:pic1@example.test"></p>', subtype="html")
    r.get_payload()[1].add_related(png, "image", "png", cid="<pic1@example.test>", filename="pic.png")
    open(folder + "/related.eml", "wb").write(r.as_bytes(policy=email.policy.SMTP))

    q = EmailMessage(policy=email.policy.default)
    q["Subject"] = "=?iso-8859-1?q?caf=E9?="
    q["From"] = "ann@example.test"
    q["To"] = "bob@example.test"
    q.set_content("caf\xe9 cr\xe8me\n", charset="iso-8859-1", cte="quoted-printable")
    # LF line ends, as many files on disk have them.
    open(folder + "/latin1-lf.eml", "wb").write(q.as_bytes().replace(b"\r\n", b"\n"))


if __name__ == "__main__":
    if sys.argv[1] == "describe":
        print(json.dumps(describe(sys.argv[2]), sort_keys=True, ensure_ascii=True))
    else:
        make(sys.argv[2])
        print("made", flush=True)
