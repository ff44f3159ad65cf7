"""The Python module against the built library and a real SMTP server (the tests' aiosmtpd peer):
values both ways, a message with attachments, an asynchronous send with its events in order, a
FastSender with 100 jobs, an S/MIME-signed message checked by openssl cms, errors and lifetime.
Usage: test_quillpost.py SOURCE_DIR (QUILLPOST_LIBRARY and PYTHONPATH name the build's library and module)"""
import datetime
import email
import email.policy
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import quillpost

SOURCE = os.path.abspath(sys.argv[1])
WAIT = 30
PKI = None  # the tests' S/MIME certificates (tests/peers/make_smime_pki.sh)


def setUpModule():
    global PKI
    PKI = tempfile.mkdtemp()
    subprocess.run(["sh", os.path.join(SOURCE, "tests", "peers", "make_smime_pki.sh"), PKI], check=True,
                   capture_output=True)


def tearDownModule():
    shutil.rmtree(PKI)


class SmtpPeer:
    """tests/peers/smtp_peer.py on an ephemeral loopback port, its transactions read back."""

    def __init__(self):
        self.folder = tempfile.mkdtemp()
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SOURCE, "tests", "peers", "smtp_peer.py"), "--out",
             os.path.join(self.folder, "received")], stdout=subprocess.PIPE, text=True)
        ready = self.process.stdout.readline().split()
        if not ready or ready[0] != "READY":
            raise RuntimeError("the SMTP peer did not start")
        self.address = "%s %s" % (ready[1], ready[2])

    def messages(self):
        root = os.path.join(self.folder, "received")
        records = sorted(entry for entry in os.listdir(root) if entry.isdigit()) if os.path.isdir(root) else []
        return [self._read(os.path.join(root, record, "data")) for record in records]

    @staticmethod
    def _read(path):
        with open(path, "rb") as f:
            return f.read()

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()
        shutil.rmtree(self.folder)


def letter(peer, subject="Grüße aus Python"):
    m = quillpost.Mail()
    m.ServerAddr = peer.address
    m.Charset = "utf-8"
    m.FromAddr = "ann@example.test"
    m.AddRecipient("Bob", "bob@example.test", 0)
    m.Subject = subject
    m.BodyText = "Hallo Bob,\r\nüber Python.\r\n"
    return m


class Recorder:
    """An event handler that writes down every event it gets, in order."""

    def __init__(self):
        self.lines = []
        self.threads = set()
        self.done = threading.Event()

    def OnConnected(self):
        self.threads.add(threading.get_ident())
        self.lines.append("OnConnected")

    def OnSending(self, sent, total):
        self.lines.append(("OnSending", sent, total))

    def OnError(self, code, description):
        self.lines.append(("OnError", code, description))

    def OnClosed(self):
        self.lines.append("OnClosed")
        self.done.set()


class Values(unittest.TestCase):
    def test_values_cross_both_ways(self):
        with quillpost.Mail() as m:
            for name, value in [("Subject", "Ünïcødé ✉ 𝄞"), ("ServerPort", 2525), ("ReadReceipt", True),
                                ("ReadReceipt", False), ("Subject", "")]:
                with self.subTest(name=name, value=value):
                    setattr(m, name, value)
                    self.assertEqual(getattr(m, name), value)
                    self.assertIs(type(getattr(m, name)), type(value))
            for moment in (datetime.datetime(2026, 12, 24, 18, 30, 15), datetime.datetime(1999, 12, 31, 23, 59, 59)):
                with self.subTest(moment=moment):
                    m.Date = moment
                    self.assertEqual(m.Date, moment)
            m.Subject = None  # None reaches the library as an empty value
            self.assertEqual(m.Subject, "")
            m.Timeout = 2.0   # a float where a long is wanted is converted by the library
            self.assertEqual(m.Timeout, 2)

    def test_dates_before_1900_count_the_time_of_day_forward(self):
        from quillpost import _com
        for value, moment in [(-1.25, datetime.datetime(1899, 12, 29, 6)), (0.5, datetime.datetime(1899, 12, 30, 12)),
                              (-700.75, datetime.datetime(1898, 1, 29, 18))]:
            with self.subTest(value):
                self.assertEqual(_com.date_from_value(value), moment)
                self.assertAlmostEqual(_com.date_value(moment), value)

    def test_bytes_go_in_and_come_out_as_byte_arrays(self):
        with quillpost.Mail() as m:
            m.FromAddr = "ann@example.test"
            m.AddRecipient("", "bob@example.test", 0)
            payload = bytes(range(256)) * 4
            self.assertEqual(m.AddAttachment1("all-bytes.bin", payload), 0)
            chunk = m.GetEmailChunk()
            self.assertIsInstance(chunk, bytes)
            self.assertTrue(chunk.startswith(b"Message-ID: <"), chunk[:40])
            parsed = email.message_from_bytes(chunk, policy=email.policy.default)
            parts = [part for part in parsed.iter_attachments()]
            self.assertEqual([part.get_filename() for part in parts], ["all-bytes.bin"])
            self.assertEqual(parts[0].get_content(), payload)

    def test_a_certificate_goes_where_one_is_expected(self):
        with quillpost.Mail() as m, quillpost.Certificate() as certificate:
            recipients = m.RecipientsCerts
            self.assertIsInstance(recipients, quillpost.CertificateCollection)
            self.assertEqual(recipients.Count, 0)
            recipients.Add(certificate)
            self.assertEqual(recipients.Count, 1)
            self.assertEqual(recipients.Item(0), certificate)
            self.assertIsInstance(m.SignerCert, quillpost.Certificate)

    def test_refused_calls_raise_with_the_description_and_code(self):
        with quillpost.Mail() as m:
            with self.assertRaises(quillpost.Error) as raised:
                m.ServerPort = "not a number"
            self.assertEqual(raised.exception.code, 0x80020005)  # DISP_E_TYPEMISMATCH
            with self.assertRaises(AttributeError):
                m.NoSuchMember
            with self.assertRaises(TypeError):
                m.AddRecipient("only a name")
            # A message that cannot be encrypted (for an Ed25519 key) raises the library's own text.
            with quillpost.Certificate() as certificate:
                self.assertTrue(certificate.LoadCertFromFile(os.path.join(PKI, "ed25519.crt")))
                m.FromAddr = "ann@example.test"
                m.AddRecipient("", "bob@example.test", 0)
                m.RecipientsCerts.Add(certificate)
                with self.assertRaises(quillpost.Error) as raised:
                    m.GetEmailContent()
                self.assertEqual(raised.exception.code, 0x80020009)  # DISP_E_EXCEPTION
                self.assertIn("[EncryptContent]", raised.exception.description)
            self.assertEqual(m.GetLastError(), -1, "GetLastError stays as it is")

    def test_docstrings_are_the_member_help_texts(self):
        self.assertIn("0 To, 1 Cc, 2 Bcc", quillpost.Mail.AddRecipient.__doc__)
        self.assertIn("the Subject header", quillpost.Mail.Subject.__doc__)
        self.assertTrue(quillpost.FastSender.Send.__doc__.startswith("Send(pSmtp, nKey, tParam)"))

    def test_with_releases_every_object(self):
        code = ("import ctypes, os, quillpost\n"
                "with quillpost.Mail() as m:\n"
                "    signer = m.SignerCert\n"
                "    signer.release()\n"
                "    print(ctypes.CDLL(os.environ['QUILLPOST_LIBRARY']).DllCanUnloadNow())\n"
                "print(ctypes.CDLL(os.environ['QUILLPOST_LIBRARY']).DllCanUnloadNow())\n")
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        self.assertEqual(done.stdout.split(), ["1", "0"])  # S_FALSE while the Mail lives, then S_OK

    def test_module_version(self):
        done = subprocess.run([sys.executable, "-m", "quillpost", "--version"], capture_output=True, text=True,
                              check=True)
        self.assertTrue(done.stdout.startswith("quillpost %s " % quillpost.__version__), done.stdout)


class Sending(unittest.TestCase):
    def setUp(self):
        self.peer = SmtpPeer()
        self.addCleanup(self.peer.stop)

    def test_a_message_with_an_attachment(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "Bericht März.txt")
        with open(path, "wb") as f:
            f.write("Zeile eins\r\nZeile zwei ✓\r\n".encode())
        with letter(self.peer) as m:
            self.assertEqual(m.AddAttachment(path), 0)
            self.assertEqual(m.SendMail(), 0, m.GetLastErrDescription())
        [received] = self.peer.messages()
        parsed = email.message_from_bytes(received, policy=email.policy.default)
        self.assertEqual(parsed["Subject"], "Grüße aus Python")
        body = parsed.get_body(("plain",)).get_content().replace("\r\n", "\n")
        self.assertEqual(body.rstrip("\n"), "Hallo Bob,\nüber Python.")
        [attachment] = list(parsed.iter_attachments())
        self.assertEqual(attachment.get_filename(), "Bericht März.txt")
        self.assertEqual(attachment.get_payload(decode=True), "Zeile eins\r\nZeile zwei ✓\r\n".encode())

    def test_an_asynchronous_send_reports_its_events_in_order(self):
        recorder = Recorder()
        with letter(self.peer) as m:
            m.connect(recorder)
            m.Asynchronous = 1
            content = m.GetEmailContent()
            m.SendMail()
            self.assertTrue(recorder.done.wait(WAIT), recorder.lines)
            m.disconnect(recorder)
            self.assertEqual(recorder.lines[0], "OnConnected")
            self.assertEqual(recorder.lines[-1], "OnClosed")
            progress = recorder.lines[1:-1]
            self.assertEqual(progress[0], ("OnSending", 0, len(content)))
            self.assertEqual(progress[-1], ("OnSending", len(content), len(content)))
            self.assertTrue(all(line[0] == "OnSending" for line in progress), recorder.lines)
            self.assertNotIn(threading.get_ident(), recorder.threads, "events come on the send's worker thread")
        self.assertEqual(len(self.peer.messages()), 1)

    def test_an_asynchronous_failure_reports_one_error_then_closed(self):
        recorder = Recorder()
        with quillpost.Mail() as m:
            m.ServerAddr = "127.0.0.1 1"  # nothing listens there
            m.FromAddr = "ann@example.test"
            m.AddRecipient("", "bob@example.test", 0)
            m.connect(recorder)
            m.Asynchronous = 1
            m.SendMail()
            self.assertTrue(recorder.done.wait(WAIT), recorder.lines)
        [error, closed] = recorder.lines
        self.assertEqual((error[0], error[1], closed), ("OnError", 0, "OnClosed"))
        self.assertTrue(error[2], "the error has a description")

    def test_a_fast_sender_delivers_100_jobs_with_their_events(self):
        sent, lock, all_done = {}, threading.Lock(), threading.Event()

        class Handler:
            def OnSent(self, result, description, key, parameter, sender, recipients):
                with lock:
                    sent[key] = (result, parameter, sender, recipients)
                    if len(sent) == 100:
                        all_done.set()

        with quillpost.FastSender() as sender, letter(self.peer) as m:
            sender.MaxThreads = 5
            sender.connect(Handler())
            for key in range(100):
                m.Subject = "job %d" % key
                self.assertEqual(sender.Send(m, key, "p%d" % key), 0)
            self.assertTrue(all_done.wait(WAIT * 2), "%d of 100 jobs reported" % len(sent))
            sender.disconnect()
        self.assertEqual(sorted(sent), list(range(100)))
        for key, (result, parameter, sender_address, recipients) in sent.items():
            self.assertEqual((result, parameter, sender_address), (0, "p%d" % key, "ann@example.test"))
            self.assertIn("bob@example.test", recipients)
        subjects = sorted(email.message_from_bytes(data)["Subject"] for data in self.peer.messages())
        self.assertEqual(subjects, sorted("job %d" % key for key in range(100)))

    def test_a_signed_message_verifies_with_openssl_cms(self):
        pki = PKI
        with letter(self.peer) as m:
            self.assertTrue(m.SignerCert.LoadPFXFromFile(os.path.join(pki, "signer-pw.pfx"), "s3cret", 0x1000))
            self.assertEqual(m.SendMail(), 0, m.GetLastErrDescription())
        [received] = self.peer.messages()
        message = os.path.join(pki, "received.eml")
        with open(message, "wb") as f:
            f.write(received)
        verified = subprocess.run(["openssl", "cms", "-verify", "-in", message, "-CAfile",
                                   os.path.join(pki, "ca.crt")], capture_output=True)
        self.assertEqual(verified.returncode, 0, verified.stderr.decode())
        signed = email.message_from_bytes(verified.stdout, policy=email.policy.default)
        self.assertIn("über Python", signed.get_body(("plain",)).get_content())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
