// SMTP AUTH: the choice of mechanism and the LOGIN, PLAIN and CRAM-MD5 exchanges. Every line a
// client sends after the AUTH command carries credentials and is masked in the log; replies are
// judged by their code. NTLM and bearer tokens are in auth_ntlm.cpp and auth_bearer.cpp.
#include "compose/base64.h"
#include "compose/digest.h"
#include "smtp/hmac_md5.h"
#include "smtp/smtp_engine.h"

namespace quillpost {

bool CSmtp::Authenticate() {
    if (userName.empty()) return true;
    if ((specialFlags & kBearerTokenFlag) != 0) return AuthenticateBearer();
    switch (authType == -1 ? serverAuth : authType) {
        case 1: return AuthenticateNtlm("NTLM");
        case 2: return AuthenticateCramMd5();
        case 3: return AuthenticatePlain();
        case 4: return AuthenticateNtlm("MSN");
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
