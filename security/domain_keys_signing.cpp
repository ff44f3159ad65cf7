// DomainKeys and DKIM signing of a finished message: both signatures cover the message exactly as
// it leaves the composer, and their headers go in front of it (DKIM-Signature first). Nothing may
// change the message after this, since any changed byte of a signed header or of the body breaks
// the signatures.
#include "compose/smtp_message.h"

#include "compose/base64.h"
#include "security/crypto_codes.h"
#include "security/openssl_handles.h"
#include "security/signing_settings.h"


namespace quillpost {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// "s=selector;d=domain;\r\n  h=...;\r\n  "
std::string KeyAndHeaderTags(const DkSigner& signer) {
    std::string tags = "s=" + signer.selector + ";d=" + signer.domain + ";\r\n  ";
    tags += signer.headerList;
    tags += ";\r\n  ";
    return tags;
}

}  // namespace

// The body is what follows the first empty line, its trailing line breaks reduced to one CR LF; a
// body of line breaks only adds nothing to the DomainKeys hash and is one CR LF for DKIM.
bool CSmtpMessage::SignDomainKeys(std::string& message, const std::string& settingsFile, int& failureCode) {
    const size_t headerEnd = message.find(kHeaderEnd);
    const std::string_view text(message);
    const std::string_view headerBlock = headerEnd == std::string::npos ? text : text.substr(0, headerEnd + 2);
    std::string_view body = headerEnd == std::string::npos ? std::string_view() : text.substr(headerEnd + 4);
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);

    DkSigner dk;
    DkSigner dkim;
    bool dkimWanted = false;
    // A message that cannot be signed goes out unsigned; the log says why.
    if (!LoadSigningSettings(*this, dk, dkim, headerBlock, settingsFile, dkimWanted)) return true;

    if (!body.empty() && !(dk.HashData("\r\n") && dk.HashData(body) && dk.HashData("\r\n"))) {
        failureCode = dk.GetLastError();
        return false;
    }
    if (!dk.Sign()) {
        failureCode = dk.GetLastError();
        return false;
    }
    std::string dkHeader = "DomainKey-Signature: a=rsa-sha1; q=dns; c=simple;\r\n  " + KeyAndHeaderTags(dk) + "b=";
    AppendBase64(dkHeader, dk.GetSignature(), false, 76, "\r\n");
    dkHeader += "\r\n";

    std::string dkimHeader;
    if (dkimWanted) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestSize = 0;
        const EvpMdCtxPtr bodyHash(EVP_MD_CTX_new());
        if (!bodyHash || EVP_DigestInit_ex(bodyHash.get(), EVP_sha1(), nullptr) != 1 ||
            EVP_DigestUpdate(bodyHash.get(), body.data(), body.size()) != 1 ||
            EVP_DigestUpdate(bodyHash.get(), "\r\n", 2) != 1 ||
            EVP_DigestFinal_ex(bodyHash.get(), digest, &digestSize) != 1) {
            message.insert(0, dkHeader);
            failureCode = static_cast<int32_t>(crypto_code::kFailed);
            return false;
        }
        dkimHeader = "DKIM-Signature: v=1; a=rsa-sha1; c=simple/simple;\r\n  " + KeyAndHeaderTags(dkim) + "bh=";
        AppendBase64(dkimHeader, std::string_view(reinterpret_cast<const char*>(digest), digestSize), false, 76,
                     "\r\n");
        dkimHeader += ";\r\n  b=";
        if (!dkim.HashData(dkimHeader) || !dkim.Sign()) {
            message.insert(0, dkHeader);
            failureCode = dkim.GetLastError();
            return false;
        }
        AppendBase64(dkimHeader, dkim.GetSignature(), false, 76, "\r\n");
        dkimHeader += "\r\n";
    }
    message.insert(0, dkimHeader + dkHeader);
    return true;
}

}  // namespace quillpost
