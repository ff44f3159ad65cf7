// The AUTH capability of an EHLO reply. The password mechanisms are taken by a fixed priority,
// not by the server's order: LOGIN whenever it is listed. A list that only follows "AUTH="
// (no space) is not read and leaves LOGIN. Every mechanism named is remembered too, so that a
// connection without TLS can take a challenge mechanism over the priority's choice.
#include "smtp/smtp_engine.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace quillpost {

void CSmtp::ParseAuthCapabilities(std::string_view ehloReply) {
    serverAuth = 0;
    offeredMechanisms_ = 0;
    serverBearer = BearerMechanism::kXOAuth2;
    std::string upper(ehloReply);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const size_t at = upper.find("AUTH ");
    if (at == std::string::npos || at + 5 >= upper.size()) return;
    const std::string_view offered = std::string_view(upper).substr(at + 5);
    static constexpr std::pair<const char*, int32_t> kPriority[] = {
        {"LOGIN", 0}, {"NTLM", 1}, {"CRAM-MD5", 2}, {"PLAIN", 3}, {"MSN", 4}};
    for (const auto& [word, mechanism] : kPriority) {
        if (offered.find(word) == std::string_view::npos) continue;
        if (offeredMechanisms_ == 0) serverAuth = mechanism;
        offeredMechanisms_ |= 1u << mechanism;
    }
    if (offered.find("XOAUTH2") == std::string_view::npos && offered.find("OAUTHBEARER") != std::string_view::npos)
        serverBearer = BearerMechanism::kOAuthBearer;
}

}  // namespace quillpost
