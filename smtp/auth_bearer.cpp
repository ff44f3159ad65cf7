// OAuth 2.0 access tokens: AUTH XOAUTH2 (the form the large providers take) or OAUTHBEARER
// (RFC 7628) when only that is offered. The token goes in the AUTH line itself, masked in the log.
// A refused token is answered with 334 and a base64 JSON document; the client ends the exchange
// with the empty (XOAUTH2) or ^A (OAUTHBEARER) response and reports the document decoded.
#include "compose/base64.h"
#include "smtp/smtp_engine.h"

namespace quillpost {
namespace {

// RFC 5801 saslname: "," and "=" are written as "=2C" and "=3D".
std::string SaslName(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c == ',') out += "=2C";
        else if (c == '=') out += "=3D";
        else out += c;
    }
    return out;
}

bool HasControlCharacter(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

bool CSmtp::AuthenticateBearer() {
    // ^A separates the fields of the response: a user name or token holding one (or a line
    // break) would add fields of its own.
    if (HasControlCharacter(userName) || HasControlCharacter(password)) {
        lastError = "the user name or the access token holds a control character\r\n";
        return false;
    }
    const bool xoauth2 = serverBearer == BearerMechanism::kXOAuth2;
    const std::string mechanism = xoauth2 ? "XOAUTH2" : "OAUTHBEARER";
    const std::string response = xoauth2 ? "user=" + userName + "\x01" "auth=Bearer " + password + "\x01\x01"
                                         : "n,a=" + SaslName(userName) + ",\x01" "auth=Bearer " + password + "\x01\x01";
    const std::string command = "AUTH " + mechanism + " ";
    std::string reply;
    lastError = "socket error";
    if (!SendCredentials(command + EncodeBase64(response) + "\r\n", command) || !ReadReply(reply, "\r\n"))
        return false;
    lastError = "Server says: " + reply;
    if (ReplyCodeIs(reply, "235")) return true;
    if (!ReplyCodeIs(reply, "334")) return false;

    const std::string document = DecodeBase64(std::string_view(reply).substr(3));
    std::string final;
    lastError = "socket error";
    if (!SendCommand(xoauth2 ? "\r\n" : EncodeBase64("\x01") + "\r\n") || !ReadReply(final, "\r\n")) return false;
    lastError = "Server says: 334 " + document + "\r\n" + final;
    return false;
}

}  // namespace quillpost
