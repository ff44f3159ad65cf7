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

// Sends a signed and encrypted message to a local SMTP server, opens the received bytes with the
// openssl command line, and checks refusals and the certificate display. Keys and certificates for
// both tests come from one shared SmimePki, reached through this function. Passwords for key files
// go to the program in QUILLPOST_PFX_PASSWORD, not among the arguments.
const SmimePki& Pki() { return SmimePki::Shared(); }

TEST(CliSmime, SignedAndEncryptedMessageArrivesAndOpens) {
    SmtpServer server;
    // The --encrypt-to option is given twice to show that it can be repeated; the check below
    // opens the message with the first recipient's key.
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
    // The order mirrors the message: the outer encryption is removed first, and the signed content
    // it held is piped into the verification against the test CA. The legacy provider lets openssl
    // handle older ciphers as well.
    const CommandResult opened =
        Shell("openssl cms -decrypt -provider legacy -provider default -in " + (dir.path() / "m.eml").string() +
              " -recip " + Pki().Path("recip.crt") + " -inkey " + Pki().Path("recip.key") +
              " | openssl cms -verify -CAfile " + Pki().Path("ca.crt") + " -purpose any");
    EXPECT_EQ(opened.status, 0) << opened.output;
    // The body text shows up only when decryption has produced the signed content.
    EXPECT_THAT(opened.output, HasSubstr("for recip only"));
}

TEST(CliSmime, RefusalsAndCertShow) {
    // With --dry-run no server is needed: the refusals concern the key and certificate files
    // alone.
    const std::vector<std::string> send = {"send", "--from", "a@x.test", "--to", "b@y.test", "--dry-run"};
    // Copies the common arguments for each call, so the options of one run do not leak into the
    // next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = send;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    CliResult run = RunCli(with({"--sign", Pki().Path("signer-pw.pfx")}), {{"QUILLPOST_PFX_PASSWORD", "wrong"}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("The specified network password is not correct."));
    // The password handed in was "wrong"; the error must not repeat it.
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("wrong")));
    run = RunCli(with({"--encrypt-to", Pki().Path("missing.crt")}));
    EXPECT_EQ(run.exitCode, 2);
    // A missing recipient certificate is reported with a tag that tells it from a signing problem.
    EXPECT_THAT(run.err, HasSubstr("[CERTFile]"));

    run = RunCli({"cert", "show", Pki().Path("signer-pw.pfx")}, {{"QUILLPOST_PFX_PASSWORD", "s3cret"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Subject: CN = signer, emailAddress = signer@example.test\n"));
    EXPECT_THAT(run.out, HasSubstr("Issuer: CN = Quillpost Test CA\n"));
    EXPECT_THAT(run.out, HasSubstr("Key: rsaEncryption 2048 bits, private key present\n"));
    EXPECT_THAT(run.out, HasSubstr("emailProtection"));
    // The same command must also read a certificate file on its own, here without any password in
    // the environment.
    run = RunCli({"cert", "show", Pki().Path("recip.der")});
    EXPECT_THAT(run.out, HasSubstr("Subject: CN = recip"));
    run = RunCli({"cert", "list"});
    // Of the cert commands tried here, list is refused as a usage error.
    EXPECT_EQ(run.exitCode, 2);
}

}  // namespace
}  // namespace quillpost::test
