#!/usr/bin/python3
# An aiosmtpd SMTP server for the tests, on loopback, that records every accepted transaction as a
# folder of plain files: OUT/NNNN/{peer,helo,tls,auth,mail_from,mail_options,rcpt_tos,rcpt_options,
# data,raw,auth_mechanism}. "data" is the message as aiosmtpd hands it over (dots un-stuffed), "raw" the exact
# bytes that followed the 354 reply, end mark included. Lists hold one item per line. A folder is
# written under a temporary name and renamed, so a reader never sees half a record. OUT/quits gets
# the peer ("address port") of every QUIT, one a line.
# Prints "READY <host> <port>" when it accepts connections; exits on SIGTERM.
import logging, os, sys, warnings
# The NTLM check needs MD4, which OpenSSL keeps in its legacy provider; the configuration must be
# in place before anything loads OpenSSL.
if "--ntlm" in sys.argv:
    os.environ["OPENSSL_CONF"] = os.path.join(os.path.dirname(os.path.abspath(__file__)), "openssl-legacy.cnf")
logging.getLogger("mail.log").setLevel(logging.ERROR)
warnings.simplefilter("ignore", UserWarning)
import argparse, asyncio, base64, hmac, json, signal, socket, ssl, struct, time
from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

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
ap.add_argument("--auth-line", help="the AUTH line of the EHLO reply, e.g. 'AUTH PLAIN LOGIN' or 'AUTH=PLAIN'")
ap.add_argument("--ntlm", action="store_true", help="offer NTLM, checked against the --user passwords")
ap.add_argument("--token", action="append", default=[], help="user:token for XOAUTH2 and OAUTHBEARER")
ap.add_argument("--advertise", default="")               # e.g. "PIPELINING,DSN"
ap.add_argument("--smtputf8", action="store_true", help="offer SMTPUTF8 and take UTF-8 addresses")
ap.add_argument("--no-8bitmime", action="store_true", help="leave 8BITMIME out of the EHLO reply")
ap.add_argument("--refuse-sender", action="append", default=[])
ap.add_argument("--sender-reply", default="553 5.7.1 Sender address rejected")
ap.add_argument("--reject-rcpt", action="append", default=[])
ap.add_argument("--rcpt-reply", default="550 5.1.1 Recipient address rejected")
ap.add_argument("--greylist", action="append", default=[],
                help="answer the first RCPT for this address 451, accept it from then on")
ap.add_argument("--refuse-data", help="reply to the DATA command instead of 354")
ap.add_argument("--refuse-message", help="reply after the message text instead of 250")
ap.add_argument("--refuse-rset", help="reply to RSET instead of 250")
ap.add_argument("--reply-delay", type=float, default=0, help="seconds between recording a message and the 250")
a = ap.parse_args()
os.makedirs(a.out, exist_ok=True)
USERS = {u.split(":", 1)[0].encode(): u.split(":", 1)[1].encode() for u in a.user}
DSN_KEYS = {"RET", "ENVID", "NOTIFY", "ORCPT"}
TOKENS = {t.split(":", 1)[0]: t.split(":", 1)[1] for t in a.token}
EXCLUDED = a.exclude_auth + ([] if a.ntlm else ["NTLM"]) + ([] if a.token else ["XOAUTH2", "OAUTHBEARER"])
# The error document a provider sends for a refused token.
TOKEN_ERROR = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.example.test/"})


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
    greylisted = set()

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if a.auth_line is not None:
            responses = [("250-" + a.auth_line) if r.startswith("250-AUTH") else r for r in responses]
        extra = [f"250-{x}" for x in a.advertise.split(",") if x]
        if a.no_8bitmime:
            responses = [r for r in responses if r[4:] != "8BITMIME"]
        return responses[:-1] + extra + responses[-1:]

    async def handle_AUTH(self, server, session, envelope, args):
        session.auth_mechanism = args[0]
        return MISSING

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if matches(address, a.refuse_sender):
            return a.sender_reply
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if matches(address, a.reject_rcpt):
            return a.rcpt_reply
        if matches(address, a.greylist) and address.lower() not in Handler.greylisted:
            Handler.greylisted.add(address.lower())
            return "451 4.7.1 Greylisted, try again later"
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
            "auth_mechanism": getattr(session, "auth_mechanism", ""),
            "mail_from": envelope.mail_from or "",
            "mail_options": "".join(o + "\n" for o in envelope.mail_options),
            "rcpt_tos": "".join(r + "\n" for r in envelope.rcpt_tos),
            "rcpt_options": "".join(o + "\n" for o in envelope.rcpt_options),
            "data": envelope.original_content,
            "raw": bytes(getattr(session, "raw_data", b"")),
        })
        if a.reply_delay:
            await asyncio.sleep(a.reply_delay)
        return "250 2.0.0 OK queued as %04d" % Handler.seq

    async def handle_RSET(self, server, session, envelope):
        return a.refuse_rset or MISSING

    async def handle_QUIT(self, server, session, envelope):
        with open(os.path.join(a.out, "quits"), "a") as f:
            f.write("%s %d\n" % tuple(session.peer[:2]))
        return MISSING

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


    # NTLM: a type-2 with a fresh challenge and a timestamp (so the client must add a MIC), and the
    # client's NTLMv2 response checked with python3-ntlm-auth's password hash.
    async def auth_NTLM(self, server, args):
        if len(args) != 1:
            await server.push("501 5.5.4 NTLM takes no initial response")
            return AuthResult(success=False, handled=True)
        type1 = await server.challenge_auth(b"")
        if not isinstance(type1, bytes) or type1[:12] != b"NTLMSSP\0\1\0\0\0":
            return AuthResult(success=False, handled=False)
        type2 = make_type2(os.urandom(8))
        type3 = await server.challenge_auth(type2)
        if not isinstance(type3, bytes):
            return AuthResult(success=False, handled=True)
        checked = verify_ntlmv2(type1, type2, type3)
        if checked is None:
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, handled=False, auth_data=LoginPassword(checked.encode(), b""))

    async def auth_XOAUTH2(self, server, args):
        response = await initial_response(server, args)
        fields = dict(f.split(b"=", 1) for f in response.split(b"\x01") if b"=" in f) if response else {}
        return await check_token(server, fields.get(b"user", b""), fields.get(b"auth", b""), b"")

    async def auth_OAUTHBEARER(self, server, args):
        response = await initial_response(server, args)
        if not response:
            return AuthResult(success=False, handled=False)
        gs2, _, rest = response.partition(b"\x01")
        user = next((p[2:] for p in gs2.split(b",") if p.startswith(b"a=")), b"")
        user = user.replace(b"=2C", b",").replace(b"=3D", b"=")
        fields = dict(f.split(b"=", 1) for f in rest.split(b"\x01") if b"=" in f)
        return await check_token(server, user, fields.get(b"auth", b""), b"\x01")


async def initial_response(server, args):
    if len(args) == 2:
        try:
            return base64.b64decode(args[1], validate=True)
        except ValueError:
            return None
    response = await server.challenge_auth(b"")
    return response if isinstance(response, bytes) else None


# A wrong token is answered as the providers do: 334 with the error document, then, after the
# client's closing response (empty for XOAUTH2, ^A for OAUTHBEARER), 535.
async def check_token(server, user, auth, closing):
    expected = TOKENS.get(user.decode("utf-8", "replace"))
    if expected is not None and hmac.compare_digest(auth, b"Bearer " + expected.encode()):
        return AuthResult(success=True, handled=False, auth_data=LoginPassword(user, b""))
    answer = await server.challenge_auth(TOKEN_ERROR.encode())
    if answer != closing:
        await server.push("501 5.5.2 expected the closing response")
        return AuthResult(success=False, handled=True)
    return AuthResult(success=False, handled=False)


def make_type2(challenge):
    def av(av_id, value):
        return struct.pack("<HH", av_id, len(value)) + value
    filetime = (int(time.time()) + 11644473600) * 10000000
    info = (av(2, "PEER".encode("utf-16-le")) + av(1, "SERVER".encode("utf-16-le")) +
            av(7, struct.pack("<Q", filetime)) + av(0, b""))
    name = "PEER".encode("utf-16-le")
    flags = 0xE28A8235  # UNICODE REQUEST_TARGET SIGN SEAL NTLM ALWAYS_SIGN TARGET_TYPE_DOMAIN ESS TARGET_INFO VERSION 128 KEY_EXCH 56
    head = b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(name), len(name), 56)
    head += struct.pack("<I", flags) + challenge + b"\0" * 8
    head += struct.pack("<HHI", len(info), len(info), 56 + len(name)) + bytes([10, 0, 0x61, 0x4A, 0, 0, 0, 15])
    return head + name + info


def verify_ntlmv2(type1, type2, type3):
    """The client's "DOMAIN\\user" when its NTLMv2 response and MIC prove the password, else None."""
    from ntlm_auth.compute_hash import _ntowfv2
    from ntlm_auth.rc4 import ARC4

    def field(msg, off):
        ln, _, o = struct.unpack_from("<HHI", msg, off)
        return msg[o:o + ln]
    if len(type3) < 88 or type3[:12] != b"NTLMSSP\0\3\0\0\0":
        return None
    flags = struct.unpack_from("<I", type3, 60)[0]
    enc = "utf-16-le" if flags & 1 else "latin-1"
    nt, domain, user = field(type3, 20), field(type3, 28).decode(enc), field(type3, 36).decode(enc)
    password = USERS.get(user.encode())
    if password is None or len(nt) < 16 + 28 or nt[16:18] != b"\1\1":
        return None
    key = _ntowfv2(user, password.decode(), domain)
    proof, blob = nt[:16], nt[16:]
    if not hmac.compare_digest(hmac.new(key, type2[24:32] + blob, "md5").digest(), proof):
        return None
    base = hmac.new(key, proof, "md5").digest()
    av, p = {}, 28
    while p + 4 <= len(blob):
        i, ln = struct.unpack_from("<HH", blob, p)
        av[i] = blob[p + 4:p + 4 + ln]
        p += 4 + ln
        if i == 0:
            break
    if 6 not in av or not struct.unpack("<I", av[6])[0] & 2:
        return None  # the type-2 carried a timestamp: a MIC is required
    esk = field(type3, 52)
    exported = ARC4(base).update(esk) if flags & 0x40000000 and esk else base
    zeroed = type3[:72] + b"\0" * 16 + type3[88:]
    if not hmac.compare_digest(hmac.new(exported, type1 + type2 + zeroed, "md5").digest(), type3[72:88]):
        return None
    return domain + "\\" + user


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
                        auth_required=a.auth_required, auth_exclude_mechanism=EXCLUDED,
                        auth_require_tls=(a.tls == "starttls"),
                        tls_context=ctx if a.tls == "starttls" else None,
                        require_starttls=a.require_starttls, enable_SMTPUTF8=a.smtputf8)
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
