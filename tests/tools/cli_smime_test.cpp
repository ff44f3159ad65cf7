// `quillpost send --sign/--encrypt-to` against the aiosmtpd peer, checked by openssl cms, and
// `quillpost cert show`.
#include "tests/peers/smime_pki.h"
#include "tests/peers/smtp_server.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;

const SmimePki& Pki() { return SmimePki::Shared(); }

// A dry-run send with these options added.
std::vector<std::string> with(const std::vector<std::string>& extra) {
    // The dry run needs no server: a refusal shows in the exit code and on stderr, and an accepted
    // message is printed to stdout.
    std::vector<std::string> arguments = {"send", "--from", "a@x.test", "--to", "b@y.test", "--dry-run"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

TEST(CliSmime, SignedAndEncryptedMessageArrivesAndOpens) {
    SmtpServer server;
    // The password of the PFX comes from the environment, not from an option. The message is
    // encrypted for two certificates, and the first of them has to be able to open it alone.
    const CliResult run = RunCli({"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--from",
                                  "a@x.test", "--to", "b@y.test", "--subject", "sealed", "--body", "for recip only",
                                  "--sign", Pki().Path("signer-pw.pfx"), "--encrypt-to", Pki().Path("recip.crt"),
                                  "--encrypt-to", Pki().Path("recip2.crt")},
                                 {{"QUILLPOST_PFX_PASSWORD", "s3cret"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    TempDir dir;
    WriteFile(dir.path() / "m.eml", received[0].data);
    // The message was signed and then encrypted, so it is undone in reverse: the first command
    // decrypts to stdout and the second verifies what it reads there. OpenSSL 3 keeps old
    // algorithms in the legacy provider, and once a provider is named the default one must be
    // named too. The option -purpose any lifts the check of what the signer's certificate may be
    // used for.
    const CommandResult opened =
        Shell("openssl cms -decrypt -provider legacy -provider default -in " + (dir.path() / "m.eml").string() +
              " -recip " + Pki().Path("recip.crt") + " -inkey " + Pki().Path("recip.key") +
              " | openssl cms -verify -CAfile " + Pki().Path("ca.crt") + " -purpose any");
    EXPECT_EQ(opened.status, 0) << opened.output;
    // The body can appear in the output only if the decryption gave back the signed content.
    EXPECT_THAT(opened.output, HasSubstr("for recip only"));
}

TEST(CliSmime, RefusalsAndCertShow) {
    // The password is the word wrong so that the check two lines below can tell whether it was
    // echoed; the expected error text does not contain that word.
    CliResult run = RunCli(with({"--sign", Pki().Path("signer-pw.pfx")}), {{"QUILLPOST_PFX_PASSWORD", "wrong"}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("The specified network password is not correct."));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("wrong")));
    run = RunCli(with({"--encrypt-to", Pki().Path("missing.crt")}));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("[CERTFile]"));

    run = RunCli({"cert", "show", Pki().Path("signer-pw.pfx")}, {{"QUILLPOST_PFX_PASSWORD", "s3cret"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Subject: CN = signer, emailAddress = signer@example.test\n"));
    EXPECT_THAT(run.out, HasSubstr("Issuer: CN = Quillpost Test CA\n"));
    // The private key is reported because the file is a PFX and was opened with its password.
    EXPECT_THAT(run.out, HasSubstr("Key: rsaEncryption 2048 bits, private key present\n"));
    EXPECT_THAT(run.out, HasSubstr("emailProtection"));
    // A certificate in binary DER form is read by the same command and needs no password.
    run = RunCli({"cert", "show", Pki().Path("recip.der")});
    EXPECT_THAT(run.out, HasSubstr("Subject: CN = recip"));
    // An action of cert that the program does not accept is a usage error.
    run = RunCli({"cert", "list"});
    EXPECT_EQ(run.exitCode, 2);
}

// A PKCS #7 bundle encrypts for each of its certificates; --cipher and --digest choose the
// algorithms, AES-256-CBC and SHA-256 when not given.
TEST(CliSmime, BundlesCiphersAndDigests) {
    // One server takes the messages of all the cases, so each round has to read the newest
    // transaction and not the first.
    SmtpServer server;
    const std::vector<std::string> common = {"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--from",
                                             "a@x.test", "--to", "b@y.test", "--subject", "sealed", "--body", "for both",
                                             "--sign", Pki().Path("signer-pw.pfx"), "--encrypt-to", Pki().Path("both.p7b")};
    struct Case {
        std::vector<std::string> extra;
        const char* smimeType;
        const char* micalg;
    };
    // The first case sets the defaults. GCM also authenticates the content, and CMS has a separate
    // type for that, authEnveloped-data, so the second case expects another smime-type; its SHA-1
    // appears in micalg as SHA1. The third gives the cipher in capitals and no digest, so micalg
    // stays sha-256.
    const Case cases[] = {
        {{}, "smime-type=enveloped-data;", "micalg=sha-256;"},
        {{"--cipher", "aes256-gcm", "--digest", "sha1"}, "smime-type=authEnveloped-data;", "micalg=SHA1;"},
        {{"--cipher", "AES128"}, "smime-type=enveloped-data;", "micalg=sha-256;"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::vector<std::string> arguments = common;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const CliResult run = RunCli(arguments, {{"QUILLPOST_PFX_PASSWORD", "s3cret"}});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string message = server.Transactions().back().data;
        // The smime-type stands in the outer headers and can be read at once, while micalg belongs
        // to the signed message inside and shows only after decryption.
        EXPECT_THAT(message, HasSubstr(c.smimeType));
        WriteFile(dir.path() / "m.eml", message);
        // Each certificate of the bundle must open the same message with its own key, so one
        // missing recipient fails its own round.
        for (const char* reader : {"recip", "recip2"}) {
            // The decrypted message goes to a file because it is used twice, for its micalg and
            // for the signature check.
            const CommandResult opened = Shell("openssl cms -decrypt -in " + (dir.path() / "m.eml").string() + " -recip " +
                                               Pki().Path(std::string(reader) + ".crt") + " -inkey " +
                                               Pki().Path(std::string(reader) + ".key") + " -out " +
                                               (dir.path() / "inner.eml").string());
            EXPECT_EQ(opened.status, 0) << reader << opened.output;
            const std::string inner = ReadFile(dir.path() / "inner.eml");
            EXPECT_THAT(inner, HasSubstr(c.micalg));
            // There is no -purpose any here, so the signer's certificate must also pass OpenSSL's
            // default check for signing S/MIME mail.
            EXPECT_EQ(Shell("openssl cms -verify -in " + (dir.path() / "inner.eml").string() + " -CAfile " +
                            Pki().Path("ca.crt") + " -out /dev/null").status, 0);
        }
    }
}

TEST(CliSmime, CertificatesThatCannotServeAreRefusedExpiredOnesWarnedAbout) {
    // Two separate restrictions can rule out a signer: the key usage, tested here, and the
    // extended key usage, tested by the next run. Each has its own message, so the two are not
    // confused.
    CliResult run = RunCli(with({"--sign", Pki().Path("encipher-only.pfx")}), {{"QUILLPOST_PFX_PASSWORD", ""}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("the certificate cannot sign mail: its key usage allows neither digitalSignature nor "
                                   "nonRepudiation"));
    run = RunCli(with({"--sign", Pki().Path("tls-client.pfx")}), {{"QUILLPOST_PFX_PASSWORD", ""}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("neither emailProtection nor anyExtendedKeyUsage"));
    // The rule for recipients is the reverse: a certificate good for signing alone lacks the
    // keyEncipherment that encrypting for it needs.
    run = RunCli(with({"--encrypt-to", Pki().Path("sign-only.crt")}));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("cannot be encrypted for it: its key usage lacks keyEncipherment"));
    // Expiry is treated more mildly than a wrong key usage: the run ends with 0, and the encrypted
    // message is still produced beside the warning.
    run = RunCli(with({"--encrypt-to", Pki().Path("expired.crt")}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The warning writes the subject without blanks around the equals sign, unlike cert show, so
    // the two texts cannot share one expected string.
    EXPECT_THAT(run.err, HasSubstr("warning: --encrypt-to " + Pki().Path("expired.crt") +
                                   ": the certificate of CN=recip, emailAddress=recip@example.test is expired"));
    EXPECT_THAT(run.out, HasSubstr("smime-type=enveloped-data"));
    // These sends ask for neither a signature nor encryption, yet the option's value alone is
    // enough to end them with 2.
    EXPECT_EQ(RunCli(with({"--cipher", "des"})).exitCode, 2);
    EXPECT_EQ(RunCli(with({"--digest", "md5"})).exitCode, 2);

    run = RunCli({"cert", "show", Pki().Path("both.p7b")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Each certificate in a bundle gets its own Subject line, so a listing that stopped after the
    // first would fail on recip2.
    EXPECT_THAT(run.out, HasSubstr("Subject: CN = recip, emailAddress = recip@example.test\n"));
    EXPECT_THAT(run.out, HasSubstr("Subject: CN = recip2, emailAddress = recip2@example.test\n"));
    run = RunCli({"cert", "show", Pki().Path("both.pem")});
    EXPECT_THAT(run.out, HasSubstr("Subject: CN = recip2"));
    run = RunCli({"cert", "show", Pki().Path("expired.crt")});
    // ContainsRegex searches within the output, whereas MatchesRegex would have to match all of
    // it. The parentheses are escaped because they are part of the text.
    EXPECT_THAT(run.out, ::testing::ContainsRegex("Valid: .* to .* \\(expired\\)\n"));
    // This is the counterpart: a certificate that is still valid must not get the mark.
    EXPECT_THAT(RunCli({"cert", "show", Pki().Path("recip.crt")}).out, ::testing::Not(HasSubstr("expired")));
}

}  // namespace
}  // namespace quillpost::test
