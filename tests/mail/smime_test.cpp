// S/MIME messages of a Mail object: signed, encrypted, and both, as saved, as picked up and as an
// SMTP server received them, checked by openssl cms (verify; decrypt with -recip).
#include "compose/base64.h"
#include "security/certificate_object.h"
#include "tests/mail/mail_fixture.h"
#include "tests/peers/smime_pki.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quillpost::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One set of certificates and keys serves all tests here; they refer to its files by name through
// Path.
const SmimePki& Pki() { return SmimePki::Shared(); }

// The letter is chosen to be awkward: non-ASCII letters in subject and body, a line that starts
// with a dot, and a last line without a line end. Each of these could break a signature if the
// text were changed after signing.
ComPtr<TestMail> Letter() {
    auto mail = NewMail();
    Write(mail, &IMail::put_Charset, "utf-8");
    Write(mail, &IMail::put_From, "Ann <ann@x.test>");
    AddTo(mail, "Bob", "bob@y.test");
    Write(mail, &IMail::put_Subject, "Grüße, sicher");
    Write(mail, &IMail::put_BodyText, "Line one\r\n.line two starts with a dot\r\nGrüße");
    return mail;
}

// Returns void because the ASSERT macros leave the function with a bare return. A failed load
// marks the test as failed but does not stop the caller.
void LoadSigner(const ComPtr<TestMail>& mail, const std::string& file = "signer-pw.pfx",
                const std::string& password = "s3cret") {
    ComPtr<ICertificate> signer;
    // The getter hands out the mail's own signer object, so loading a key into it is all it takes
    // to make the next build signed; nothing is put back.
    ASSERT_EQ(mail->get_SignerCert(signer.Out()), S_OK);
    VARIANT_BOOL ok = 0;
    signer->LoadPFXFromFile(MakeBstr(Pki().Path(file)).get(), MakeBstr(password).get(), 0x1000, &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
}

// The description of the automation error the last call raised.
std::string RaisedDescription() {
    // GetErrorInfo takes the thread's error object and clears it, so this must come straight after
    // the failing call and gives the description only once.
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Out()) != S_OK || !info) return "(no error info)";
    Bstr description;
    info->GetDescription(description.Out());
    return Utf8(description.get());
}

// The certificate is loaded first and then added to the mail's own collection. A mail with at
// least one entry there is encrypted on its next build.
void AddRecipientCert(const ComPtr<TestMail>& mail, const std::string& file) {
    ComPtr<ICertificateCollection> recipients;
    ASSERT_EQ(mail->get_RecipientsCerts(recipients.Out()), S_OK);
    ComPtr<ICertificate> certificate = NewCertificate();
    VARIANT_BOOL ok = 0;
    certificate->LoadCertFromFile(MakeBstr(Pki().Path(file)).get(), &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
    recipients->Add(certificate.get());
}

// The text follows the settings at the time of the call, so the tests read it again after each
// change to compare before and after.
std::string Content(const ComPtr<TestMail>& mail) { return Read(mail, &IMail::GetEmailContent); }

// openssl cms -decrypt for one reader (with the legacy provider only when asked); the plain text,
// or "" when it fails.
std::string Decrypt(const std::string& message, const std::string& reader, bool legacyProvider = true) {
    // The reader's certificate selects the matching recipient entry and the key opens it. Once a
    // provider is named, openssl no longer loads the default one by itself, so both are listed.
    // The -binary switch keeps line ends from being translated.
    TempDir dir;
    WriteFile(dir.path() / "m.eml", message);
    const CommandResult result =
        Shell(std::string("openssl cms -decrypt ") + (legacyProvider ? "-provider legacy -provider default " : "") +
              "-binary -in " + (dir.path() / "m.eml").string() + " -recip " + Pki().Path(reader + ".crt") + " -inkey " +
              Pki().Path(reader + ".key"));
    // Output counts only when openssl reports success. Tests can therefore expect "" for a reader
    // who has no access.
    return result.status == 0 ? result.output : std::string();
}

// Trust rests on the test CA alone, and "-purpose any" leaves the certificate's purpose out of the
// check. The content is thrown away because only the exit status matters.
bool Verifies(const std::string& message) {
    TempDir dir;
    WriteFile(dir.path() / "m.eml", message);
    return Shell("openssl cms -verify -in " + (dir.path() / "m.eml").string() + " -CAfile " + Pki().Path("ca.crt") +
                 " -purpose any -out /dev/null")
               .status == 0;
}

TEST(Smime, SignedMessageVerifiesOverTheUnsignedBodyPart) {
    auto mail = Letter();
    const std::string unsigned_ = Content(mail);
    // The message headers are cut off here, because signing moves the part from its Content-Type
    // line onward into the new multipart and leaves the others outside.
    const std::string unsignedBody = unsigned_.substr(unsigned_.find("Content-Type: text/plain"));
    LoadSigner(mail);
    const std::string message = Content(mail);
    const size_t headerEnd = message.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    // The header must end with exactly these fields in this order. The boundary is not known
    // beforehand, so it is cut out of the message itself: 10 is the length of boundary=" and the
    // closing quote gives the end.
    EXPECT_THAT(message.substr(0, headerEnd), EndsWith("Content-Type: multipart/signed;\r\n\tprotocol=\"application/x-pkcs7-signature\";"
                                                       "\r\n\tmicalg=sha-256;\r\n\tboundary=\"" +
                                                       message.substr(message.find("boundary=\"") + 10,
                                                                      message.find('"', message.find("boundary=\"") + 10) -
                                                                          message.find("boundary=\"") - 10) +
                                                       "\""));
    // Reads the boundary from the first delimiter line instead of the header: 4 bytes for the
    // blank line plus 2 for the leading dashes make 6. This relies on the delimiter following the
    // header directly, with no preamble.
    const std::string boundary = message.substr(headerEnd + 6, message.find("\r\n", headerEnd + 4) - headerEnd - 6);
    EXPECT_THAT(boundary, StartsWith("----=NextMime00S_001_"));
    // The bytes between the first delimiter and the CR LF before the second are the unsigned body part.
    const size_t partStart = headerEnd + 4 + 2 + boundary.size() + 2;
    // The CR LF in front of a delimiter belongs to the delimiter, not to the part. Counting it as
    // content would make the comparison fail by two bytes.
    const size_t partEnd = message.find("\r\n--" + boundary + "\r\n", partStart);
    EXPECT_EQ(message.substr(partStart, partEnd - partStart), unsignedBody);
    EXPECT_THAT(message, EndsWith("\r\n--" + boundary + "--\r\n"));
    EXPECT_TRUE(Verifies(message));
    std::string tampered = message;
    // Flips one bit inside the signed part, which keeps the length and the delimiters as they
    // were, so only the changed content can make the check fail.
    tampered[partStart + 40] ^= 1;
    EXPECT_FALSE(Verifies(tampered));
}

// gpgsm, a second verifier that reads no MIME: the first part's exact bytes and the decoded p7s.
TEST(Smime, GpgsmVerifiesTheSignature) {
    auto mail = Letter();
    LoadSigner(mail);
    const std::string message = Content(mail);
    const std::string boundary = message.substr(message.find("boundary=\"") + 10,
                                                message.find('"', message.find("boundary=\"") + 10) - message.find("boundary=\"") - 10);
    // The line break before the dashes is part of the delimiter, so the first part ends exactly
    // where the next match begins. The first match uses the second CR LF of the blank line after
    // the header, and the 2 added below skips the line end behind the boundary.
    const std::string delimiter = "\r\n--" + boundary;
    const size_t first = message.find(delimiter) + delimiter.size() + 2;
    const size_t second = message.find(delimiter, first);
    // The signature part has headers of its own; its base64 text starts after their blank line and
    // runs to the closing delimiter.
    const size_t signatureStart = message.find("\r\n\r\n", second) + 4;
    const std::string signature = DecodeBase64(message.substr(signatureStart, message.find(delimiter, signatureStart) - signatureStart));
    TempDir dir;
    WriteFile(dir.path() / "content", message.substr(first, second - first));
    // Replaces the last byte, so the tampered copy has the same length as the signed content.
    WriteFile(dir.path() / "tampered", message.substr(first, second - first - 1) + "!");
    WriteFile(dir.path() / "s.p7s", signature);
    const std::string verify = SourcePath("tests/peers/gpgsm_verify.sh").string() + " " + Pki().Path("ca.crt") + " " +
                               (dir.path() / "s.p7s").string() + " ";
    const CommandResult good = Shell(verify + (dir.path() / "content").string());
    EXPECT_EQ(good.status, 0) << good.output;
    // Asks for more than a matching signature: the signer must also be trusted through the CA
    // handed to the script.
    EXPECT_THAT(good.output, HasSubstr("TRUST_FULLY"));
    const CommandResult bad = Shell(verify + (dir.path() / "tampered").string());
    EXPECT_NE(bad.status, 0);
    // A non-zero status could have other causes, such as a file that cannot be read; BADSIG shows
    // that the signature itself was found not to match.
    EXPECT_THAT(bad.output, HasSubstr("BADSIG"));
}

// A relay that strips blanks at line ends and an mbox writer that quotes "From " lines change
// nothing the signature covers; an unsigned part keeps the encoder's bytes.
TEST(Smime, SignedQuotedPrintableSurvivesRelaysAndMboxWriters) {
    auto mail = Letter();
    // Holds each thing that gets altered on the way: blanks before a line end, a line starting
    // with "From ", and a tab at the very end.
    Write(mail, &IMail::put_BodyText, "Trailing blanks  \r\nFrom the start of a line\r\nlast line\t");
    const std::string plain = Content(mail);
    EXPECT_THAT(plain, HasSubstr("\r\nFrom the start"));
    EXPECT_THAT(plain, HasSubstr("blanks  \r\n"));
    LoadSigner(mail);
    const std::string message = Content(mail);
    // Only the last blank of a line is encoded, since the one before it no longer stands at the
    // line end. The F of "From " becomes =46 and the final tab =09.
    EXPECT_THAT(message, HasSubstr("blanks =20\r\n=46rom the start of a line\r\nlast line=09\r\n"));
    // The untouched message must verify first, so that a failure further down can only come from
    // the changes made by the loop.
    ASSERT_TRUE(Verifies(message));
    std::string relayed;
    // Plays relay and mbox writer line by line. If no CR LF is left, the rest is the last line, it
    // gets no line end, and adding 2 to the size ends the loop.
    for (size_t at = 0; at < message.size();) {
        size_t end = message.find("\r\n", at);
        end = end == std::string::npos ? message.size() : end;
        std::string line = message.substr(at, end - at);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        // Calling rfind with position 0 tests the prefix only. The "From: " header is not touched,
        // because a colon follows the word instead of a blank.
        if (line.rfind("From ", 0) == 0) line.insert(0, ">");
        relayed += line + (end < message.size() ? "\r\n" : "");
        at = end + 2;
    }
    EXPECT_TRUE(Verifies(relayed));
}

TEST(Smime, SignedMultipartMessageAsTheServerReceivedIt) {
    SmtpServer server;
    auto mail = Letter();
    Write(mail, &IMail::put_ServerAddr, server.entry());
    TempDir dir;
    // An attachment turns the body into multipart/mixed, so here the signature has to cover a
    // nested multipart and not a single text part.
    WriteFile(dir.path() / "data.bin", std::string(3000, '\x07'));
    int32_t added = -1;
    mail->AddAttachment(MakeBstr((dir.path() / "data.bin").string()).get(), &added);
    ASSERT_EQ(added, 0);
    LoadSigner(mail);
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_THAT(received[0].data, HasSubstr("multipart/mixed"));
    // Verifies the server's copy, not the object's own text, so a change made to the signed bytes
    // during sending would show up here.
    EXPECT_TRUE(Verifies(received[0].data));
}

// Encryption wraps the complete message, headers included, while a copy of the usual headers stays
// outside for mail servers and programs to read. Each reader must be able to open it with just
// their own key.
TEST(Smime, EncryptedForTwoReadersWithTheHeaderInClear) {
    auto mail = Letter();
    const std::string plain = Content(mail);
    AddRecipientCert(mail, "recip.crt");
    AddRecipientCert(mail, "recip2.crt");
    Write(mail, &IMail::put_EncryptionAlgorithm, 3);
    const std::string message = Content(mail);
    const std::string header = message.substr(0, message.find("\r\n\r\n"));
    for (const char* clear : {"From: ", "To: ", "Subject: ", "Date: ", "Message-ID: ", "MIME-Version: 1.0"})
        EXPECT_THAT(header, HasSubstr(clear));
    EXPECT_THAT(header, EndsWith("Content-Disposition: attachment;\r\n\tfilename=\"smime.p7m\""));
    EXPECT_THAT(message, Not(HasSubstr("Line one")));
    for (const char* reader : {"recip", "recip2"}) {
        const std::string decrypted = Decrypt(message, reader);
        // The whole message as it would have gone out unencrypted, Date and Message-ID aside.
        EXPECT_THAT(decrypted, HasSubstr("Subject: =?utf-8?"));
        // Compares from Content-Type to the end, so the part inside must equal the unencrypted
        // body byte for byte.
        EXPECT_EQ(decrypted.substr(decrypted.find("Content-Type:")), plain.substr(plain.find("Content-Type:")));
    }
    // The signer has a valid key pair but is not among the recipients, so decryption must fail.
    EXPECT_EQ(Decrypt(message, "signer"), "");
}

TEST(Smime, SignedThenEncrypted) {
    auto mail = Letter();
    LoadSigner(mail);
    AddRecipientCert(mail, "recip.crt");
    // Signing comes first and encryption goes around it, so what the reader decrypts is itself a
    // full signed message that can be verified as it stands.
    const std::string decrypted = Decrypt(Content(mail), "recip");
    EXPECT_THAT(decrypted, HasSubstr("Content-Type: multipart/signed;"));
    EXPECT_TRUE(Verifies(decrypted));
}

// A new object encrypts with AES-256-CBC, which openssl opens without the legacy provider and gpgsm
// opens too; 4 and 6 are AES-128-CBC and AES-256-GCM (labelled authEnveloped-data).
TEST(Smime, AesEnvelopesOpenWithoutTheLegacyProviderAndInGpgsm) {
    auto mail = Letter();
    EXPECT_EQ(Read(mail, &IMail::get_EncryptionAlgorithm), 5);
    AddRecipientCert(mail, "recip.crt");
    const std::string message = Content(mail);
    EXPECT_THAT(message, HasSubstr("Content-Type: application/pkcs7-mime;\r\n\tsmime-type=enveloped-data;\r\n"));
    // Passing false leaves the legacy provider out, so a cipher that needs it would give an empty
    // string here.
    EXPECT_THAT(Decrypt(message, "recip", false), HasSubstr("Subject: =?utf-8?"));
    TempDir dir;
    // The script is given bare DER, so the MIME header is cut off at the blank line and the base64
    // body decoded.
    WriteFile(dir.path() / "m.der", DecodeBase64(message.substr(message.find("\r\n\r\n") + 4)));
    const CommandResult gpgsm = Shell(SourcePath("tests/peers/gpgsm_decrypt.sh").string() + " " + Pki().Path("ca.crt") +
                                      " " + Pki().Path("recip.crt") + " " + Pki().Path("recip.key") + " " +
                                      (dir.path() / "m.der").string());
    EXPECT_EQ(gpgsm.status, 0) << gpgsm.output;
    EXPECT_THAT(gpgsm.output, HasSubstr("Subject: =?utf-8?"));
    EXPECT_THAT(gpgsm.output, HasSubstr("Line one"));
    // The same object is built again for each value. Only 6 changes the smime-type label, and a
    // mail program relies on that label to know which structure follows.
    for (const int32_t algorithm : {4, 6}) {
        Write(mail, &IMail::put_EncryptionAlgorithm, algorithm);
        const std::string other = Content(mail);
        EXPECT_THAT(other, HasSubstr(algorithm == 6 ? "smime-type=authEnveloped-data;" : "smime-type=enveloped-data;"));
        EXPECT_THAT(Decrypt(other, "recip", false), HasSubstr("Line one")) << algorithm;
    }
    // The loop leaves the value at 6, so reading 5 afterwards shows that Reset restores the
    // default.
    ASSERT_EQ(mail->Reset(), S_OK);
    EXPECT_EQ(Read(mail, &IMail::get_EncryptionAlgorithm), 5);
}

// SHA-1 signatures stay available for peers that need them; they announce micalg=SHA1.
TEST(Smime, Sha1SignaturesWhenTheSignerAsksForThem) {
    auto mail = Letter();
    LoadSigner(mail);
    // Checks the default first, so the SHA1 label further down is known to come from the setting
    // and not from the certificate.
    EXPECT_THAT(Content(mail), HasSubstr("\tmicalg=sha-256;\r\n"));
    ComPtr<ICertificate> signer;
    // Fetches the signer the mail already holds. Changing the digest on it affects the next build
    // without loading the key again.
    ASSERT_EQ(mail->get_SignerCert(signer.Out()), S_OK);
    signer->put_DigestAlgorithm(MakeBstr("sha1").get());
    const std::string message = Content(mail);
    EXPECT_THAT(message, HasSubstr("\tmicalg=SHA1;\r\n"));
    EXPECT_TRUE(Verifies(message));
}

// A signer whose usages forbid signing mail ends the build with the reason; nothing is sent.
TEST(Smime, SignerWithoutASigningUsageIsRefused) {
    SmtpServer server;
    auto mail = Letter();
    Write(mail, &IMail::put_ServerAddr, server.entry());
    LoadSigner(mail, "encipher-only.pfx", "");
    int32_t result = -1;
    // A failed build is raised as an automation error, unlike a server's refusal, which returns
    // S_OK with result 1 and a stage code.
    EXPECT_EQ(mail->SendMail(&result), DISP_E_EXCEPTION);
    EXPECT_THAT(RaisedDescription(), HasSubstr("neither digitalSignature nor nonRepudiation"));
    EXPECT_TRUE(server.Transactions().empty());
}

// The text is built while the server answers the commands before it; a build that fails there
// still comes after a refusal among those replies, and stops the text either way.
TEST(Smime, FailedBuildIsReportedAfterTheEnvelopesRefusal) {
    // Crosses two settings of SpecialFlags with an accepted and a refused recipient. The flag must
    // make no difference to the outcome; only the recipient decides which error is reported.
    struct Case {
        int32_t specialFlags;
        bool recipientRefused;
    } cases[] = {{0, false}, {0, true}, {0x00020000, false}, {0x00020000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.specialFlags) + (c.recipientRefused ? " refused" : " accepted"));
        // PIPELINING lets a client send several commands without waiting for each reply, so the
        // build can fail while replies are still on their way.
        std::vector<std::string> args{"--advertise", "PIPELINING"};
        if (c.recipientRefused) args.insert(args.end(), {"--reject-rcpt", "bob@y.test"});
        SmtpServer server(args);
        auto mail = Letter();
        Write(mail, &IMail::put_ServerAddr, server.entry());
        Write(mail, &IMail::put_SpecialFlags, c.specialFlags);
        LoadSigner(mail, "encipher-only.pfx", "");
        int32_t result = -1;
        // When both go wrong, the server's refusal is reported and the build error is not raised:
        // the call returns S_OK with code 4 and the 550 text.
        if (c.recipientRefused) {
            EXPECT_EQ(mail->SendMail(&result), S_OK);
            EXPECT_EQ(result, 1);
            EXPECT_EQ(LastCode(mail), 4);
            EXPECT_THAT(LastText(mail), HasSubstr("550 5.1.1"));
        } else {
            EXPECT_EQ(mail->SendMail(&result), DISP_E_EXCEPTION);
            EXPECT_THAT(RaisedDescription(), HasSubstr("neither digitalSignature nor nonRepudiation"));
        }
        // The connection is given up in all four cases, and no transaction may be recorded, so a
        // half-built text never counts as a message.
        EXPECT_FALSE(mail->Engine().socket.IsOpen());
        EXPECT_TRUE(server.Transactions().empty());
    }
}

// A pickup file's envelope stays readable outside the encrypted content; it is not inside it.
TEST(Smime, PickupEnvelopeStaysOutsideTheEncryption) {
    TempDir dir;
    auto mail = Letter();
    AddTo(mail, "Hidden", "hidden@z.test", 2);
    AddRecipientCert(mail, "recip.crt");
    int32_t result = -1;
    // The caller names only the directory and the object chooses the file name, which is why the
    // file is found by listing the directory.
    ASSERT_EQ(mail->SaveMailEx(MakeBstr(dir.path().string()).get(), &result), S_OK);
    ASSERT_EQ(result, 0) << LastText(mail);
    std::string saved;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) saved = ReadFile(entry.path());
    EXPECT_THAT(saved, StartsWith("x-sender: ann@x.test\r\n"));
    // The type 2 recipient is named here because the program that picks up the file needs the full
    // envelope. It has to stay out of the message readers see.
    EXPECT_THAT(saved, HasSubstr("x-receiver: \"Hidden\" <hidden@z.test>\r\n"));
    // The whole file goes to openssl, envelope lines included; they are read as further header
    // fields before the encrypted content.
    const std::string decrypted = Decrypt(saved, "recip");
    EXPECT_THAT(decrypted, HasSubstr("Subject: "));
    EXPECT_THAT(decrypted, Not(HasSubstr("x-sender")));
    EXPECT_THAT(decrypted, Not(HasSubstr("x-receiver")));
}

// A message that cannot be encrypted is never built readable: the build raises the collection's text.
TEST(Smime, FailedEncryptionRaisesInsteadOfSendingInClear) {
    SmtpServer server;
    auto mail = Letter();
    Write(mail, &IMail::put_ServerAddr, server.entry());
    // Ed25519 keys can sign but cannot be used to encrypt a content key, so this certificate is
    // accepted by the collection and the failure comes when the message is built.
    AddRecipientCert(mail, "ed25519.crt");
    Bstr content;
    EXPECT_EQ(mail->GetEmailContent(content.Out()), DISP_E_EXCEPTION);
    EXPECT_THAT(RaisedDescription(), HasSubstr("NativeErrorCode: -2146893792 [EncryptContent]"));
    int32_t result = -1;
    EXPECT_EQ(mail->SendMail(&result), DISP_E_EXCEPTION);
    // The result is set to 1 even though the call itself returns an error, so a caller who looks
    // only at the result still sees a failure.
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(server.Transactions().empty());
}

}  // namespace
}  // namespace quillpost::test
