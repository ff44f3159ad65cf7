#!/usr/bin/python3
# An aiosmtpd SMTP server for the tests, on loopback, that records every accepted transaction as a
# folder of plain files: OUT/NNNN/{peer,helo,tls,auth,mail_from,mail_options,rcpt_tos,rcpt_options,
# data,raw}. "data" is the message as aiosmtpd hands it over (dots un-stuffed), "raw" the exact
# bytes that followed the 354 reply, end mark included. Lists hold one item per line. A folder is
# written under a temporary name and renamed, so a reader never sees half a record.
# Prints "READY <host> <port>" when it accepts connections; exits on SIGTERM.
import logging, warnings
logging.getLogger("mail.log").setLevel(logging.ERROR)
warnings.simplefilter("ignore", UserWarning)
import argparse, asyncio, hmac, os, signal, socket, ssl, time
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

ap = argparse.ArgumentParser()
ap.add_argument("--host", default="127.0.0.1")
ap.add_argument("--port", type=int, default=0)            # 0 = ephemeral
ap.add_argument("--out", required=True)
ap.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
ap.add_argument("--cert"); ap.add_argument("--key")
ap.add_argument("--require-starttls", action="store_true")
ap.add_argument("--user", action="append", default=[])   # user:password (repeatable)
ap.add_argument("--auth-required", action="store_true")
ap.add_argument("--exclude-auth", action="append", default=[])
ap.add_argument("--advertise", default="")               # e.g. "PIPELINING,DSN"
ap.add_argument("--refuse-sender", action="append", default=[])
ap.add_argument("--sender-reply", default="553 5.7.1 Sender address rejected")
ap.add_argument("--reject-rcpt", action="append", default=[])
ap.add_argument("--rcpt-reply", default="550 5.1.1 Recipient address rejected")
ap.add_argument("--refuse-data", help="reply to the DATA command instead of 354")
ap.add_argument("--refuse-message", help="reply after the message text instead of 250")
a = ap.parse_args()
os.makedirs(a.out, exist_ok=True)
USERS = {u.split(":", 1)[0].encode(): u.split(":", 1)[1].encode() for u in a.user}
DSN_KEYS = {"RET", "ENVID", "NOTIFY", "ORCPT"}


def authenticator(server, session, envelope, mechanism, auth_data):   # built-in LOGIN / PLAIN
    ok = isinstance(auth_data, LoginPassword) and USERS.get(auth_data.login) == auth_data.password
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


def matches(address, listed):
    return address.lower() in (x.lower() for x in listed)


def write_record(seq, fields):
    final = os.path.join(a.out, "%04d" % seq)
    temp = os.path.join(a.out, ".%04d.tmp" % seq)
    os.makedirs(temp)
    for name, value in fields.items():
        with open(os.path.join(temp, name), "wb") as f:
            f.write(value if isinstance(value, bytes) else value.encode("utf-8", "surrogateescape"))
    os.rename(temp, final)


class Handler:
    seq = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        extra = [f"250-{x}" for x in a.advertise.split(",") if x]
        return responses[:-1] + extra + responses[-1:]

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if matches(address, a.refuse_sender):
            return a.sender_reply
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if matches(address, a.reject_rcpt):
            return a.rcpt_reply
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        if a.refuse_message:
            return a.refuse_message
        Handler.seq += 1
        auth = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else ""
        write_record(Handler.seq, {
            "peer": "%s %d" % tuple(session.peer[:2]),
            "helo": session.host_name or "",
            "tls": "1" if session.ssl is not None or a.tls == "implicit" else "0",
            "auth": auth,
            "mail_from": envelope.mail_from or "",
            "mail_options": "".join(o + "\n" for o in envelope.mail_options),
            "rcpt_tos": "".join(r + "\n" for r in envelope.rcpt_tos),
            "rcpt_options": "".join(o + "\n" for o in envelope.rcpt_options),
            "data": envelope.original_content,
            "raw": bytes(getattr(session, "raw_data", b"")),
        })
        return "250 2.0.0 OK queued as %04d" % Handler.seq

    # CRAM-MD5 through the auth_MECHANISM hook: "__" in the method name becomes "-"
    async def auth_CRAM__MD5(self, server, args):
        if len(args) != 1:
            await server.push("501 5.5.4 CRAM-MD5 takes no initial response")
            return AuthResult(success=False, handled=True)
        chal = ("<%d.%d@%s>" % (os.getpid(), time.time_ns(), server.hostname)).encode()
        resp = await server.challenge_auth(chal)
        if not isinstance(resp, bytes):
            return AuthResult(success=False, handled=True)
        user, _, digest = resp.rpartition(b" ")
        pw = USERS.get(user)
        ok = pw is not None and hmac.compare_digest(
            hmac.new(pw, chal, "md5").hexdigest().encode(), digest.lower())
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user, b""))


class RecordingReader:
    """Passes reads through to the stream reader and keeps a copy of every byte read."""

    def __init__(self, reader, sink):
        self._reader, self._sink = reader, sink

    async def readuntil(self, separator=b"\n"):
        line = await self._reader.readuntil(separator)
        self._sink.extend(line)
        return line

    async def read(self, n=-1):
        chunk = await self._reader.read(n)
        self._sink.extend(chunk)
        return chunk

    def __getattr__(self, name):
        return getattr(self._reader, name)


class PeerSMTP(SMTP):
    # aiosmtpd answers 555 to unknown MAIL/RCPT parameters; let DSN ones through (kept in *_options)
    def _getparams(self, params):
        r = super()._getparams(params)
        if r is not None and "DSN" in a.advertise.split(","):
            for k in DSN_KEYS:
                r.pop(k, None)
        return r

    async def smtp_DATA(self, arg):
        if a.refuse_data and self.envelope.rcpt_tos and not arg:
            await self.push(a.refuse_data)
            return
        self.session.raw_data = bytearray()
        reader = self._reader
        self._reader = RecordingReader(reader, self.session.raw_data)
        try:
            await super().smtp_DATA(arg)
        finally:
            self._reader = reader


def main():
    ctx = None
    if a.tls != "none":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.cert, a.key)
    handler = Handler()

    def factory():
        return PeerSMTP(handler, hostname="peer.test", authenticator=authenticator,
                        auth_required=a.auth_required, auth_exclude_mechanism=a.exclude_auth,
                        auth_require_tls=(a.tls == "starttls"),
                        tls_context=ctx if a.tls == "starttls" else None,
                        require_starttls=a.require_starttls)
    loop = asyncio.new_event_loop()
    sock = socket.socket(socket.AF_INET6 if ":" in a.host else socket.AF_INET)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((a.host, a.port))
    srv = loop.run_until_complete(loop.create_server(factory, sock=sock,
                                  ssl=ctx if a.tls == "implicit" else None))
    print("READY %s %d" % (a.host, sock.getsockname()[1]), flush=True)
    stop = loop.create_future()
    for s in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(s, stop.set_result, None)
    loop.run_until_complete(stop)
    srv.close()
    loop.run_until_complete(srv.wait_closed())


main()
