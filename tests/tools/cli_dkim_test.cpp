// quillpost send --dkim and quillpost dkim-record: the signed message as the SMTP server received
// it verifies with dkimpy and Mail::DKIM against the record dkim-record prints, and settings that
// cannot sign send nothing.
#include "tests/peers/dkim_peers.h"
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Settings for signing with the test key in signer.pfx. The password is a parameter so that a
// wrong one can make the key fail to load while everything else stays valid.
std::string Settings(const std::string& password) {
    return "dk_s: mail2026\r\ndk_d: quillpost.test\r\nDKIMSupport: yes\r\nPFXPath: " +
           SigningKeys::Get().Path("signer.pfx") + "\r\nPFXPassword: " + password + "\r\n";
}

// The TXT text of a printed record: its quoted strings joined.
std::string RecordText(const std::string& printed) {
    // A TXT string holds at most 255 bytes, so a long key is printed in several quoted pieces. The
    // regex captures what lies between each pair of quotes: "p=AB" "CD" becomes p=ABCD.
    std::string text;
    const std::regex quoted("\"([^\"]*)\"");
    for (std::sregex_iterator it(printed.begin(), printed.end(), quoted), end; it != end; ++it) text += (*it)[1];
    return text;
}

// Takes the record from dkim-record and the message from the SMTP server, then lets the verifiers
// judge one against the other, so that both commands must agree on the key, selector and domain.
TEST(CliDkim, SignedMessageAsReceivedVerifiesAgainstThePrintedRecord) {
    TempDir dir;
    const std::string settings = (dir.path() / "dk.conf").string();
    WriteFile(settings, Settings(SigningKeys::kPassword));

    const CliResult record = RunCli({"dkim-record", settings});
    ASSERT_EQ(record.exitCode, 0) << record.err;
    EXPECT_THAT(record.out, StartsWith("mail2026._domainkey.quillpost.test. IN TXT ( \""));
    const std::string text = RecordText(record.out);
    EXPECT_EQ(text, SigningKeys::Get().Record());

    SmtpServer server;
    // The additional Content-type header is part of the message that gets signed, and the
    // signatures have to verify with it.
    const CliResult run = RunCli({"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--from",
                                  "Ann <ann@quillpost.test>", "--to", "bob@example.test", "--subject", "Signed",
                                  "--body", "Hello Bob.\n", "--header", "Content-type=text/x-extra",
                                  "--dkim", settings});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto transactions = server.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    const std::string& received = transactions[0].data;
    EXPECT_THAT(received, StartsWith("DKIM-Signature: v=1; a=rsa-sha1;"));
    // Verifies the bytes the server stored, so a change made to the message between signing and
    // delivery would show up as a failed verdict.
    const Verdicts verdicts = Verify(received, "mail2026", "quillpost.test", text);
    EXPECT_TRUE(verdicts.dkimpy) << received;
    EXPECT_THAT(verdicts.dkim, StartsWith("pass")) << received;
    EXPECT_THAT(verdicts.domainKey, StartsWith("pass")) << received;
}

// CertStore: machine reads /etc/quillpost/certstore/NAME, here a folder of the test's own.
TEST(CliDkim, RecordOfAKeyInAMachineStore) {
    const SigningKeys& keys = SigningKeys::Get();
    TempDir stores;
    // copy_file does not create folders, so the store folder has to exist before the certificate
    // and key are copied in.
    std::filesystem::create_directories(stores.path() / "DKIM");
    std::filesystem::copy_file(keys.Path("cert.pem"), stores.path() / "DKIM/signer.crt");
    std::filesystem::copy_file(keys.Path("key.pem"), stores.path() / "DKIM/signer.key");
    const std::string settings = (stores.path() / "dk.conf").string();
    WriteFile(settings, "dk_s: s\r\ndk_d: d.test\r\nCertStore: Machine\r\nCertStoreName: DKIM\r\nCertSubjectName: dkim\r\n");
    // The script takes the folder of stores first and then the command to run, here quillpost with
    // its own arguments.
    const CliResult run = RunProgram({SourcePath("tests/peers/with_certstore.sh").string(), stores.path().string(),
                                      QUILLPOST_CLI, "dkim-record", settings});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(RecordText(run.out), keys.Record());
    // The user's store of the same name is another folder, and holds nothing here.
    TempDir home;
    // The same settings without the CertStore line, which selects the user's store instead of the
    // machine's.
    WriteFile(settings, "dk_s: s\r\ndk_d: d.test\r\nCertStoreName: DKIM\r\nCertSubjectName: dkim\r\n");
    // HOME points at an empty folder, so the result does not depend on the stores of whoever runs
    // the tests.
    const CliResult userStore = RunProgram({QUILLPOST_CLI, "dkim-record", settings}, {{"HOME", home.path().string()}});
    EXPECT_EQ(userStore.exitCode, 1);
    EXPECT_THAT(userStore.err, HasSubstr("(code 2)"));
}

// When signing is asked for but impossible, send must fail rather than deliver the message
// unsigned. The server is running and reachable, so the empty transaction list is due to the
// signing failure and not to a connection problem.
TEST(CliDkim, SettingsThatCannotSignSendNothing) {
    TempDir dir;
    const std::string settings = (dir.path() / "dk.conf").string();
    WriteFile(settings, Settings("not-the-password"));
    SmtpServer server;
    const CliResult run = RunCli({"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--from",
                                  "ann@quillpost.test", "--to", "bob@example.test", "--subject", "x", "--body", "y",
                                  "--dkim", settings});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("could not be signed"));
    EXPECT_TRUE(server.Transactions().empty());

    // The same settings file makes dkim-record fail as well, here with the reason and its code.
    const CliResult record = RunCli({"dkim-record", settings});
    EXPECT_EQ(record.exitCode, 1);
    EXPECT_THAT(record.err, HasSubstr("cannot load the signing key"));
    EXPECT_THAT(record.err, HasSubstr("(code 86)"));
    // A settings file that does not exist is a failure at run time, exit code 1, whereas the two
    // calls below are usage errors, exit code 2: one lacks the file argument, the other gives
    // --dkim an empty value.
    const CliResult missing = RunCli({"dkim-record", (dir.path() / "none.conf").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err, HasSubstr("cannot read"));
    EXPECT_EQ(RunCli({"dkim-record"}).exitCode, 2);
    EXPECT_EQ(RunCli({"send", "--from", "a@b.test", "--to", "c@d.test", "--dkim="}).exitCode, 2);
}

}  // namespace
}  // namespace quillpost::test
