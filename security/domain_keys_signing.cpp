// DomainKeys and DKIM signing of a finished message: the signatures cover the message exactly as it
// leaves the composer, and their headers go in front of it (the DKIM-Signature headers first, an
// Ed25519 one above the RSA one). Nothing may change the message after this, since any changed
// byte of a signed header or of the body breaks the signatures. DomainKeys is rsa-sha1 and simple,
// its only form; DKIM takes the algorithm and canonicalization of the settings file.
#include "compose/smtp_message.h"

#include "compose/base64.h"
#include "platform/system/error_text.h"
#include "platform/system/log_file.h"
#include "security/crypto_codes.h"
#include "security/dkim_signature.h"
#include "security/openssl_handles.h"
#include "security/signed_headers.h"
#include "security/signing_settings.h"

#include <cstdio>

namespace quillpost {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Settings that cannot sign let the message go out unsigned: the log line says why, and so does
// *why for a caller that asked.
bool LeaveUnsigned(const CSmtpMessage& composer, std::string* why, const char* format, int32_t code,
                   std::string_view reason = {}) {
    char text[96];
    std::snprintf(text, sizeof text, format, code);
    std::string line = text;
    if (!reason.empty()) line.append(": ").append(reason);
    WriteLogText(composer.LogPath, line + "\r\n");
    if (why) *why = std::move(line);
    return true;
}

}  // namespace

// The body is what follows the first empty line, its trailing line breaks reduced to one CR LF; a
// body of line breaks only adds nothing to the DomainKeys hash and is one CR LF for simple DKIM.
bool CSmtpMessage::SignDomainKeys(std::string& message, const std::string& settingsFile, int& failureCode,
                                  std::string* unsignedReason) {
    const size_t headerEnd = message.find(kHeaderEnd);
    const std::string_view text(message);
    const std::string_view headerBlock = headerEnd == std::string::npos ? text : text.substr(0, headerEnd + 2);
    const std::string_view rawBody = headerEnd == std::string::npos ? std::string_view() : text.substr(headerEnd + 4);
    std::string_view body = rawBody;
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
    const auto leaveUnsigned = [&](const char* format, int32_t code, std::string_view reason = {}) {
        return LeaveUnsigned(*this, unsignedReason, format, code, reason);
    };

    SigningSettings settings;
    if (const uint32_t error = ReadSigningSettings(settingsFile, settings); error != 0) {
        return leaveUnsigned("%d Failed to read DK file", static_cast<int32_t>(error));
    }
    // A signature without s= and d= names no key: every verifier rejects it, so none is made.
    if (settings.selector.empty() || settings.domain.empty()) {
        return leaveUnsigned("%d Failed to read DK selector or domain", 0);
    }
    DkimChoices choices;
    if (settings.dkimWanted) {
        if (const std::string problem = ReadDkimChoices(settings, choices); !problem.empty()) {
            return leaveUnsigned("%d Failed to read DK file", static_cast<int32_t>(win_error::kInvalidParameter),
                                 problem);
        }
    }
    for (const std::string& exposed : ExposedSecrets(settings, settingsFile))
        WriteLogText(LogPath, "Warning: " + exposed + "\r\n");

    DkSigner dk;
    dk.selector = settings.selector;
    dk.domain = settings.domain;
    if (!LoadSigningKey(settings, dk)) {
        return leaveUnsigned("%d Failed to load DK certificate", dk.GetLastError());
    }
    DK_PublicKey = EncodeBase64(dk.GetPublicKey());
    if (!dk.Prepare(DkimAlgorithm::kRsaSha1)) {
        return leaveUnsigned("%d Failed to prepare DK signature", dk.GetLastError(), dk.GetLastReason());
    }
    DkSigner rsa;
    DkSigner ed25519;
    if (settings.dkimWanted) {
        rsa.ShareKeyOf(dk);
        rsa.selector = settings.selector;
        rsa.domain = settings.domain;
        if (!rsa.Prepare(choices.rsaAlgorithm)) {
            return leaveUnsigned("%d Failed to prepare DK signature", rsa.GetLastError(), rsa.GetLastReason());
        }
        if (choices.ed25519) {
            ed25519.selector = Ed25519Selector(settings);
            ed25519.domain = settings.domain;
            if (!ed25519.LoadEd25519Key(settings.ed25519Key)) {
                return leaveUnsigned("%d Failed to load DKIM Ed25519 key", ed25519.GetLastError(),
                                     ed25519.GetLastReason());
            }
            if (!ed25519.Prepare(DkimAlgorithm::kEd25519Sha256)) {
                return leaveUnsigned("%d Failed to prepare DK signature", ed25519.GetLastError(),
                                     ed25519.GetLastReason());
            }
        }
    }

    const SignedFields dkFields = DomainKeysFields(headerBlock);
    dk.headerList = dkFields.headerList;
    bool dkSigned = dk.HashData(dkFields.data);
    if (dkSigned && !body.empty()) dkSigned = dk.HashData("\r\n") && dk.HashData(body) && dk.HashData("\r\n");
    if (!dkSigned || !dk.Sign()) {
        failureCode = dk.GetLastError();
        return false;
    }
    std::string dkHeader = "DomainKey-Signature: a=rsa-sha1; q=dns; c=simple;\r\n  " + KeyAndHeaderTags(dk) + "b=";
    AppendBase64(dkHeader, dk.GetSignature(), false, 76, "\r\n");
    dkHeader += "\r\n";
    if (!settings.dkimWanted) {
        message.insert(0, dkHeader);
        return true;
    }

    const SignedFields fields = DkimFields(headerBlock, choices.relaxedHeaders);
    rsa.headerList = ed25519.headerList = fields.headerList;
    // The simple body is hashed in place; the relaxed one is a copy.
    const std::string relaxedBody = choices.relaxedBody ? RelaxedBody(rawBody) : std::string();
    const std::string_view canonicalBody = choices.relaxedBody ? std::string_view(relaxedBody) : body;
    const std::string_view canonicalEnd = choices.relaxedBody ? "" : "\r\n";
    std::string dkimHeaders;
    std::string sha256BodyHash;  // shared by rsa-sha256 and ed25519-sha256
    for (DkSigner* signer : {&ed25519, &rsa}) {
        if (signer == &ed25519 && !choices.ed25519) continue;
        const DkimAlgorithm algorithm = signer == &ed25519 ? DkimAlgorithm::kEd25519Sha256 : choices.rsaAlgorithm;
        const bool sha1 = algorithm == DkimAlgorithm::kRsaSha1;
        if (!sha1 && sha256BodyHash.empty()) sha256BodyHash = DkimBodyHash(canonicalBody, canonicalEnd, algorithm);
        const std::string bodyHash = sha1 ? DkimBodyHash(canonicalBody, canonicalEnd, algorithm) : sha256BodyHash;
        const std::string header = bodyHash.empty() ? std::string() : DkimSignatureHeader(*signer, algorithm, choices, fields, bodyHash);
        if (header.empty()) {
            message.insert(0, dkHeader);
            failureCode = bodyHash.empty() ? static_cast<int32_t>(crypto_code::kFailed) : signer->GetLastError();
            return false;
        }
        dkimHeaders += header;
    }
    message.insert(0, dkimHeaders + dkHeader);
    return true;
}

}  // namespace quillpost
