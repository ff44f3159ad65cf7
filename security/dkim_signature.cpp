/*
 * Assembles a DKIM-Signature header in two steps: the body digest is computed on its own and
 * handed in as text, then the header is written up to an empty b=, hashed after the signed fields
 * and completed with the signature.
 */
#include "security/dkim_signature.h"

#include "compose/base64.h"
#include "security/openssl_handles.h"

namespace quillpost {

std::string KeyAndHeaderTags(const DkSigner& signer) {
    return "s=" + signer.selector + ";d=" + signer.domain + ";\r\n  " + signer.headerList + ";\r\n  ";
}

std::string DkimBodyHash(std::string_view text, std::string_view end, DkimAlgorithm algorithm) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const EvpMdCtxPtr hash(EVP_MD_CTX_new());
    // Both rsa-sha256 and ed25519-sha256 take SHA-256 here, so a caller can use one result for the
    // two.
    if (!hash || EVP_DigestInit_ex(hash.get(), algorithm == DkimAlgorithm::kRsaSha1 ? EVP_sha1() : EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(hash.get(), text.data(), text.size()) != 1 ||
        EVP_DigestUpdate(hash.get(), end.data(), end.size()) != 1 || EVP_DigestFinal_ex(hash.get(), digest, &size) != 1) {
        return {};
    }
    return EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string DkimSignatureHeader(DkSigner& signer, DkimAlgorithm algorithm, const DkimChoices& choices,
                                const SignedFields& fields, std::string_view bodyHash) {
    std::string header = "DKIM-Signature: v=1; a=" + std::string(AlgorithmName(algorithm)) +
                         "; c=" + choices.CanonicalizationTag() + ";\r\n  " + KeyAndHeaderTags(signer) + "bh=" +
                         std::string(bodyHash) + ";\r\n  b=";
    // The order counts, since verifiers hash the signed fields first and then this header with b=
    // empty and no closing CR LF. From here on the header may only grow behind b=.
    if (!signer.HashData(fields.data) ||
        !signer.HashData(CanonicalField(header, choices.relaxedHeaders, false)) || !signer.Sign()) {
        return {};
    }
    AppendBase64(header, signer.GetSignature(), false, 76, "\r\n");
    header += "\r\n";
    return header;
}

}  // namespace quillpost
