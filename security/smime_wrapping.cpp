// S/MIME in the message build: the body entity wrapped as multipart/signed with a detached
// signature part, and the whole message replaced by an application/pkcs7-mime enveloped-data entity
// under its own header lines. A signature or an encryption that fails ends the build: no message
// goes out claiming a signature it lacks, or readable when it was to be encrypted.
#include "compose/base64.h"
#include "compose/compose_error.h"
#include "compose/smtp_message.h"
#include "compose/text_layout.h"
#include "platform/text/text_util.h"
#include "security/certificate.h"
#include "security/certificate_collection.h"

namespace quillpost {
namespace {

CCertificate* Signer(const ComPtr<ICertificate>& signer) { return dynamic_cast<CCertificate*>(signer.get()); }

CCertificateCollection* Recipients(const ComPtr<ICertificateCollection>& recipients) {
    return dynamic_cast<CCertificateCollection*>(recipients.get());
}

// Envelope lines name who the message goes to; a pickup reader needs them outside the encryption.
bool IsEnvelopeLine(std::string_view line) {
    return StartsWithIgnoreCase(line, "x-sender:") || StartsWithIgnoreCase(line, "x-receiver:");
}

}  // namespace

bool CSmtpMessage::SignsMessage() const {
    const CCertificate* signer = Signer(SignerCert);
    return signer && signer->HasKey();
}

bool CSmtpMessage::EncryptsMessage() const {
    const CCertificateCollection* recipients = Recipients(RecipientsCerts);
    return recipients && recipients->HasRecipient();
}

void CSmtpMessage::WrapSigned(std::string& out, const std::string& entity) {
    std::string signature;
    if (!Signer(SignerCert)->Sign(entity, signature)) throw ComposeError(Signer(SignerCert)->LastErrorText());
    Headers.Drop("Content-Type");
    const std::string boundary = Boundary(OutlookStyle() ? 'D' : 'S');
    out += "Content-Type: multipart/signed;\r\n\tprotocol=\"application/x-pkcs7-signature\";\r\n\tmicalg=";
    out += Signer(SignerCert)->Micalg();
    out += ";\r\n\tboundary=\"";
    out += boundary + "\"\r\n\r\n--" + boundary + "\r\n";
    out += entity;
    out += "\r\n--" + boundary + "\r\n";
    out += "Content-Type: application/x-pkcs7-signature;\r\n\tname=\"smime.p7s\"\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment;\r\n\tfilename=\"smime.p7s\"\r\n\r\n";
    AppendBase64(out, signature, true, 76, "\r\n");
    out += "\r\n--" + boundary + "--\r\n";
}

void CSmtpMessage::WrapEnveloped(std::string& message, size_t headerEnd) {
    const std::string_view headerLines = std::string_view(message).substr(0, headerEnd);
    std::string outer;
    std::string content;
    content.reserve(message.size());
    for (size_t at = 0; at < headerLines.size();) {
        size_t end = headerLines.find("\r\n", at);
        end = end == std::string_view::npos ? headerLines.size() : end + 2;
        // A folded line belongs to the field above it.
        while (end < headerLines.size() && (headerLines[end] == ' ' || headerLines[end] == '\t')) {
            const size_t next = headerLines.find("\r\n", end);
            end = next == std::string_view::npos ? headerLines.size() : next + 2;
        }
        const std::string_view field = headerLines.substr(at, end - at);
        outer += field;
        if (!IsEnvelopeLine(field)) content += field;
        at = end;
    }
    content.append(message, headerEnd, std::string::npos);

    std::string enveloped;
    if (!Recipients(RecipientsCerts)->Encrypt(static_cast<int32_t>(EncryptionAlgorithm), content, enveloped)) {
        throw ComposeError(Recipients(RecipientsCerts)->LastErrorText());
    }
    message = NormalizeLineBreaks(outer);
    // AES-GCM content is AuthEnvelopedData, labelled as RFC 8551 3.2.2 says.
    message += static_cast<int32_t>(EncryptionAlgorithm) == kAes256Gcm ? "Content-Type: application/pkcs7-mime;\r\n\tsmime-type=authEnveloped-data;"
                                                 : "Content-Type: application/pkcs7-mime;\r\n\tsmime-type=enveloped-data;";
    message += "\r\n\tname=smime.p7m\r\n"
               "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\tfilename=\"smime.p7m\"\r\n\r\n";
    AppendBase64(message, enveloped, true, 76, "\r\n");
}

}  // namespace quillpost
