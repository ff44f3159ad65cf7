// Credentials on the wire: opportunistic STARTTLS (kOpportunisticTlsFlag) and the choice of
// mechanism on a connection without TLS, against Postfix's smtpd with Dovecot SASL (STARTTLS with
// AUTH PLAIN LOGIN CRAM-MD5 before TLS, implicit TLS, and a listener without TLS offering only
// PLAIN LOGIN) and, for what that server does not offer (NTLM, bearer tokens, a certificate for
// another name), aiosmtpd.
#include "compose/base64.h"
#include "smtp/smtp_engine.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/submission_server.h"
#include "tests/peers/test_pki.h"
#include "tests/platform/scoped_env.h"
#include "tests/smtp/engine_fixture.h"
#include "tests/smtp/hook_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kClearTextRefusal = "the server offers no TLS, so the password would cross the network in clear";

const TestPki& Pki() { return TestPki::Shared(); }

// An engine for the submission server's user, trusting the test CA.
struct SubmissionEngine : TestEngine {
    ScopedEnv trust{"SSL_CERT_FILE", Pki().caFile().c_str()};
    HookRecorder hooks;
    explicit SubmissionEngine(int port, std::string password = SubmissionServer::kPassword)
        : TestEngine("localhost " + std::to_string(port)) {
        smtp.userName = SubmissionServer::kUser;
        smtp.password = std::move(password);
        hooks.Install(smtp);
    }
    // SSL_init with STARTTLS and the opportunistic bit.
    void Opportunistic() {
        smtp.EnableSsl();
        smtp.specialFlags |= CSmtp::kOpportunisticTlsFlag;
    }
    void Implicit() {
        smtp.port = 465;
        smtp.EnableSsl();
    }
    bool Send() {
        return smtp.MailFrom("ann@sender.test") && smtp.RcptTo("bob@box.test") &&
               smtp.SendData("Subject: credentials\r\n\r\nhello\r\n");
    }
    size_t AuthCommands() const {
        return std::count_if(hooks.commands.begin(), hooks.commands.end(),
                             [](const std::string& c) { return c.starts_with("AUTH"); });
    }
};

// One Postfix and Dovecot for the whole suite: they take a second or two to start.
class Submission : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (SubmissionServer::Unavailable().empty()) server_ = std::make_unique<SubmissionServer>();
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << SubmissionServer::Unavailable();
    }
    static SubmissionServer& Server() { return *server_; }
    // The log lines Postfix wrote since the test began.
    std::string NewLogLines() const { return Server().MailLog().substr(logStart_); }

    size_t logStart_ = server_ ? server_->MailLog().size() : 0;
    static inline std::unique_ptr<SubmissionServer> server_;
};

// The server offers STARTTLS: the session goes through TLS, and over TLS the mechanism is the
// usual priority's LOGIN.
TEST_F(Submission, OpportunisticTakesTlsWhereOffered) {
    SubmissionEngine engine(Server().starttlsPort());
    engine.Opportunistic();
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello()) << smtp.lastError << engine.Log();
    EXPECT_EQ(smtp.tlsActive, 1);
    ASSERT_TRUE(smtp.Authenticate()) << smtp.lastError;
    ASSERT_TRUE(engine.Send()) << smtp.lastError;
    EXPECT_THAT(engine.Log(), HasSubstr("[SSL]AUTH LOGIN\r\n"));
    const std::string log = NewLogLines();
    EXPECT_THAT(log, HasSubstr("TLS connection established from localhost[127.0.0.1]"));
    EXPECT_THAT(log, HasSubstr("sasl_method=LOGIN, sasl_username=ann"));
}

// No STARTTLS and only PLAIN and LOGIN on offer: the session goes on in plain text, but neither
// mechanism is tried, whether chosen from the offer or by AuthType; the server never sees AUTH.
TEST_F(Submission, OpportunisticWithoutTlsNeverSendsThePassword) {
    for (const int32_t authType : {-1, 0, 3}) {
        SCOPED_TRACE(authType);
        SubmissionEngine engine(Server().plainPort());
        engine.Opportunistic();
        CSmtp& smtp = engine.smtp;
        smtp.authType = authType;
        ASSERT_TRUE(smtp.ConnectServers()) << smtp.lastError;
        EXPECT_THAT(engine.Log(), HasSubstr("[SSL]the server offers no STARTTLS: going on without TLS\r\n"));
        ASSERT_TRUE(smtp.SayHello()) << smtp.lastError;
        EXPECT_EQ(smtp.tlsActive, 0);
        EXPECT_FALSE(smtp.Authenticate());
        EXPECT_EQ(smtp.lastError, kClearTextRefusal);
        EXPECT_EQ(engine.AuthCommands(), 0u);
        CSmtp::CloseSocket(smtp.socket);
    }
    EXPECT_THAT(NewLogLines(), Not(HasSubstr("sasl_method")));
}

size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// Without TLS, CRAM-MD5 goes before the LOGIN the priority would choose, on any plain connection;
// a refused CRAM-MD5 ends the stage with no second try. Over TLS the priority stays.
TEST_F(Submission, WithoutTlsCramMd5IsPreferredAndNotFollowedByLogin) {
    {
        SubmissionEngine engine(Server().starttlsPort());
        CSmtp& smtp = engine.smtp;
        ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello()) << smtp.lastError;
        ASSERT_TRUE(smtp.Authenticate()) << smtp.lastError;
        ASSERT_TRUE(engine.Send()) << smtp.lastError;
    }
    {
        SubmissionEngine engine(Server().starttlsPort(), "wrong");
        CSmtp& smtp = engine.smtp;
        ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello()) << smtp.lastError;
        EXPECT_FALSE(smtp.Authenticate());
        EXPECT_THAT(smtp.lastError, ::testing::StartsWith("Server says: 535"));
        EXPECT_EQ(engine.AuthCommands(), 1u);
        EXPECT_THAT(engine.hooks.commands, ::testing::Contains("AUTH CRAM-MD5\r\n"));
    }
    {
        SubmissionEngine engine(Server().implicitPort());
        engine.Implicit();
        CSmtp& smtp = engine.smtp;
        ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello() && smtp.Authenticate()) << smtp.lastError;
        ASSERT_TRUE(engine.Send()) << smtp.lastError;
    }
    const std::string log = NewLogLines();
    EXPECT_EQ(Count(log, "sasl_method=CRAM-MD5, sasl_username=ann"), 1u) << log;
    EXPECT_EQ(Count(log, "sasl_method=LOGIN, sasl_username=ann"), 1u) << log;
    EXPECT_EQ(Count(log, "SASL CRAM-MD5 authentication failed"), 1u) << log;
    EXPECT_THAT(log, Not(HasSubstr("SASL LOGIN authentication failed")));
}

// ---- aiosmtpd: what the submission server does not offer ----------------------------------

std::vector<std::string> PeerArgs(std::vector<std::string> extra) {
    std::vector<std::string> args{"--user", "alice:s3cret", "--ntlm", "--token", "alice:tok-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

struct PlainOffer {
    const char* name;
    const char* authLine;
    bool bearer;
    const char* serverSees;  // empty: nothing is sent and the stage fails
    const char* refusal;
};

class OpportunisticPlain : public ::testing::TestWithParam<PlainOffer> {};

// Without STARTTLS: NTLM, like CRAM-MD5, keeps the password home and is taken over LOGIN; a bearer
// token is as reusable as a password and stays back.
TEST_P(OpportunisticPlain, ChoosesOrRefuses) {
    const PlainOffer& c = GetParam();
    SmtpServer server(PeerArgs({"--auth-line", c.authLine}));
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    smtp.EnableSsl();
    smtp.specialFlags |= CSmtp::kOpportunisticTlsFlag;
    smtp.userName = "alice";
    smtp.password = c.bearer ? "tok-1" : "s3cret";
    if (c.bearer) smtp.specialFlags |= CSmtp::kBearerTokenFlag;
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello()) << smtp.lastError;
    EXPECT_EQ(smtp.tlsActive, 0);
    const bool expected = *c.serverSees != '\0';
    ASSERT_EQ(smtp.Authenticate(), expected) << smtp.lastError;
    if (!expected) {
        EXPECT_EQ(smtp.lastError, c.refusal);
        EXPECT_THAT(engine.Log(), Not(HasSubstr("\r\nAUTH ")));
        return;
    }
    ASSERT_TRUE(smtp.MailFrom("alice@x.test") && smtp.RcptTo("b@y.test") && smtp.SendData("Subject: s\r\n\r\nhi"));
    ASSERT_EQ(server.Transactions().size(), 1u);
    EXPECT_EQ(server.Transactions()[0].authMechanism, c.serverSees);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, OpportunisticPlain,
    ::testing::Values(PlainOffer{"NtlmOverLogin", "AUTH LOGIN NTLM PLAIN", false, "NTLM", ""},
                      PlainOffer{"CramMd5OverNtlm", "AUTH NTLM LOGIN CRAM-MD5", false, "CRAM-MD5", ""},
                      PlainOffer{"BearerToken", "AUTH XOAUTH2 PLAIN", true, "",
                                 "the server offers no TLS, so the access token would cross the network in clear"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that offers STARTTLS with a certificate that fails its check: the connect fails, and
// nothing goes on in plain text.
TEST(Opportunistic, CertificateFailureStillFails) {
    const ScopedEnv trust("SSL_CERT_FILE", Pki().caFile().c_str());
    SmtpServer server(PeerArgs({"--tls", "starttls", "--cert", Pki().certFile(ServerCertificate::kWrongName), "--key",
                                Pki().keyFile(ServerCertificate::kWrongName)}));
    TestEngine engine("localhost " + std::to_string(server.port()));
    CSmtp& smtp = engine.smtp;
    smtp.EnableSsl();
    smtp.specialFlags |= CSmtp::kOpportunisticTlsFlag;
    EXPECT_FALSE(smtp.ConnectServers());
    EXPECT_EQ(smtp.lastError, "[SSL]server certificate error: 0x0000003e\r\n");
    EXPECT_EQ(smtp.tlsActive, 0);
    EXPECT_THAT(engine.Log(), Not(HasSubstr("MAIL FROM")));
}

}  // namespace
}  // namespace quillpost::test
