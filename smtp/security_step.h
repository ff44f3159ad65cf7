// The two-step security-package exchange shared by SMTP AUTH NTLM and NTLM proxy authentication:
// each step takes the peer's token (none at first) and gives the token to send next. The only
// package is "NTLM", our own NTLMv2 client. Knows nothing of the protocol that carries the tokens.
#pragma once

#include "smtp/ntlm_client.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

// Credentials passed to the package; without them the package takes the account's own, which on
// Linux are the first entry of the file named by NTLM_USER_FILE ("DOMAIN:USER:PASSWORD" lines).
using SecurityIdentity = NtlmIdentity;

// One exchange: the credentials once acquired and the context once made. Both are released with
// the state.
struct SecurityState {
    bool contextExists = false;
    std::optional<NtlmIdentity> credentials;
    std::unique_ptr<NtlmClient> context;
};

struct SecurityToken {
    std::string bytes;
    bool done = false;  // false: the package expects another step
};

// Whether the package exists here.
bool QuerySecurityPackage(std::string_view package);

// The first step makes the context and gives the package's first token; the second takes the
// peer's token as input. Nullopt on any failure (no such package, no credentials, a bad token).
std::optional<SecurityToken> SecurityStep(SecurityState& state, const SecurityIdentity* identity,
                                          std::optional<std::string_view> input, std::string_view package);

// The split of a user name into user and domain: "DOM\user", "DOM/user", "user@dom", or no domain.
SecurityIdentity SplitIdentity(std::string_view userName, std::string_view password);

}  // namespace quillpost
