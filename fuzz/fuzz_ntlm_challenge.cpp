// Fuzzes the parse of the server's NTLM CHALLENGE message and the AUTHENTICATE message built from
// it: nothing may be read outside the input, the kept target information must lie inside it, and
// every field of the answer must lie inside the answer.
#include "smtp/ntlm_client.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

size_t Read(const std::string& bytes, size_t at, int width) {
    size_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

void Check(std::string_view message) {
    const size_t size = message.size();
    const std::optional<quillpost::NtlmChallenge> challenge = quillpost::ParseNtlmChallenge(message);
    if (!challenge) return;
    if (challenge->targetInfo.size() > size) __builtin_trap();
    if (!challenge->targetInfo.empty() && challenge->targetInfo.substr(challenge->targetInfo.size() - 4) != std::string(4, '\0'))
        __builtin_trap();

    quillpost::NtlmInputs inputs;
    inputs.time = 1;
    inputs.clientChallenge.emplace();
    inputs.sessionKey.emplace();
    inputs.workstation = "FUZZ";
    quillpost::NtlmClient client({"user", "DOMAIN", "password"}, inputs);
    client.Negotiate();
    const std::optional<std::string> answer = client.Authenticate(message);
    if (!answer) return;
    if (answer->size() < 64) __builtin_trap();
    for (size_t field = 12; field < 60; field += 8) {
        if (Read(*answer, field + 4, 4) + Read(*answer, field, 2) > answer->size()) __builtin_trap();
    }
}

}  // namespace

// OpenSSL's provider and method caches fill on first use and stay: fill them before the leak
// check of each input starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quillpost::NtlmClient warmUp({"user", "DOMAIN", "password"});
    warmUp.Negotiate();
    Check(std::string("NTLMSSP\0\2\0\0\0", 12) + std::string(20, '\0'));
    return 0;
}

// The input as it is, and behind a valid signature and message type, so that the fuzzer spends
// its time on the fields rather than on finding the signature.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Check(input);
    Check(std::string("NTLMSSP\0\2\0\0\0", 12) + std::string(input));
    return 0;
}
