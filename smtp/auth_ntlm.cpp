// AUTH NTLM and AUTH MSN: two security-package steps, the negotiate token answered by the server's
// challenge, then the authenticate token. Both tokens are masked in the log (the authenticate
// token allows offline password guessing). There is no MSN package here: that mechanism fails
// when the package is asked for.
#include "compose/base64.h"
#include "platform/text/text_util.h"
#include "smtp/security_step.h"
#include "smtp/smtp_engine.h"

namespace quillpost {

bool CSmtp::AuthenticateNtlm(std::string_view package) {
    std::string reply;
    lastError = "socket error";
    if (!SendAndRead(package == "MSN" ? "AUTH MSN\r\n" : "AUTH NTLM\r\n", reply)) return false;
    lastError = "Server says: " + reply;
    if (!ReplyCodeIs(reply, "334")) return false;
    if (!QuerySecurityPackage(package)) {
        lastError = "Query NTLM Package failed";
        return false;
    }
    // "NTLM" as both user name and password asks for the account's own credentials.
    const bool ownAccount = EqualsIgnoreCase(userName, "NTLM") && EqualsIgnoreCase(password, "NTLM");
    const SecurityIdentity identity = SplitIdentity(userName, password);
    SecurityState state;

    const std::optional<SecurityToken> negotiate =
        SecurityStep(state, ownAccount ? nullptr : &identity, std::nullopt, package);
    if (!negotiate) {
        lastError = "generate client context failed";
        return false;
    }
    lastError = "socket error";
    if (!SendCredentials(EncodeBase64(negotiate->bytes) + "\r\n") || !ReadReply(reply, "\r\n")) return false;
    lastError = "Server says: " + reply;
    if (!ReplyCodeIs(reply, "334")) return false;
    const size_t space = reply.find(' ');
    const std::string_view challenge =
        space == std::string::npos ? std::string_view() : TrimView(std::string_view(reply).substr(space + 1));
    if (challenge.empty()) {
        lastError = reply;
        return false;
    }

    const std::optional<SecurityToken> authenticate =
        SecurityStep(state, ownAccount ? nullptr : &identity, DecodeBase64(challenge), package);
    if (!authenticate) {
        lastError = "final generate client context failed";
        return false;
    }
    lastError = "socket error";
    if (!SendCredentials(EncodeBase64(authenticate->bytes) + "\r\n") || !ReadReply(reply, "\r\n")) return false;
    lastError = "Server says: " + reply;
    return ReplyCodeIs(reply, "235");
}

}  // namespace quillpost
