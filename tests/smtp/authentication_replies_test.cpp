// AUTH against a scripted peer, for what no real server sends on purpose (a code found only after
// other text, a 334 without a challenge, a broken NTLM challenge, an MSN offer, a connection that
// drops) and for the published examples that need a fixed challenge (RFC 2195, RFC 4616). Each
// case asserts the exact lines the client sent, the verdict and lastError.
#include "smtp/smtp_engine.h"
#include "tests/peers/scripted_peer.h"
#include "tests/platform/scoped_env.h"
#include "tests/smtp/engine_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace quillpost::test {
namespace {

using ::testing::ElementsAreArray;
using Peer = ScriptedPeer;

// The negotiate message: NTLMv2 flags, no domain or workstation, version 0.0.0 revision 15.
const std::string kNegotiate = "TlRMTVNTUAABAAAAN4II4gAAAAAoAAAAAAAAACgAAAAAAAAAAAAADw==\r\n";
// A type-2 of 40 bytes that announces target information it does not hold.
const std::string kTruncatedType2 = "TlRMTVNTUAACAAAAAAAAADgAAAA1goriASNFZ4mrze8AAAAAAAAAAA==";

struct ReplyCase {
    const char* name;
    std::function<void(CSmtp&)> setup;
    const char* authLine;                    // the AUTH line of the EHLO reply
    std::vector<std::string> replies;        // one per client line after EHLO; "" closes the connection
    bool result;
    std::string lastError;                   // "" when only the verdict matters
    std::vector<std::string> sent;           // the client's lines after EHLO
};

void User(CSmtp& smtp, const char* name, const char* password, int32_t authType) {
    smtp.userName = name;
    smtp.password = password;
    smtp.authType = authType;
}

class AuthReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(AuthReplies, VerdictTextAndLinesSent) {
    const ReplyCase& c = GetParam();
    std::vector<Peer::Step> script{Peer::Send("220 peer.test\r\n"), Peer::ExpectLine(),
                                   Peer::Send(std::string("250-peer.test\r\n250 ") + c.authLine + "\r\n")};
    for (const std::string& reply : c.replies) {
        script.push_back(Peer::ExpectLine());
        script.push_back(reply.empty() ? Peer::Close() : Peer::Send(reply));
    }
    Peer peer(script);
    const ScopedEnv noAccountFile("NTLM_USER_FILE", nullptr);
    TestEngine engine;
    c.setup(engine.smtp);
    ASSERT_TRUE(engine.smtp.ConnectServer(peer.entry()));
    ASSERT_TRUE(engine.smtp.SayHello()) << engine.smtp.lastError;
    EXPECT_EQ(engine.smtp.Authenticate(), c.result);
    if (!c.lastError.empty()) {
        EXPECT_EQ(engine.smtp.lastError, c.lastError);
    }
    engine.smtp.CloseSocket(engine.smtp.socket);
    std::vector<std::string> transcript = peer.Transcript();
    ASSERT_FALSE(transcript.empty());
    transcript.erase(transcript.begin());  // EHLO
    EXPECT_THAT(transcript, ElementsAreArray(c.sent));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, AuthReplies,
    ::testing::Values(
        // Codes count only at the start of a reply.
        ReplyCase{"LoginRefusalWith235Inside", [](CSmtp& s) { User(s, "u", "p", 0); }, "AUTH LOGIN",
                  {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "535 5.7.8 refused 12354235\r\n"}, false,
                  "Server says: 535 5.7.8 refused 12354235\r\n", {"AUTH LOGIN\r\n", "dQ==\r\n", "cA==\r\n"}},
        ReplyCase{"LoginRefusalWith334InsideSendsNoCredentials", [](CSmtp& s) { User(s, "u", "p", 0); },
                  "AUTH LOGIN", {"504 not 334 here\r\n"}, false, "Server says: 504 not 334 here\r\n",
                  {"AUTH LOGIN\r\n"}},
        ReplyCase{"LoginPromptsAreNotDecoded", [](CSmtp& s) { User(s, "u", "p", 0); }, "AUTH LOGIN",
                  {"334 anything\r\n", "334\r\n", "235 ok\r\n"}, true, "Server says: 235 ok\r\n",
                  {"AUTH LOGIN\r\n", "dQ==\r\n", "cA==\r\n"}},
        // RFC 4616's example, as one line written in two pieces.
        ReplyCase{"PlainRfc4616", [](CSmtp& s) { User(s, "tim", "tanstaaftanstaaf", 3); }, "AUTH PLAIN",
                  {"235 2.7.0 ok\r\n"}, true, "", {"AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n"}},
        ReplyCase{"Plain235AfterOtherText", [](CSmtp& s) { User(s, "tim", "tanstaaftanstaaf", 3); }, "AUTH PLAIN",
                  {"250 ok 235\r\n"}, false, "Server says: 250 ok 235\r\n",
                  {"AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n"}},
        // RFC 2195's example.
        ReplyCase{"CramMd5Rfc2195", [](CSmtp& s) { User(s, "tim", "tanstaaftanstaaf", -1); }, "AUTH CRAM-MD5",
                  {"334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n", "235 ok\r\n"}, true, "",
                  {"AUTH CRAM-MD5\r\n", "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n"}},
        ReplyCase{"CramMd5235AfterOtherText", [](CSmtp& s) { User(s, "tim", "tanstaaftanstaaf", 2); }, "AUTH LOGIN",
                  {"334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n", "535 no 235\r\n"}, false,
                  "Server says: 535 no 235\r\n",
                  {"AUTH CRAM-MD5\r\n", "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n"}},
        ReplyCase{"CramMd5ChallengeWithoutSpace", [](CSmtp& s) { User(s, "u", "p", 2); }, "AUTH CRAM-MD5",
                  {"334\r\n"}, false, "Server says: 334\r\n", {"AUTH CRAM-MD5\r\n"}},
        // The EHLO step's text is not left behind when the connection drops.
        ReplyCase{"CramMd5ConnectionDropped", [](CSmtp& s) { User(s, "u", "p", 2); }, "AUTH CRAM-MD5", {""}, false,
                  "socket error", {"AUTH CRAM-MD5\r\n"}},
        ReplyCase{"NtlmRefusedCommand", [](CSmtp& s) { User(s, "u", "p", 1); }, "AUTH NTLM",
                  {"504 5.5.4 no 334\r\n"}, false, "Server says: 504 5.5.4 no 334\r\n", {"AUTH NTLM\r\n"}},
        // A challenge reply without a challenge: the failure text is the reply alone.
        ReplyCase{"NtlmChallengeWithoutSpace", [](CSmtp& s) { User(s, "u", "p", 1); }, "AUTH NTLM",
                  {"334 \r\n", "334\r\n"}, false, "334\r\n", {"AUTH NTLM\r\n", kNegotiate}},
        ReplyCase{"NtlmEmptyChallenge", [](CSmtp& s) { User(s, "u", "p", 1); }, "AUTH NTLM", {"334 \r\n", "334 \r\n"},
                  false, "334 \r\n", {"AUTH NTLM\r\n", kNegotiate}},
        ReplyCase{"NtlmTruncatedChallenge", [](CSmtp& s) { User(s, "u", "p", 1); }, "AUTH NTLM",
                  {"334 \r\n", "334 " + kTruncatedType2 + "\r\n"}, false, "final generate client context failed",
                  {"AUTH NTLM\r\n", kNegotiate}},
        ReplyCase{"NtlmChallengeNotNtlm", [](CSmtp& s) { User(s, "u", "p", 1); }, "AUTH NTLM",
                  {"334 \r\n", "334 aGVsbG8gd29ybGQ=\r\n"}, false, "final generate client context failed",
                  {"AUTH NTLM\r\n", kNegotiate}},
        // The account's credentials without NTLM_USER_FILE: nothing to log in with.
        ReplyCase{"NtlmAccountWithoutUserFile", [](CSmtp& s) { User(s, "NTLM", "ntlm", 1); }, "AUTH NTLM",
                  {"334 \r\n"}, false, "generate client context failed", {"AUTH NTLM\r\n"}},
        // No MSN package exists here.
        ReplyCase{"MsnOffered", [](CSmtp& s) { User(s, "u", "p", -1); }, "AUTH MSN", {"334 \r\n"}, false,
                  "Query NTLM Package failed", {"AUTH MSN\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillpost::test
