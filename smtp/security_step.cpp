// The security-package step over the NTLMv2 client, and the account credentials read from
// NTLM_USER_FILE in the format of gss-ntlmssp.
#include "smtp/security_step.h"

#include "platform/text/text_util.h"
#include "smtp/ntlm_crypto.h"

#include <cstdlib>
#include <fstream>

namespace quillpost {
namespace {

// The first "DOMAIN:USER:PASSWORD" line; the password is the rest of the line, colons included.
std::optional<NtlmIdentity> AccountCredentials() {
    const char* path = std::getenv("NTLM_USER_FILE");
    if (path == nullptr || *path == '\0') return std::nullopt;
    // A file that cannot be opened needs no check of its own: getline fails at once and the result
    // is nullopt.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // getline removes only the line feed; with CRLF line ends the carriage return would
        // otherwise become part of the password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        // Fewer than two colons or an empty user skips the line, but an empty domain or password
        // passes.
        if (second == std::string::npos || second == first + 1) continue;
        // The user goes first here, unlike in the file: "CORP:bob:a:b" gives user "bob", domain
        // "CORP", password "a:b".
        return NtlmIdentity{line.substr(first + 1, second - first - 1), line.substr(0, first), line.substr(second + 1)};
    }
    return std::nullopt;
}

}  // namespace

bool QuerySecurityPackage(std::string_view package) {
    return EqualsIgnoreCase(package, "NTLM") && NtlmCryptoAvailable();
}

std::optional<SecurityToken> SecurityStep(SecurityState& state, const SecurityIdentity* identity,
                                          std::optional<std::string_view> input, std::string_view package) {
    if (!QuerySecurityPackage(package)) return std::nullopt;
    // contextExists stays true after the context is released, so a third call with the same state
    // fails below instead of starting over; a new exchange needs a fresh SecurityState.
    if (!state.contextExists) {
        // A given identity wins even if its fields are empty. Without credentials contextExists
        // stays false, so a later call is again a first step.
        state.credentials = identity != nullptr ? std::optional<NtlmIdentity>(*identity) : AccountCredentials();
        if (!state.credentials) return std::nullopt;
        state.context = std::make_unique<NtlmClient>(*state.credentials);
        state.contextExists = true;
        return SecurityToken{state.context->Negotiate(), false};
    }
    if (!input || !state.context) return std::nullopt;
    std::optional<std::string> answer = state.context->Authenticate(*input);
    state.context.reset();  // an NTLM context answers one challenge only
    if (!answer) return std::nullopt;
    return SecurityToken{std::move(*answer), true};
}

SecurityIdentity SplitIdentity(std::string_view userName, std::string_view password) {
    SecurityIdentity identity;
    identity.password.assign(password);
    // Slashes are looked for before "@", so "CORP\bob@x" gives domain "CORP" and user "bob@x".
    if (const size_t slash = userName.find_first_of("\\/"); slash != std::string_view::npos) {
        identity.domain.assign(userName.substr(0, slash));
        identity.user.assign(userName.substr(slash + 1));
    } else if (const size_t at = userName.find('@'); at != std::string_view::npos) {
        identity.user.assign(userName.substr(0, at));
        identity.domain.assign(userName.substr(at + 1));
    } else {
        identity.user.assign(userName);
    }
    return identity;
}

}  // namespace quillpost
