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

// The text has no DKIMEd25519Key line, so by itself it sets up the RSA key of signer.pfx alone. It
// ends in CRLF, so a caller can append further settings lines directly. The password is a
// parameter because one test passes a wrong one. A file holding this text must be private to its
// owner, or the program refuses it for the PFXPassword in it.
std::string Settings(const std::string& password) {
    return "dk_s: mail2026\r\ndk_d: quillpost.test\r\nDKIMSupport: yes\r\nPFXPath: " +
           SigningKeys::Get().Path("signer.pfx") + "\r\nPFXPassword: " + password + "\r\n";
}

// The TXT text of a printed record: its quoted strings joined.
std::string RecordText(const std::string& printed) {
    std::string text;
    // The one capture group is the text between two quotes, so the quotes, the parentheses and the
    // blanks between strings all drop out. For example ( "v=DKIM1; " "p=AB" ) becomes v=DKIM1;
    // p=AB. A single TXT string holds at most 255 bytes, which is why a long key is spread over
    // several.
    const std::regex quoted("\"([^\"]*)\"");
    for (std::sregex_iterator it(printed.begin(), printed.end(), quoted), end; it != end; ++it) text += (*it)[1];
    return text;
}

TEST(CliDkim, SignedMessageAsReceivedVerifiesAgainstThePrintedRecord) {
    TempDir dir;
    const std::string settings = (dir.path() / "dk.conf").string();
    // The private variant matters: with a file that others can read, both commands below would
    // stop at the permission check and never reach the key.
    WritePrivateFile(settings, Settings(SigningKeys::kPassword));

    const CliResult record = RunCli({"dkim-record", settings});
    ASSERT_EQ(record.exitCode, 0) << record.err;
    // The owner name is put together from the settings: dk_s (mail2026), then _domainkey, then
    // dk_d (quillpost.test), with a final dot that makes it absolute in a zone file.
    EXPECT_THAT(record.out, StartsWith("mail2026._domainkey.quillpost.test. IN TXT ( \""));
    const std::string text = RecordText(record.out);
    // The joined text is checked against the key's known record here and then handed to Verify, so
    // the signature is judged by what the program printed.
    EXPECT_EQ(text, SigningKeys::Get().Record());

    SmtpServer server;
    // The extra header uses a name that MIME messages carry themselves, so the verdicts below also
    // cover a message sent with such an option.
    const CliResult run = RunCli({"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--from",
                                  "Ann <ann@quillpost.test>", "--to", "bob@example.test", "--subject", "Signed",
                                  "--body", "Hello Bob.\n", "--header", "Content-type=text/x-extra",
                                  "--dkim", settings});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto transactions = server.Transactions();
    // This has to be an ASSERT, since the next line indexes the first transaction.
    ASSERT_EQ(transactions.size(), 1u);
    const std::string& received = transactions[0].data;
    // The signature must be the very first header of the received data, ahead of everything it
    // signs.
    EXPECT_THAT(received, StartsWith("DKIM-Signature: v=1; a=rsa-sha256;"));
    // The selector and the domain repeat dk_s and dk_d from Settings. If either changes there, it
    // has to change here too, or the record is offered under a name the signature does not point
    // to.
    const Verdicts verdicts = Verify(received, "mail2026", "quillpost.test", text);
    EXPECT_TRUE(verdicts.dkimpy) << received;
    EXPECT_THAT(verdicts.dkim, StartsWith("pass")) << received;
    EXPECT_THAT(verdicts.domainKey, StartsWith("pass")) << received;
}

// CertStore: machine reads /etc/quillpost/certstore/NAME, here a folder of the test's own.
// A single message is signed even when its From does not align with dk_d (said on stderr); settings
// without a signing domain are refused.
TEST(CliDkim, UnalignedFromIsWarnedAndAMissingSigningDomainRefused) {
    TempDir dir;
    const std::string settings = (dir.path() / "dk.conf").string(), noDomain = (dir.path() / "nodomain.conf").string();
    WritePrivateFile(settings, Settings(SigningKeys::kPassword));
    // This is the text of Settings without its dk_d line. It still holds the password, so it is
    // written privately as well; otherwise the refusal would be about permissions and not about
    // the missing domain.
    WritePrivateFile(noDomain, "dk_s: s\r\nDKIMSupport: yes\r\nPFXPath: " + SigningKeys::Get().Path("signer.pfx") +
                                   "\r\nPFXPassword: " + SigningKeys::kPassword + "\r\n");
    // The list ends with --dkim so that the settings path added next becomes its value. With
    // --dry-run the message goes to stdout, and no server is needed.
    const std::vector<std::string> message = {"send", "--from", "ann@mail.elsewhere.test", "--to", "bob@example.test",
                                              "--body", "Hi", "--dry-run", "--dkim"};
    auto arguments = message;
    arguments.push_back(settings);
    const CliResult unaligned = RunCli(arguments);
    // The two domains share nothing but the label test, which is enough for a warning but not for
    // a failure: the exit code stays 0 and the signed message is still printed.
    EXPECT_EQ(unaligned.exitCode, 0) << unaligned.err;
    EXPECT_THAT(unaligned.out, StartsWith("DKIM-Signature: "));
    EXPECT_THAT(unaligned.err, HasSubstr("warning: --dkim: the From domain mail.elsewhere.test and the DKIM signing "
                                         "domain quillpost.test do not share an organizational domain"));
    // The last element is the settings path, so replacing it repeats the same send with the other
    // file.
    arguments.back() = noDomain;
    const CliResult refused = RunCli(arguments);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_THAT(refused.err, HasSubstr("no signing domain (dk_d)"));
}

TEST(CliDkim, RecordOfAKeyInAMachineStore) {
    const SigningKeys& keys = SigningKeys::Get();
    TempDir stores;
    std::filesystem::create_directories(stores.path() / "DKIM");
    // The certificate and its key lie side by side in the store's folder under one base name,
    // signer, with the endings .crt and .key.
    std::filesystem::copy_file(keys.Path("cert.pem"), stores.path() / "DKIM/signer.crt");
    std::filesystem::copy_file(keys.Path("key.pem"), stores.path() / "DKIM/signer.key");
    const std::string settings = (stores.path() / "dk.conf").string();
    // The key is described by store and subject, with no PFXPath or password. The value dkim is
    // meant for the certificate's subject; the files themselves are called signer.
    WriteFile(settings, "dk_s: s\r\ndk_d: d.test\r\nCertStore: Machine\r\nCertStoreName: DKIM\r\nCertSubjectName: dkim\r\n");
    // The script is the program being run, so this needs RunProgram: its first argument is the
    // folder to show as the machine's stores, and the rest is the command to run with it.
    const CliResult run = RunProgram({SourcePath("tests/peers/with_certstore.sh").string(), stores.path().string(),
                                      QUILLPOST_CLI, "dkim-record", settings});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(RecordText(run.out), keys.Record());
    // The user's store of the same name is another folder, and holds nothing here.
    TempDir home;
    // Without the CertStore line the user's store is searched. HOME points to an empty folder, so
    // the result does not depend on what the account running the test has in its own.
    WriteFile(settings, "dk_s: s\r\ndk_d: d.test\r\nCertStoreName: DKIM\r\nCertSubjectName: dkim\r\n");
    const CliResult userStore = RunProgram({QUILLPOST_CLI, "dkim-record", settings}, {{"HOME", home.path().string()}});
    EXPECT_EQ(userStore.exitCode, 1);
    EXPECT_THAT(userStore.err, HasSubstr("(code 2)"));
}

TEST(CliDkim, SettingsThatCannotSignSendNothing) {
    TempDir dir;
    const std::string settings = (dir.path() / "dk.conf").string();
    // The file is private and names an existing PFX, so the password is the one thing wrong with
    // it.
    WritePrivateFile(settings, Settings("not-the-password"));
    SmtpServer server;
    const CliResult run = RunCli({"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--from",
                                  "ann@quillpost.test", "--to", "bob@example.test", "--subject", "x", "--body", "y",
                                  "--dkim", settings});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("could not be signed"));
    // An empty list shows that the failed signing ended the run before a message was handed over,
    // with no fallback to sending it unsigned.
    EXPECT_TRUE(server.Transactions().empty());

    const CliResult record = RunCli({"dkim-record", settings});
    EXPECT_EQ(record.exitCode, 1);
    EXPECT_THAT(record.err, HasSubstr("cannot load the signing key"));
    EXPECT_THAT(record.err, HasSubstr("(code 86)"));
    const CliResult missing = RunCli({"dkim-record", (dir.path() / "none.conf").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err, HasSubstr("cannot read"));
    // Leaving out the file name or giving --dkim an empty value is a usage error with exit code 2,
    // while a file or key that cannot be read gives 1.
    EXPECT_EQ(RunCli({"dkim-record"}).exitCode, 2);
    EXPECT_EQ(RunCli({"send", "--from", "a@b.test", "--to", "c@d.test", "--dkim="}).exitCode, 2);
}

// A PFX password or an Ed25519 key other users can read is refused, naming chmod 600; with both
// files private, dkim-record prints a record for each key.
TEST(CliDkim, SecretsOtherUsersCanReadAreRefusedAndEachKeyGetsARecord) {
    TempDir dir;
    const std::string settings = (dir.path() / "dk.conf").string();
    const std::string key = (dir.path() / "ed.pem").string();
    // The key is copied so that its permissions can be changed without touching the shared
    // fixture.
    WritePrivateFile(key, ReadFile(SigningKeys::Get().Path("ed25519.pem")));
    WriteFile(settings, Settings(SigningKeys::kPassword) + "DKIMEd25519Key: " + key + "\r\n");
    std::filesystem::permissions(settings, std::filesystem::perms(0644));
    SmtpServer server;
    const std::vector<std::string> send = {"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--from",
                                           "ann@quillpost.test", "--to", "bob@example.test", "--subject", "x",
                                           "--body", "y", "--dkim", settings};
    // Each round exposes one file and keeps the other at 0600, so the message has to name the
    // right one. Mode 0604 for the key gives read access to others but not to the group.
    for (const std::string& exposed : {settings, key}) {
        std::filesystem::permissions(settings, std::filesystem::perms(exposed == settings ? 0644 : 0600));
        std::filesystem::permissions(key, std::filesystem::perms(exposed == key ? 0604 : 0600));
        // Both commands run before the checks, because the list is built first. Sending and
        // printing a record must refuse alike.
        for (const CliResult& refused : {RunCli(send), RunCli({"dkim-record", settings})}) {
            EXPECT_EQ(refused.exitCode, 1);
            EXPECT_THAT(refused.err, HasSubstr(exposed + (exposed == key ? " (DKIMEd25519Key) is a private key" : " holds PFXPassword")));
            EXPECT_THAT(refused.err, HasSubstr("chmod 600 " + exposed));
        }
    }
    EXPECT_TRUE(server.Transactions().empty());

    // The last round left the key at 0604 but the settings at 0600, so only the key has to be made
    // private again.
    std::filesystem::permissions(key, std::filesystem::perms(0600));
    const CliResult record = RunCli({"dkim-record", settings});
    ASSERT_EQ(record.exitCode, 0) << record.err;
    // The output has one line for each key, RSA first. The cut keeps the newline with the first
    // line, so its size is also where the second begins. Without a newline, npos + 1 wraps to 0,
    // rsaLine is empty and the check below fails.
    const std::string rsaLine = record.out.substr(0, record.out.find('\n') + 1);
    const std::string edLine = record.out.substr(rsaLine.size());
    EXPECT_THAT(rsaLine, StartsWith("mail2026._domainkey.quillpost.test. IN TXT ( \""));
    EXPECT_EQ(RecordText(rsaLine), SigningKeys::Get().Record());
    // The second key has its own selector, formed from dk_s and the suffix -ed25519, so both
    // records can stand under one domain.
    EXPECT_THAT(edLine, StartsWith("mail2026-ed25519._domainkey.quillpost.test. IN TXT ( \""));
    EXPECT_EQ(RecordText(edLine), SigningKeys::Get().Ed25519Record());

    ASSERT_EQ(RunCli(send).exitCode, 0);
    const auto transactions = server.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    // The message carries two signatures, so the verifiers need the second record under its own
    // selector as well.
    const Verdicts verdicts = Verify(transactions[0].data, "mail2026", "quillpost.test", RecordText(rsaLine),
                                     {{"mail2026-ed25519", RecordText(edLine)}});
    EXPECT_TRUE(verdicts.dkimpy);
    // The verdict alone does not tell how many signatures were looked at; the count requires both.
    EXPECT_EQ(verdicts.dkimpyCount, 2);
    EXPECT_THAT(verdicts.dkim, StartsWith("pass"));
}

}  // namespace
}  // namespace quillpost::test
