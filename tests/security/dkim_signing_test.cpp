// DomainKeys and DKIM signatures of built messages, judged by dkimpy and Mail::DKIM: messages of
// several shapes verify, a changed byte breaks them, the header texts are as the component writes
// them, and settings that cannot sign leave the message unsigned with a log line.
#include "compose/smtp_message.h"
#include "tests/peers/dkim_peers.h"
#include "tests/peers/pfx_builder.h"
#include "tests/platform/scoped_env.h"
#include "tests/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Each test fills a CSmtpMessage, names a settings file in its X-DK-File header and runs
// BuildMessage, which is where signing happens. The text that comes back goes to Verify, while the
// log file and DK_PublicKey show what the signing step did. The Signing fixture owns the temporary
// folder, the settings path and the log path; SignedBuild ties them together by writing the
// settings before it builds. Tests that need another order or a missing file call BuildMessage
// themselves. The selector and domain below go into the settings and to the verifiers alike, so
// the two must agree.
constexpr const char* kSelector = "sel1";
constexpr const char* kDomain = "example.test";

// The message carries no signing directive yet; each test adds its own.
// AChangedByteBreaksBothSignatures searches the built text for "Hello Bob." and "Subject: Signed",
// so changing the subject or body here breaks that test.
CSmtpMessage Composer() {
    CSmtpMessage message;
    message.Charset = "utf-8";
    message.CodePage = 65001;
    message.From = "Alice";
    message.FromAddr = "alice@example.test";
    message.AddRecipient("bob@example.org", "Bob", 0);
    message.Subject = "Signed greetings";
    message.BodyText = "Hello Bob.\r\nA second line.";
    return message;
}

// A settings file naming the test key's PFX, plus extra lines.
std::string PfxSettings(const std::string& extra = "DKIMSupport: yes\r\n") {
    // The extra text replaces the default DKIMSupport line and does not add to it: a caller
    // passing other lines must include DKIMSupport itself to get a DKIM signature beside the
    // DomainKeys one.
    const SigningKeys& keys = SigningKeys::Get();
    return std::string("dk_s: ") + kSelector + "\r\ndk_d: " + kDomain + "\r\nPFXPath: " + keys.Path("signer.pfx") +
           "\r\nPFXPassword: " + SigningKeys::kPassword + "\r\n" + extra;
}

// GoogleTest creates a new fixture object for each test, so no settings file or log carries over
// from one test to the next. Within a test they are shared: a second SignedBuild overwrites the
// settings file of the first.
class Signing : public ::testing::Test {
protected:
    std::string SignedBuild(CSmtpMessage& message, const std::string& settings = PfxSettings()) {
        WritePrivateFile(settingsFile_, settings);
        message.LogPath = log_.string();
        message.SetHeader("X-DK-File", settingsFile_.string());
        std::string out;
        // A true result does not mean that the message was signed, because a build whose signing
        // fails also returns true. Callers have to look at the text, the log or DK_PublicKey. The
        // message is taken by reference so that they can read DK_PublicKey after the call.
        EXPECT_TRUE(message.BuildMessage(out, false, false));
        return out;
    }
    // A log that was never created reads as empty, so comparing with "" covers both a missing file
    // and an empty one.
    std::string Log() const { return std::filesystem::exists(log_) ? ReadFile(log_) : std::string(); }

    // This must stay the first member: the two paths below are initialized from it, and members
    // are initialized in order of declaration.
    TempDir dir_;
    std::filesystem::path settingsFile_ = dir_.path() / "dk.conf";
    std::filesystem::path log_ = dir_.path() / "composer.log";
};

TEST_F(Signing, MessagesOfEveryShapeVerifyWithBothVerifiers) {
    struct Case {
        const char* name;
        std::function<void(CSmtpMessage&)> shape;
    };
    // The bodies aim at the end-of-body rule of DKIM's simple canonicalization, which drops empty
    // lines at the end and supplies a missing final line break. Under it "text\r\n\r\n\r\n\r\n"
    // counts as "text\r\n", and a body of line breaks alone counts as a single "\r\n". A signer
    // that hashed the raw bytes would fail on these rows.
    const Case cases[] = {
        {"plain text", [](CSmtpMessage&) {}},
        // The composer writes its own Content-Type below the caller's: both are signed, and DKIM
        // verifiers take the bottom one for the first listing.
        {"caller content-type beside the composer's", [](CSmtpMessage& m) { m.SetHeader("content-type", "text/x-mine"); }},
        {"a second from and subject in other letter case",
         [](CSmtpMessage& m) {
             // DKIM matches header names without regard to case and takes repeated ones from the
             // bottom up. The signature lists from and subject twice, so both copies of each are
             // covered here.
             m.SetHeader("FROM", "<other@example.test>");
             m.SetHeader("SUBJECT", "shouting");
         }},
        {"folded caller header", [](CSmtpMessage& m) { m.SetHeader("Message-id", "<a@b>\r\n\t(comment)"); }},
        {"body of line breaks only", [](CSmtpMessage& m) { m.BodyText = "\r\n\r\n\r\n"; }},
        {"empty body", [](CSmtpMessage& m) { m.BodyText.clear(); }},
        {"body ending in empty lines", [](CSmtpMessage& m) { m.BodyText = "text\r\n\r\n\r\n\r\n"; }},
        {"8-bit body without a final line break",
         [](CSmtpMessage& m) {
             m.TransferEncoding = 2;
             m.NoWrapBody = true;
             // The literal is split because a hex escape takes in every hex digit that follows it:
             // written as one piece, "\x9fe" would be a single escape too large for a char.
             m.BodyText = "Gr\xc3\xbc\xc3\x9f" "e";
         }},
        {"base64 HTML body", [](CSmtpMessage& m) {
             m.BodyFormat = 1;
             m.TransferEncoding = 4;
             m.BodyText = "<p>Hello</p>";
         }},
        {"Outlook style", [](CSmtpMessage& m) { m.SpecialFlags = 0x80; }},
        {"HTML with a plain alternative", [](CSmtpMessage& m) {
             m.BodyFormat = 1;
             m.BodyText = "<p>Hello <b>Bob</b></p>";
             m.AltBody = "Hello Bob";
         }},
        {"HTML, inline image and attachments", [](CSmtpMessage& m) {
             m.BodyFormat = 1;
             m.BodyText = "<p><img src=\"cid:logo\"></p>";
             m.AltBody = "see the logo";
             // The length is passed because the data holds NUL bytes, at which a plain C string
             // would end. It counts 1 byte for \x89, 3 for PNG, 4 for the line-break and control
             // bytes and 2 for the NULs, 10 in all.
             m.AddInlineFromData("logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
             m.AddEncodedPart("report.txt", ".starts with a dot\r\n\r\n\r\n", "", "text/plain");
             m.AddEncodedPart("data.bin", std::string(3000, '\xff'), "", "application/octet-stream");
         }},
    };
    for (const Case& c : cases) {
        // A fresh message for each row keeps one shape's headers and parts out of the next. The
        // shape is applied before SignedBuild, so its changes are part of what gets signed.
        CSmtpMessage message = Composer();
        c.shape(message);
        const std::string signedText = SignedBuild(message);
        // This stops the test at an unsigned message, where the verdicts would say nothing useful,
        // and prints the log, which holds the reason.
        ASSERT_THAT(signedText, StartsWith("DKIM-Signature: ")) << c.name << "\n" << Log();
        const Verdicts verdicts = Verify(signedText, kSelector, kDomain);
        EXPECT_TRUE(verdicts.dkimpy) << c.name << "\n" << signedText;
        EXPECT_THAT(verdicts.dkim, StartsWith("pass")) << c.name << "\n" << signedText;
        EXPECT_THAT(verdicts.domainKey, StartsWith("pass")) << c.name << "\n" << signedText;
    }
    // The log path is the same for all rows, so one check after the loop covers every build.
    EXPECT_EQ(Log(), "");
}

TEST_F(Signing, AChangedByteBreaksBothSignatures) {
    CSmtpMessage message = Composer();
    const std::string signedText = SignedBuild(message);
    const size_t body = signedText.find("Hello Bob.");
    const size_t subject = signedText.find("Subject: Signed");
    // Both positions must be real before they are used: npos would index far outside the string,
    // and npos + 9 would wrap round to a small, wrong offset.
    ASSERT_NE(body, std::string::npos);
    ASSERT_NE(subject, std::string::npos);
    // "Subject: " is 9 characters long, so subject + 9 is the S of "Signed". Flipping bit 0x20
    // changes only the letter's case, S to s and H to h, which keeps the length and the line
    // structure. Each pass starts from a new copy, so the body hash and the header signature are
    // tested separately.
    for (const size_t at : {body, subject + 9}) {
        std::string changed = signedText;
        changed[at] ^= 0x20;
        const Verdicts verdicts = Verify(changed, kSelector, kDomain);
        EXPECT_FALSE(verdicts.dkimpy) << changed;
        EXPECT_THAT(verdicts.dkim, StartsWith("fail")) << changed;
        EXPECT_THAT(verdicts.domainKey, StartsWith("fail")) << changed;
    }
    // Another key under the published name: the signatures are the key's, not merely well-formed.
    const std::string otherKey = RunCommand("openssl genrsa 2048 2>/dev/null | openssl rsa -pubout 2>/dev/null"
                                            " | grep -v -- ----- | tr -d '\\n'");
    // The last argument is the key record that the verifiers use for this selector and domain. Its
    // p= value is bare base64, which is why the command above strips the PEM marker lines and the
    // line breaks.
    const Verdicts wrongKey = Verify(signedText, kSelector, kDomain, "v=DKIM1; k=rsa; p=" + otherKey);
    EXPECT_FALSE(wrongKey.dkimpy);
    EXPECT_THAT(wrongKey.dkim, StartsWith("fail"));
    EXPECT_THAT(wrongKey.domainKey, StartsWith("fail"));
}

TEST_F(Signing, HeaderTextsAndTheirPlace) {
    CSmtpMessage message = Composer();
    // "Yes, please" has to switch DKIM on just as "yes" does, so the value must not be compared as
    // a whole or with regard to case.
    const std::string both = SignedBuild(message, PfxSettings("DKIMSupport: Yes, please\r\n"));
    const std::string list = "h=message-id:from:to:subject:date:mime-version:content-type;";
    // In DKIM, listing a name more often than the header occurs signs the absence of a further
    // one. With one From and one Subject in this message, the second from and subject make the
    // signature fail if another is added later. The DomainKeys list names each header once.
    const std::string dkimList =
        "h=message-id:from:to:subject:date:mime-version:content-type:content-transfer-encoding:from:subject;";
    const std::string b64 = "[A-Za-z0-9+/]+=*";
    // The + 2 keeps the line break that ends the last signature line. MatchesRegex has to match
    // the whole piece, so nothing else may stand before Message-ID. If the marker were missing,
    // npos + 2 would wrap to 1 and the one-character piece would fail to match. A SHA-256 hash has
    // 32 bytes, which base64 writes as 43 characters and one "=".
    EXPECT_THAT(both.substr(0, both.find("\r\nMessage-ID: ") + 2),
                MatchesRegex("DKIM-Signature: v=1; a=rsa-sha256; c=simple/simple;\r\n"
                             "  s=sel1;d=example\\.test;\r\n"
                             "  " + dkimList + "\r\n"
                             "  bh=[A-Za-z0-9+/]{43}=;\r\n"
                             "  b=" + b64 + "\r\n"
                             "DomainKey-Signature: a=rsa-sha1; q=dns; c=simple;\r\n"
                             "  s=sel1;d=example\\.test;\r\n"
                             "  " + list + "\r\n"
                             "  b=" + b64 + "\r\n"));

    CSmtpMessage dkOnly = Composer();
    const std::string dk = SignedBuild(dkOnly, PfxSettings("DKIMSupport: no\r\n"));
    EXPECT_THAT(dk, StartsWith("DomainKey-Signature: a=rsa-sha1; q=dns; c=simple;\r\n"));
    EXPECT_THAT(dk, Not(HasSubstr("DKIM-Signature")));
    EXPECT_THAT(Verify(dk, kSelector, kDomain).domainKey, StartsWith("pass"));
    EXPECT_EQ(dkOnly.DK_PublicKey, SigningKeys::Get().PublicKey());  // one line, no breaks

    // The queue keeps the directive for the service and signs nothing.
    CSmtpMessage queued = Composer();
    // SignedBuild always passes false as the last argument, so the queue build is set up by hand.
    // The settings file from the build above still exists and could be used for signing, which
    // makes the empty DK_PublicKey below meaningful.
    queued.SetHeader("X-DK-File", settingsFile_.string());
    std::string kept;
    EXPECT_TRUE(queued.BuildMessage(kept, false, true));
    EXPECT_THAT(kept, StartsWith("X-DK-File: " + settingsFile_.string() + "\r\nMessage-ID: "));
    EXPECT_EQ(queued.DK_PublicKey, "");
}

TEST_F(Signing, KeyFromAPfxOrACertificateStore) {
    const SigningKeys& keys = SigningKeys::Get();
    TempDir home;
    // The user's certificate store is looked up under HOME, so this points it into the temporary
    // folder. It has to stay in scope for as long as the builds run.
    const ScopedEnv homeEnv("HOME", home.path().c_str());
    const auto store = home.path() / ".config/quillpost/certstore/MY";
    std::filesystem::create_directories(store);
    // Key and certificate in separate files, an unrelated certificate first in store order.
    std::filesystem::copy_file(keys.Path("cert.pem"), store / "signer.crt");
    std::filesystem::copy_file(keys.Path("key.pem"), store / "signer.key");
    // This certificate's key is thrown away and its subject does not contain "dkim signer". A
    // lookup that took the first file without checking the subject would end up here and fail to
    // sign.
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -subj '/CN=Quillpost Other' -days 2 "
               "-out " + ShellQuote((store / "a-other.crt").string()) + " 2>/dev/null");

    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + ShellQuote((home.path() / "second.key").string()) +
               " -out " + ShellQuote((home.path() / "second.crt").string()) + " -days 2 -subj /CN=second 2>/dev/null");
    // The test key goes first because the verifiers judge by that key; a signature made with the
    // second one would not verify.
    WriteMultiKeyPfx((home.path() / "two.pfx").string(),
                     {{keys.Path("key.pem"), keys.Path("cert.pem")},
                      {(home.path() / "second.key").string(), (home.path() / "second.crt").string()}},
                     SigningKeys::kPassword);
    const std::string head = std::string("dk_s: ") + kSelector + "\r\ndk_d: " + kDomain + "\r\nDKIMSupport: yes\r\n";
    const std::string sources[] = {
        PfxSettings(),
        head + "PFXPath: " + keys.Path("legacy.pfx") + "\r\nPFXPassword: " + SigningKeys::kPassword + "\r\n",
        head + "PFXPath: " + keys.Path("legacy-rc2.pfx") + "\r\nPFXPassword: " + SigningKeys::kPassword + "\r\n",
        // Of two keyed certificates the first in store order signs.
        head + "PFXPath: " + (home.path() / "two.pfx").string() + "\r\nPFXPassword: " + SigningKeys::kPassword + "\r\n",
        head + "CertStore: user\r\nCertStoreName: MY\r\nCertSubjectName: dkim signer\r\n",
    };
    // All the sources lead to the same key, so the same checks fit each of them. The Python step
    // decodes DK_PublicKey with validate=True, which rejects characters outside the base64
    // alphabet, line breaks among them, and compares the bytes with the certificate's DER public
    // key.
    for (const std::string& settings : sources) {
        CSmtpMessage message = Composer();
        const std::string signedText = SignedBuild(message, settings);
        const Verdicts verdicts = Verify(signedText, kSelector, kDomain);
        EXPECT_TRUE(verdicts.dkimpy) << settings << Log();
        EXPECT_THAT(verdicts.dkim, StartsWith("pass")) << settings;
        EXPECT_THAT(verdicts.domainKey, StartsWith("pass")) << settings;
        // An independent reading of the certificate's public key.
        EXPECT_EQ(RunCommand(std::string(kSystemPython) + " -c " + ShellQuote(R"(
import base64, sys
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
cert = x509.load_pem_x509_certificate(open(sys.argv[1], "rb").read())
der = cert.public_key().public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)
print(der == base64.b64decode(sys.argv[2], validate=True)))") + " " + ShellQuote(keys.Path("cert.pem")) + " " +
                             ShellQuote(message.DK_PublicKey)),
                  "True\n");
    }
}

// Keys are kept between builds; a changed file, password or store folder is read again.
TEST_F(Signing, AChangedKeySourceIsReadAgain) {
    const SigningKeys& keys = SigningKeys::Get();
    TempDir files;
    const std::string f = ShellQuote(files.path().string());
    // The subject again contains "Quillpost DKIM Signer", so the unchanged CertSubjectName still
    // finds this certificate once it has replaced the one in the store.
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + f + "/other.key -out " + f +
               "/other.crt -days 2 -subj '/CN=Quillpost DKIM Signer/O=Second' 2>/dev/null && openssl pkcs12 -export"
               " -inkey " + f + "/other.key -in " + f + "/other.crt -passout pass:" + SigningKeys::kPassword +
               " -out " + f + "/other.pfx");
    const std::string otherKey = RunCommand("openssl x509 -in " + f + "/other.crt -pubkey -noout | grep -v -- -----"
                                            " | tr -d '\\n'");
    const std::string pfx = (files.path() / "signer.pfx").string();
    // The PFX is copied so that it can be overwritten later without touching the key files the
    // other tests share.
    std::filesystem::copy_file(keys.Path("signer.pfx"), pfx);
    const std::string head = std::string("dk_s: ") + kSelector + "\r\ndk_d: " + kDomain + "\r\nDKIMSupport: yes\r\n";
    const std::string settings = head + "PFXPath: " + pfx + "\r\nPFXPassword: " + SigningKeys::kPassword + "\r\n";

    CSmtpMessage message = Composer();
    // The second round repeats the same settings and must give the same key and a valid signature,
    // whether or not the key was read again.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(Verify(SignedBuild(message, settings), kSelector, kDomain).dkimpy);
        EXPECT_EQ(message.DK_PublicKey, keys.PublicKey());
    }
    // Path and password stay as they were and only the file's content changes, so a key kept by
    // path and password alone would go on signing with the old one.
    std::filesystem::copy_file(files.path() / "other.pfx", pfx, std::filesystem::copy_options::overwrite_existing);
    const std::string replaced = SignedBuild(message, settings);
    EXPECT_EQ(message.DK_PublicKey, otherKey);
    EXPECT_TRUE(Verify(replaced, kSelector, kDomain, "v=DKIM1; k=rsa; p=" + otherKey).dkimpy);

    // Here the file stays and only the password changes. A key kept without regard to the password
    // would still sign, and the 86 line would be missing.
    SignedBuild(message, head + "PFXPath: " + pfx + "\r\nPFXPassword: wrong\r\n");
    EXPECT_EQ(Log(), "86 Failed to load DK certificate\r\n");

    TempDir home;
    const ScopedEnv homeEnv("HOME", home.path().c_str());
    const auto store = home.path() / ".config/quillpost/certstore/MY";
    std::filesystem::create_directories(store);
    std::filesystem::copy_file(keys.Path("cert.pem"), store / "signer.crt");
    std::filesystem::copy_file(keys.Path("key.pem"), store / "signer.key");
    // Without a CertStore line the user's store is still the one that is read.
    const std::string fromStore = head + "CertStoreName: MY\r\nCertSubjectName: DKIM Signer\r\n";
    SignedBuild(message, fromStore);
    EXPECT_EQ(message.DK_PublicKey, keys.PublicKey());
    // Certificate and key are both replaced before the next build, since a certificate beside the
    // other key would have no matching key to sign with.
    std::filesystem::copy_file(files.path() / "other.crt", store / "signer.crt", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(files.path() / "other.key", store / "signer.key", std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(Verify(SignedBuild(message, fromStore), kSelector, kDomain, "v=DKIM1; k=rsa; p=" + otherKey).dkimpy);
    EXPECT_EQ(message.DK_PublicKey, otherKey);
    // The certificate stays and only its key file goes, so the change has to be noticed in the
    // folder as a whole and not just in the certificate's file.
    std::filesystem::remove(store / "signer.key");
    // This clears the line left by the wrong password, so the comparison below sees the last build
    // alone.
    std::filesystem::remove(log_);
    SignedBuild(message, fromStore);
    EXPECT_EQ(Log(), "-2146885628 Failed to load DK certificate\r\n");
}

// Composers on several threads (a bulk sender's workers) sign with the one kept key at once.
TEST_F(Signing, ComposersOnSeveralThreadsSignAtOnce) {
    // The settings are written once, before any thread starts. SignedBuild would rewrite the file
    // on every build while other threads were reading it, so the workers call BuildMessage
    // directly.
    WritePrivateFile(settingsFile_, PfxSettings());
    // The vector gets its full size up front and never grows, so the references to its strings
    // stay valid. Each worker writes only to its own string, which needs no lock.
    std::vector<std::string> last(4);
    std::vector<std::thread> workers;
    for (std::string& text : last)
        workers.emplace_back([&] {
            CSmtpMessage message = Composer();
            message.SetHeader("X-DK-File", settingsFile_.string());
            for (int i = 0; i < 10; ++i) {
                text.clear();
                // A worker stops at its first bad result and leaves that text in place, so the
                // failure shows up when the main thread verifies it. The rfind call with position
                // 0 tests for a prefix without searching the rest.
                if (!message.BuildMessage(text, false, false) || text.rfind("DKIM-Signature: ", 0) != 0) break;
            }
        });
    // Every worker must have finished before the strings are read below.
    for (std::thread& worker : workers) worker.join();
    for (const std::string& text : last) EXPECT_TRUE(Verify(text, kSelector, kDomain).dkimpy) << text;
}

TEST_F(Signing, SettingsThatCannotSignLeaveTheMessageUnsigned) {
    const SigningKeys& keys = SigningKeys::Get();
    TempDir home;
    const ScopedEnv homeEnv("HOME", home.path().c_str());
    std::filesystem::create_directories(home.path() / ".config/quillpost/certstore/MY");
    std::filesystem::copy_file(keys.Path("cert.pem"), home.path() / ".config/quillpost/certstore/MY/only.crt");
    const std::string names = std::string("dk_s: ") + kSelector + "\r\ndk_d: " + kDomain + "\r\n";
    // The signatures are rsa-sha1: a certificate with an EC key cannot make them.
    const std::string h = ShellQuote(home.path().string());
    // The EC file is exported with an empty password, which is why its row has no PFXPassword
    // line.
    RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + h + "/ec.key -out " +
               h + "/ec.crt -days 2 -subj /CN=ec 2>/dev/null && openssl pkcs12 -export -inkey " + h + "/ec.key -in " +
               h + "/ec.crt -passout pass: -out " + h + "/ec.pfx");
    struct Case {
        const char* settings;  // null: no settings file
        std::string text;
        const char* log;
        // Only the EC row sets this: its key loads and DK_PublicKey is filled in, and the failure
        // comes in the later signing step.
        bool keyLoaded = false;  // DK_PublicKey is the key of the last build whose key loaded
    };
    // The rows fail at successive stages: reading the settings, finding selector and domain,
    // loading the key, signing. In the third row an empty line ends the keys, so the dk_d after it
    // is not seen. The large negative codes are unsigned 32-bit values printed as signed:
    // -2146885630 is 0x80092002, the error ReadPfx gives for data that is not a PFX.
    const Case cases[] = {
        {nullptr, "", "2 Failed to read DK file\r\n"},
        {"", "dk_d: example.test\r\nPFXPath: " + keys.Path("signer.pfx"), "0 Failed to read DK selector or domain\r\n"},
        {"", "dk_s: sel1\r\n\r\ndk_d: example.test\r\n", "0 Failed to read DK selector or domain\r\n"},
        {"", names + "PFXPath: " + keys.Path("signer.pfx") + "\r\nPFXPassword: wrong", "86 Failed to load DK certificate\r\n"},
        {"", names + "PFXPath: " + keys.Path("certs-only.pfx"), "-2146885628 Failed to load DK certificate\r\n"},
        {"", names + "PFXPath: " + keys.Path("missing.pfx"), "2 Failed to load DK certificate\r\n"},
        {"", names + "PFXPath: " + keys.Path("cert.pem"), "-2146885630 Failed to load DK certificate\r\n"},
        // The store holds the certificate but not its key.
        {"", names + "CertStoreName: MY\r\nCertSubjectName: DKIM", "-2146885628 Failed to load DK certificate\r\n"},
        {"", names + "CertStoreName: MY\r\nCertSubjectName: nobody", "-2146885628 Failed to load DK certificate\r\n"},
        {"", names + "CertStoreName: NOSUCH\r\nCertSubjectName: DKIM", "2 Failed to load DK certificate\r\n"},
        {"", names + "CertStoreName: ../MY\r\nCertSubjectName: DKIM", "123 Failed to load DK certificate\r\n"},
        {"", names + "PFXPath: " + (home.path() / "ec.pfx").string(), "-2146893816 Failed to prepare DK signature\r\n", true},
    };
    for (const Case& c : cases) {
        CSmtpMessage message = Composer();
        // The marker shows whether the build touched the field: it must survive every failure that
        // comes before a key is loaded.
        message.DK_PublicKey = "earlier";
        std::filesystem::remove(log_);
        // Without this the row with null settings would find the file of an earlier row. Only null
        // means no file; the content comes from text, even when settings is "".
        std::filesystem::remove(settingsFile_);
        message.LogPath = log_.string();
        if (c.settings) WritePrivateFile(settingsFile_, c.text);
        message.SetHeader("X-DK-File", settingsFile_.string());
        std::string out;
        EXPECT_TRUE(message.BuildMessage(out, false, false)) << c.text;
        EXPECT_THAT(out, StartsWith("Message-ID: ")) << c.text;
        EXPECT_THAT(out, Not(HasSubstr("Signature:"))) << c.text;
        // The directive is removed even when signing fails, so the local path does not go out with
        // the message.
        EXPECT_THAT(out, Not(HasSubstr("X-DK-File"))) << c.text;
        EXPECT_EQ(Log(), c.log) << c.text;
        // Failed signing is not a failed build, so the log line is the only report and the
        // message's own error text stays empty.
        EXPECT_EQ(message.LastErrorText, "") << c.text;
        EXPECT_EQ(message.DK_PublicKey == "earlier", !c.keyLoaded) << c.text;
    }
}

}  // namespace
}  // namespace quillpost::test
