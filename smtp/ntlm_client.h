// An NTLMv2 client (MS-NLMP): the NEGOTIATE message, the parse of the server's CHALLENGE and the
// AUTHENTICATE message built from it. Knows nothing of SMTP or HTTP: callers carry the messages
// in their own framing. Only NTLMv2 responses are made; there is no LM or NTLMv1 fall-back, and
// no signing or sealing after the exchange.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

// 8-bit text in the system's ANSI code page; an empty domain is sent as empty.
struct NtlmIdentity {
    std::string user;
    std::string domain;
    std::string password;
};

// What the client uses of a CHALLENGE message, every field read inside the message's bounds.
struct NtlmChallenge {
    uint32_t flags = 0;
    std::array<uint8_t, 8> serverChallenge{};
    std::string targetInfo;               // the AV pairs up to and with MsvAvEOL; empty when absent
    std::optional<uint64_t> timestamp;    // MsvAvTimestamp
};

// Nullopt for anything that is not a well-formed CHALLENGE message.
std::optional<NtlmChallenge> ParseNtlmChallenge(std::string_view message);

// What the exchange would otherwise take from the clock, the random generator and the machine.
struct NtlmInputs {
    std::optional<uint64_t> time;  // FILETIME, 100 ns since 1601-01-01; the server's timestamp wins
    std::optional<std::array<uint8_t, 8>> clientChallenge;
    std::optional<std::array<uint8_t, 16>> sessionKey;  // the random key sent under RC4
    std::optional<std::string> workstation;             // default: the NetBIOS name
    std::array<uint8_t, 8> version{0, 0, 0, 0, 0, 0, 0, 15};  // product version, NTLM revision 15
};

class NtlmClient {
public:
    explicit NtlmClient(NtlmIdentity identity, NtlmInputs inputs = {});

    // The NEGOTIATE message; kept, because the message integrity code covers it.
    const std::string& Negotiate();
    // The AUTHENTICATE message answering challengeMessage; nullopt when the challenge is malformed
    // or asks for what this client does not do.
    std::optional<std::string> Authenticate(std::string_view challengeMessage);

private:
    NtlmIdentity identity_;
    NtlmInputs inputs_;
    std::string negotiate_;
};

}  // namespace quillpost
