// SMTP AUTH against aiosmtpd: its own LOGIN and PLAIN check the password, its auth hooks check the
// CRAM-MD5 digest, the NTLMv2 response and MIC (with python3-ntlm-auth's password hash) and the
// bearer token. Each mechanism logs in and delivers with the right secret, fails with the server's
// text with a wrong one, and leaves no secret in the log; the mechanism follows the offered list
// or AuthType.
#include "compose/base64.h"
#include "smtp/smtp_engine.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/platform/scoped_env.h"
#include "tests/smtp/engine_fixture.h"
#include "tests/smtp/hook_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "s3cret";
constexpr const char* kToken = "ya29.token-for-alice";
const std::vector<std::string> kPeerArgs{"--user", std::string("alice:") + kPassword, "--ntlm", "--token",
                                         std::string("alice:") + kToken};
constexpr const char* kRefused = "Server says: 535 5.7.8 Authentication credentials invalid\r\n";

struct Mechanism {
    const char* name;
    int32_t authType;
    bool bearer;
    const char* userName;
    std::vector<std::string> extraArgs;
    const char* serverSees;  // the mechanism in the client's AUTH command
    const char* serverUser;  // who the server says logged in
};

const Mechanism kMechanisms[] = {
    {"Login", 0, false, "alice", {}, "LOGIN", "alice"},
    {"Plain", 3, false, "alice", {}, "PLAIN", "alice"},
    {"CramMd5", 2, false, "alice", {}, "CRAM-MD5", "alice"},
    {"NtlmBackslash", 1, false, "EXAMPLE\\alice", {}, "NTLM", "EXAMPLE\\alice"},
    {"NtlmSlash", 1, false, "EXAMPLE/alice", {}, "NTLM", "EXAMPLE\\alice"},
    {"NtlmAt", 1, false, "alice@example.test", {}, "NTLM", "example.test\\alice"},
    {"XOAuth2", -1, true, "alice", {}, "XOAUTH2", "alice"},
    {"OAuthBearer", -1, true, "alice", {"--auth-line", "AUTH OAUTHBEARER PLAIN"}, "OAUTHBEARER", "alice"},
};

std::vector<std::string> PeerArgs(const std::vector<std::string>& extra) {
    std::vector<std::string> args = kPeerArgs;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

void Configure(CSmtp& smtp, const Mechanism& m, std::string secret) {
    smtp.userName = m.userName;
    smtp.password = std::move(secret);
    smtp.authType = m.authType;
    if (m.bearer) smtp.specialFlags |= CSmtp::kBearerTokenFlag;
}

// The secret part of every line the client sent from its AUTH command to the command after it:
// the initial response of the AUTH line, and each whole continuation line.
std::vector<std::string> CredentialLines(const std::vector<std::string>& commands) {
    std::vector<std::string> secrets;
    bool inAuth = false;
    for (const std::string& command : commands) {
        const std::string line = command.substr(0, command.find("\r\n"));
        if (line.starts_with("AUTH ")) {
            inAuth = true;
            const size_t second = line.find(' ', 5);
            if (second != std::string::npos && second + 1 < line.size()) secrets.push_back(line.substr(second + 1));
        } else if (line.starts_with("MAIL FROM")) {
            inAuth = false;
        } else if (inAuth && !line.empty()) {
            secrets.push_back(line);
        }
    }
    return secrets;
}

class AuthMechanism : public ::testing::TestWithParam<Mechanism> {};

TEST_P(AuthMechanism, LogsInAndDeliversWithNoSecretInTheLog) {
    const Mechanism& m = GetParam();
    SmtpServer server(PeerArgs(m.extraArgs));
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    smtp.logLevel = 0;  // the most the log ever holds
    Configure(smtp, m, m.bearer ? kToken : kPassword);
    HookRecorder hooks;
    hooks.Install(smtp);
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello()) << smtp.lastError;
    ASSERT_TRUE(smtp.Authenticate()) << smtp.lastError;
    EXPECT_EQ(smtp.lastError, "Server says: 235 2.7.0 Authentication successful\r\n");
    ASSERT_TRUE(smtp.MailFrom("alice@x.test") && smtp.RcptTo("b@y.test") && smtp.SendData("Subject: s\r\n\r\nhi"))
        << smtp.lastError;
    smtp.Quit();

    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].authMechanism, m.serverSees);
    EXPECT_EQ(received[0].auth, m.serverUser);

    // The hook saw the real lines; the log holds none of them, nor the secret itself.
    const std::vector<std::string> secrets = CredentialLines(hooks.commands);
    ASSERT_FALSE(secrets.empty());
    const std::string log = engine.Log();
    EXPECT_THAT(log, HasSubstr("********\r\n"));
    EXPECT_THAT(log, Not(HasSubstr(m.bearer ? kToken : kPassword)));
    for (const std::string& secret : secrets) EXPECT_THAT(log, Not(HasSubstr(secret)));
}

TEST_P(AuthMechanism, WrongSecretFailsWithTheServersText) {
    const Mechanism& m = GetParam();
    SmtpServer server(PeerArgs(m.extraArgs));
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    Configure(smtp, m, "wrong");
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello()) << smtp.lastError;
    EXPECT_FALSE(smtp.Authenticate());
    if (m.bearer) {
        // The provider's error document, decoded, before the final refusal.
        EXPECT_EQ(smtp.lastError, std::string("Server says: 334 ") +
                                      R"({"status": "401", "schemes": "bearer", "scope": "https://mail.example.test/"})" +
                                      "\r\n535 5.7.8 Authentication credentials invalid\r\n");
    } else {
        EXPECT_EQ(smtp.lastError, kRefused);
    }
    EXPECT_THAT(engine.Log(), Not(HasSubstr("wrong")));
    EXPECT_THAT(engine.Log(), Not(HasSubstr(EncodeBase64("wrong"))));
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, AuthMechanism, ::testing::ValuesIn(kMechanisms),
                         [](const auto& info) { return std::string(info.param.name); });

// AuthType -1 takes the offered mechanism by priority (LOGIN, NTLM, CRAM-MD5, PLAIN), not by the
// server's order; a list after "AUTH=" is not read. An explicit AuthType is used whatever is offered.
TEST(AuthChoice, ByPriorityOfTheOfferedListOrByAuthType) {
    const struct {
        const char* authLine;
        int32_t authType;
        const char* serverSees;
    } cases[] = {
        {"AUTH PLAIN LOGIN", -1, "LOGIN"},   {"AUTH CRAM-MD5 PLAIN", -1, "CRAM-MD5"},
        {"AUTH PLAIN NTLM", -1, "NTLM"},     {"AUTH=PLAIN", -1, "LOGIN"},
        {"AUTH PLAIN", -1, "PLAIN"},         {"AUTH LOGIN", 3, "PLAIN"},
        {"AUTH LOGIN", 2, "CRAM-MD5"},       {"AUTH PLAIN", 0, "LOGIN"},
        {"AUTH LOGIN PLAIN", 1, "NTLM"},
    };
    for (const auto& c : cases) {
        SmtpServer server(PeerArgs({"--auth-line", c.authLine}));
        TestEngine engine(server.entry());
        CSmtp& smtp = engine.smtp;
        smtp.userName = "alice";
        smtp.password = kPassword;
        smtp.authType = c.authType;
        ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello()) << smtp.lastError;
        EXPECT_TRUE(smtp.Authenticate()) << c.authLine << " " << smtp.lastError;
        ASSERT_TRUE(smtp.MailFrom("alice@x.test") && smtp.RcptTo("b@y.test") && smtp.SendData("Subject: s\r\n\r\nhi"));
        const auto received = server.Transactions();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].authMechanism, c.serverSees) << c.authLine << ", AuthType " << c.authType;
    }
}

TEST(AuthChoice, EmptyUserNameSendsNoAuth) {
    SmtpServer server(kPeerArgs);
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    smtp.password = kPassword;
    smtp.dsnFlags = 1;  // EHLO
    HookRecorder hooks;
    hooks.Install(smtp);
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello());
    EXPECT_TRUE(smtp.Authenticate());
    EXPECT_EQ(hooks.commands, std::vector<std::string>{"EHLO client.test\r\n"});
}

// "NTLM" as user name and password takes the account's credentials, here from NTLM_USER_FILE.
TEST(AuthChoice, NtlmWithTheAccountsCredentials) {
    TempDir dir;
    WriteFile(dir.path() / "users", std::string("CORP:alice:") + kPassword + "\n");
    const ScopedEnv userFile("NTLM_USER_FILE", (dir.path() / "users").c_str());
    SmtpServer server(kPeerArgs);
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    smtp.userName = "ntlm";
    smtp.password = "NTLM";
    smtp.authType = 1;
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello());
    ASSERT_TRUE(smtp.Authenticate()) << smtp.lastError;
    ASSERT_TRUE(smtp.MailFrom("alice@x.test") && smtp.RcptTo("b@y.test") && smtp.SendData("Subject: s\r\n\r\nhi"));
    ASSERT_EQ(server.Transactions().size(), 1u);
    EXPECT_EQ(server.Transactions()[0].auth, "CORP\\alice");
}

// The submission port: STARTTLS on 587, then AUTH offered only inside TLS, then the message. The
// credential lines travel and are logged through the channel, masked.
TEST(AuthOverTls, SubmissionWithStartTls) {
    const TestPki& pki = TestPki::Shared();
    const ScopedEnv trust("SSL_CERT_FILE", pki.caFile().c_str());
    SmtpServer server({"--tls", "starttls", "--cert", pki.certFile(ServerCertificate::kLocalhost), "--key",
                       pki.keyFile(ServerCertificate::kLocalhost), "--require-starttls", "--auth-required", "--user",
                       std::string("alice:") + kPassword});
    TestEngine engine("localhost " + std::to_string(server.port()));
    CSmtp& smtp = engine.smtp;
    smtp.port = 587;
    smtp.EnableSsl();
    smtp.userName = "alice";
    smtp.password = kPassword;
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello()) << smtp.lastError;
    ASSERT_TRUE(smtp.Authenticate()) << smtp.lastError;
    ASSERT_TRUE(smtp.MailFrom("alice@x.test") && smtp.RcptTo("b@y.test") && smtp.SendData("Subject: s\r\n\r\nhi"))
        << smtp.lastError;
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].tls);
    EXPECT_EQ(received[0].auth, "alice");
    EXPECT_EQ(received[0].authMechanism, "LOGIN");
    const std::string log = engine.Log();
    EXPECT_THAT(log, HasSubstr("[SSL]AUTH LOGIN\r\n334"));
    EXPECT_THAT(log, HasSubstr("[SSL]********\r\n"));
    EXPECT_THAT(log, Not(HasSubstr(EncodeBase64(kPassword))));
}

}  // namespace
}  // namespace quillpost::test
