// The NTLMv2 client: the AUTHENTICATE message of MS-NLMP 4.2.4 byte for byte (time, client
// challenge and session key fixed as the document fixes them), the message integrity code when the
// server sends its time, and malformed CHALLENGE messages refused.
#include "compose/digest.h"
#include "smtp/hmac_md5.h"
#include "smtp/ntlm_client.h"
#include "smtp/security_step.h"
#include "tests/platform/scoped_env.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>


namespace quillpost::test {
namespace {

std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        while (hex[i] == ' ') ++i;
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

std::string ToHex(std::string_view bytes) { return LowerHex(bytes); }

// The payload field whose descriptor (length, allocated length, offset) stands at `at`.
std::string Field(const std::string& m, size_t at) {
    const size_t length = static_cast<uint8_t>(m[at]) | static_cast<uint8_t>(m[at + 1]) << 8;
    const size_t offset = static_cast<uint8_t>(m[at + 4]) | static_cast<uint8_t>(m[at + 5]) << 8;
    return m.substr(offset, length);
}

// MS-NLMP 4.2.4.3: the CHALLENGE_MESSAGE and the AUTHENTICATE_MESSAGE answering it.
const std::string kChallenge = FromHex(
    "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef00000000000000002400240044000000"
    "060070170000000f53006500720076006500720002000c0044006f006d00610069006e0001000c0053006500720076"
    "006500720000000000");
const std::string kAuthenticate = FromHex(
    "4e544c4d535350000300000018001800" "6c00000054005400840000000c000c00" "48000000080008005400000010001000"
    "5c00000010001000d8000000358288e2" "0501280a0000000f44006f006d006100" "69006e00550073006500720043004f00"
    "4d0050005500540045005200" "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"
    "68cd0ab851e51c96aabc927bebef6a1c" "01010000000000000000000000000000aaaaaaaaaaaaaaaa00000000"
    "02000c0044006f006d00610069006e0001000c005300650072007600650072000000000000000000"
    "c5dad2544fc9799094ce1ce90bc9d03e");

NtlmInputs DocumentInputs() {
    NtlmInputs inputs;
    inputs.time = 0;
    inputs.clientChallenge.emplace();
    inputs.clientChallenge->fill(0xaa);
    inputs.sessionKey.emplace();
    inputs.sessionKey->fill(0x55);
    inputs.workstation = "COMPUTER";
    inputs.version = {0x05, 0x01, 0x28, 0x0a, 0, 0, 0, 0x0f};
    return inputs;
}

TEST(NtlmClient, MsNlmpNtlmV2Example) {
    NtlmClient client({"User", "Domain", "Password"}, DocumentInputs());
    client.Negotiate();
    const std::optional<std::string> message = client.Authenticate(kChallenge);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(ToHex(*message), ToHex(kAuthenticate));
}

// Left to the client, the client challenge and the session key are fresh random bytes: two answers
// to the same challenge differ in both.
TEST(NtlmClient, ClientChallengeAndSessionKeyAreRandom) {
    std::vector<std::string> answers;
    for (int i = 0; i < 2; ++i) {
        NtlmInputs inputs;
        inputs.time = 0;
        NtlmClient client({"User", "Domain", "Password"}, inputs);
        client.Negotiate();
        const std::optional<std::string> message = client.Authenticate(kChallenge);
        ASSERT_TRUE(message.has_value());
        answers.push_back(*message);
    }
    // The client challenge ends the LMv2 response; field 52 is the encrypted session key.
    EXPECT_NE(Field(answers[0], 12).substr(16), Field(answers[1], 12).substr(16));
    EXPECT_EQ(Field(answers[0], 52).size(), 16u);
    EXPECT_NE(Field(answers[0], 52), Field(answers[1], 52));
}

TEST(NtlmClient, NegotiateOffersNtlmV2WithUnicodeAndKeyExchange) {
    NtlmClient client({"u", "", "p"});
    const std::string& negotiate = client.Negotiate();
    ASSERT_EQ(negotiate.size(), 40u);
    EXPECT_EQ(negotiate.substr(0, 12), std::string("NTLMSSP\0\1\0\0\0", 12));
    EXPECT_EQ(ToHex(negotiate.substr(12, 4)), "378208e2");
}

// A server that sends MsvAvTimestamp gets its own time back, an all-zero LMv2 response,
// MsvAvFlags saying a MIC is present, and the MIC over the three messages.
TEST(NtlmClient, ServerTimestampBringsAMic) {
    std::string challenge = kChallenge;
    // Replace the TargetInfo by one with a timestamp: NbDomainName, MsvAvTimestamp, EOL.
    const std::string info = FromHex("02000c0044006f006d00610069006e00" "07000800" "0102030405060708" "00000000");
    challenge.resize(0x38 + 12);
    challenge += info;
    challenge[40] = static_cast<char>(info.size());
    challenge[42] = static_cast<char>(info.size());
    challenge[44] = 0x44;
    NtlmInputs inputs = DocumentInputs();
    NtlmClient client({"User", "Domain", "Password"}, inputs);
    const std::string negotiate = client.Negotiate();
    const std::optional<std::string> message = client.Authenticate(challenge);
    ASSERT_TRUE(message.has_value());
    const std::string& m = *message;
    ASSERT_GT(m.size(), 88u);
    auto field = [&m](size_t at) { return Field(m, at); };
    EXPECT_EQ(field(12), std::string(24, '\0')) << "LMv2 response";
    const std::string nt = field(20);
    EXPECT_EQ(ToHex(nt.substr(24, 8)), "0102030405060708") << "the server's time";
    EXPECT_NE(nt.find(FromHex("0600040002000000")), std::string::npos) << "MsvAvFlags with the MIC bit";
    EXPECT_EQ(field(28), FromHex("44006f006d00610069006e00")) << "payload starts after the MIC";
    std::string zeroed = m;
    zeroed.replace(72, 16, std::string(16, '\0'));
    const std::optional<Md5Digest> mic = HmacMd5(negotiate + challenge + zeroed, std::string(16, '\x55'));
    ASSERT_TRUE(mic.has_value());
    EXPECT_EQ(ToHex(m.substr(72, 16)), ToHex(AsText(*mic)));
}

TEST(NtlmChallengeParse, RefusesWhatIsNotAWellFormedChallenge) {
    auto patched = [](size_t at, std::string bytes) {
        std::string message = kChallenge;
        message.replace(at, bytes.size(), bytes);
        return message;
    };
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"empty", ""},
        {"cut before the server challenge", kChallenge.substr(0, 31)},
        {"cut before the target info fields", kChallenge.substr(0, 47)},
        {"cut inside the target info", kChallenge.substr(0, kChallenge.size() - 1)},
        {"wrong signature", patched(0, "NTLMSSQ")},
        {"type 3, not 2", patched(8, "\3")},
        {"target info offset beyond the end", patched(44, std::string("\xff\xff\xff\xff", 4))},
        {"target info offset wraps", patched(40, std::string("\xff\xff\xff\xff\x01\x00\x00\x00", 8))},
        {"AV pair longer than the target info", patched(0x44 + 2, std::string("\xff\x00", 2))},
        {"no MsvAvEOL", patched(kChallenge.size() - 4, std::string("\x01\x00\x00\x00", 4))},
        {"MsvAvEOL with a length", patched(kChallenge.size() - 2, std::string("\x01\x00", 2))},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseNtlmChallenge(c.message).has_value()) << c.name;
        NtlmClient client({"User", "Domain", "Password"}, DocumentInputs());
        client.Negotiate();
        EXPECT_FALSE(client.Authenticate(c.message).has_value()) << c.name;
    }
    const std::optional<NtlmChallenge> parsed = ParseNtlmChallenge(kChallenge);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->flags, 0xe28a8233u);
    EXPECT_EQ(parsed->targetInfo.size(), 0x24u);
    EXPECT_FALSE(parsed->timestamp.has_value());
}

TEST(SecurityIdentity, SplitsDomainAndUser) {
    const struct {
        const char* userName;
        const char* user;
        const char* domain;
    } cases[] = {
        {"DOM\\alice", "alice", "DOM"}, {"DOM/alice", "alice", "DOM"}, {"alice@dom.test", "alice", "dom.test"},
        {"alice", "alice", ""},         {"a@b\\c", "c", "a@b"},        {"\\alice", "alice", ""},
    };
    for (const auto& c : cases) {
        const SecurityIdentity identity = SplitIdentity(c.userName, "pw");
        EXPECT_EQ(identity.user, c.user) << c.userName;
        EXPECT_EQ(identity.domain, c.domain) << c.userName;
        EXPECT_EQ(identity.password, "pw");
    }
}

// Two steps make the exchange: the first without input gives the negotiate token, the second
// answers the challenge and is done; a third has no context left. Only "NTLM" exists.
TEST(SecurityStep, TwoStepsThenDone) {
    const SecurityIdentity identity{"User", "Domain", "Password"};
    SecurityState state;
    const auto first = SecurityStep(state, &identity, std::nullopt, "NTLM");
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->done);
    EXPECT_TRUE(first->bytes.starts_with(std::string("NTLMSSP\0\1", 9)));
    EXPECT_FALSE(SecurityStep(state, &identity, std::nullopt, "NTLM").has_value()) << "second step needs input";
    SecurityState again;
    ASSERT_TRUE(SecurityStep(again, &identity, std::nullopt, "NTLM").has_value());
    const auto second = SecurityStep(again, &identity, std::string_view(kChallenge), "NTLM");
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->done);
    EXPECT_TRUE(second->bytes.starts_with(std::string("NTLMSSP\0\3", 9)));
    EXPECT_FALSE(SecurityStep(again, &identity, std::string_view(kChallenge), "NTLM").has_value());

    SecurityState msn;
    EXPECT_FALSE(QuerySecurityPackage("MSN"));
    EXPECT_FALSE(SecurityStep(msn, &identity, std::nullopt, "MSN").has_value());
}

// Without an identity the account's credentials come from NTLM_USER_FILE; without that file the
// first step fails.
TEST(SecurityStep, AccountCredentialsFromTheUserFile) {
    TempDir dir;
    const auto file = dir.path() / "users";
    WriteFile(file, "# accounts\n\nbroken line\nCORP:bob:pa:ss\nOTHER:carol:x\n");
    {
        const ScopedEnv noFile("NTLM_USER_FILE", nullptr);
        SecurityState none;
        EXPECT_FALSE(SecurityStep(none, nullptr, std::nullopt, "NTLM").has_value());
    }
    const ScopedEnv userFile("NTLM_USER_FILE", file.c_str());
    SecurityState state;
    EXPECT_TRUE(SecurityStep(state, nullptr, std::nullopt, "NTLM").has_value());
    ASSERT_TRUE(state.credentials.has_value());
    EXPECT_EQ(state.credentials->domain, "CORP");
    EXPECT_EQ(state.credentials->user, "bob");
    EXPECT_EQ(state.credentials->password, "pa:ss");
}

}  // namespace
}  // namespace quillpost::test
