#!/usr/bin/python3
# dns_peer.py ADDR: a scripted DNS server on ADDR port 53, UDP and TCP, for the answers a real
# server does not give on purpose. The query name picks the behaviour:
#   tc.test       UDP: empty and truncated (TC); TCP: MX 10 mx1.tc.test
#   hold.test     UDP: truncated; TCP: prints "HOLDING", then holds the connection 30 s without a word
#   silent.test   no answer at all
#   bad.test      one MX record cut short
#   junk.test     7 bytes with the query's id
#   cname.test    MX: only a CNAME to target.test; A: the CNAME and 127.0.0.22
#   badnames.test MX 10 "bad<0x01>.badnames.test", 20 "semi;colon.badnames.test", 30 "ok.badnames.test"
#   allbad.test   MX 10 "sp ace.allbad.test"
# Prints "READY ADDR 53" when both servers listen; SIGTERM ends it.
import os, signal, sys, time
from dnslib import A, CNAME, DNSLabel, DNSRecord, MX, QTYPE, RR
from dnslib.dns import DNSError
from dnslib.server import BaseResolver, DNSHandler, DNSLogger, DNSServer

ADDR = sys.argv[1]


def mx(name, pref, labels):
    return RR(name, QTYPE.MX, ttl=60, rdata=MX(DNSLabel(labels), pref))


class Handler(DNSHandler):
    def get_reply(self, data):
        q = DNSRecord.parse(data)
        name, qtype = str(q.q.qname).lower(), QTYPE[q.q.qtype]
        r = q.reply()
        tcp = self.protocol == "tcp"
        if name == "silent.test.":
            raise DNSError("silence")
        if name in ("tc.test.", "hold.test.") and not tcp:
            r.header.tc = 1
        elif name == "hold.test.":
            print("HOLDING", flush=True)
            time.sleep(30)
            raise DNSError("held")
        elif name == "tc.test.":
            r.add_answer(mx(name, 10, [b"mx1", b"tc", b"test"]))
        elif name == "bad.test.":
            r.add_answer(mx(name, 10, [b"mx1", b"bad", b"test"]))
            return r.pack()[:-5]
        elif name == "junk.test.":
            return data[:2] + b"\x81\x80\x00\x01\x00"
        elif name == "cname.test.":
            r.add_answer(RR(name, QTYPE.CNAME, ttl=60, rdata=CNAME("target.test.")))
            if qtype == "A":
                r.add_answer(RR("target.test.", QTYPE.A, ttl=60, rdata=A("127.0.0.22")))
        elif name == "badnames.test." and qtype == "MX":
            r.add_answer(mx(name, 10, [b"bad\x01", b"badnames", b"test"]))
            r.add_answer(mx(name, 20, [b"semi;colon", b"badnames", b"test"]))
            r.add_answer(mx(name, 30, [b"ok", b"badnames", b"test"]))
        elif name == "allbad.test." and qtype == "MX":
            r.add_answer(mx(name, 10, [b"sp ace", b"allbad", b"test"]))
        return r.pack()


signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
logger = DNSLogger("-recv,-send,-request,-reply,-truncated,-data,-error", False)
for tcp in (False, True):
    DNSServer(BaseResolver(), address=ADDR, port=53, tcp=tcp, logger=logger, handler=Handler).start_thread()
print("READY %s 53" % ADDR, flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
os._exit(0)  # without waiting for a held connection's thread
