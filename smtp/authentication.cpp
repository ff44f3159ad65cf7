// SMTP AUTH: the choice of mechanism and the LOGIN, PLAIN and CRAM-MD5 exchanges. Every line a
// client sends after the AUTH command carries credentials and is masked in the log; replies are
// judged by their code. NTLM and bearer tokens are in auth_ntlm.cpp and auth_bearer.cpp.
//
// Without TLS, CRAM-MD5 goes before the priority's LOGIN or PLAIN when the server offers it: the
// password then never crosses the network, only a digest of the server's challenge. A refused
// CRAM-MD5 ends the stage; there is no quiet second try with the password in clear.
#include "compose/base64.h"
#include "compose/digest.h"
#include "smtp/hmac_md5.h"
#include "smtp/smtp_engine.h"

namespace quillpost {
namespace {

// The mechanism numbers of authType and serverAuth.
constexpr int32_t kNtlm = 1, kCramMd5 = 2, kPlain = 3, kMsn = 4;

}  // namespace

bool CSmtp::ClearTextByChoice() const noexcept {
    return tlsActive != 1 && sslEnabled == 1 && startTls == 1 && (specialFlags & kOpportunisticTlsFlag) != 0;
}

int32_t CSmtp::ChosenMechanism() const {
    if (authType != -1) return authType;
    if (tlsActive == 1) return serverAuth;
    if ((offeredMechanisms_ & (1u << kCramMd5)) != 0) return kCramMd5;
    // Where LOGIN and PLAIN may not go, NTLM is the other mechanism that keeps the password home.
    if (ClearTextByChoice() && (offeredMechanisms_ & (1u << kNtlm)) != 0) return kNtlm;
    return serverAuth;
}

bool CSmtp::Authenticate() {
    if (userName.empty()) return true;
    const bool bearer = (specialFlags & kBearerTokenFlag) != 0;
    const int32_t mechanism = ChosenMechanism();
    if (ClearTextByChoice() && (bearer || (mechanism != kNtlm && mechanism != kCramMd5 && mechanism != kMsn))) {
        lastError = bearer ? "the server offers no TLS, so the access token would cross the network in clear"
                           : "the server offers no TLS, so the password would cross the network in clear";
        Log(lastError + "\r\n");
        return false;
    }
    if (bearer) return AuthenticateBearer();
    switch (mechanism) {
        case kNtlm: return AuthenticateNtlm("NTLM");
        case kCramMd5: return AuthenticateCramMd5();
        case kPlain: return AuthenticatePlain();
        case kMsn: return AuthenticateNtlm("MSN");
        default: return AuthenticateLogin();
    }
}

bool CSmtp::AuthenticateLogin() {
    std::string reply;
    lastError = "socket error";
    if (!SendAndRead("AUTH LOGIN\r\n", reply)) return false;
    lastError = "Server says: " + reply;
    if (!ReplyCodeIs(reply, "334")) return false;
    for (const std::string* secret : {&userName, &password}) {
        lastError = "socket error";
        if (!SendCredentials(EncodeBase64(*secret) + "\r\n") || !ReadReply(reply, "\r\n")) return false;
        lastError = "Server says: " + reply;
        if (!ReplyCodeIs(reply, secret == &userName ? "334" : "235")) return false;
    }
    return true;
}

// "AUTH PLAIN " and the credentials go out as two pieces of one line.
bool CSmtp::AuthenticatePlain() {
    std::string credentials;
    credentials.append(1, '\0').append(userName).append(1, '\0').append(password);
    std::string reply;
    lastError = "socket error";
    if (!SendCommand("AUTH PLAIN ") || !SendCredentials(EncodeBase64(credentials) + "\r\n") ||
        !ReadReply(reply, "\r\n"))
        return false;
    lastError = "Server says: " + reply;
    return ReplyCodeIs(reply, "235");
}

bool CSmtp::AuthenticateCramMd5() {
    std::string reply;
    lastError = "socket error";
    if (!SendAndRead("AUTH CRAM-MD5\r\n", reply)) return false;
    lastError = "Server says: " + reply;
    const size_t space = reply.find(' ');
    if (!ReplyCodeIs(reply, "334") || space == std::string::npos) return false;
    const std::optional<Md5Digest> digest = HmacMd5(DecodeBase64(std::string_view(reply).substr(space + 1)), password);
    if (!digest) {
        lastError = "can't hash data";
        return false;
    }
    const std::string response = userName + " " + LowerHex(AsText(*digest));
    lastError = "socket error";
    if (!SendCredentials(EncodeBase64(response) + "\r\n") || !ReadReply(reply, "\r\n")) return false;
    lastError = "Server says: " + reply;
    return ReplyCodeIs(reply, "235");
}

}  // namespace quillpost
