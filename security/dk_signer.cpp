/*
 * Makes DKIM signatures with an RSA or Ed25519 private key taken from a certificate store, a PFX
 * file, a PEM file or another signer. The calls have a fixed order: a load or ShareKeyOf supplies
 * the key, Prepare checks it against the algorithm and starts a hash, HashData feeds that hash
 * piece by piece, and Sign finishes it and leaves the result in signature_. Store and PFX loads
 * look in the key cache first and fill it after a successful read. Failures go through Fail, which
 * keeps a code and a reason.
 */
#include "security/dk_signer.h"

#include "platform/system/error_text.h"
#include "platform/system/read_file.h"
#include "security/cert_store.h"
#include "security/crypto_codes.h"
#include "security/pfx_loader.h"
#include "security/signing_key_cache.h"
#include "security/wiped_text.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace quillpost {
namespace {

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};

// Ed25519 shares SHA-256 with rsa-sha256, since ed25519-sha256 also signs a SHA-256 digest.
const EVP_MD* DigestOf(DkimAlgorithm algorithm) {
    return algorithm == DkimAlgorithm::kRsaSha1 ? EVP_sha1() : EVP_sha256();
}

// A PEM key file is never to ask for a pass phrase on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

std::string_view AlgorithmName(DkimAlgorithm algorithm) {
    switch (algorithm) {
        case DkimAlgorithm::kRsaSha1: return "rsa-sha1";
        case DkimAlgorithm::kRsaSha256: return "rsa-sha256";
        case DkimAlgorithm::kEd25519Sha256: return "ed25519-sha256";
    }
    return "rsa-sha256";
}

// Returns false so that callers can fail in one statement. Both fields are overwritten together,
// so an old reason does not linger beside a new code.
bool DkSigner::Fail(uint32_t code, std::string reason) {
    lastError_ = code;
    lastReason_ = std::move(reason);
    ERR_clear_error();
    return false;
}

// Accepts an entry only with both certificate and key. The public key is stored as a DER
// SubjectPublicKeyInfo, unlike the raw bytes LoadEd25519Key stores, and certificate_ is set last,
// once nothing more can fail.
bool DkSigner::TakeCertificate(KeyedCertificate entry) {
    if (!entry.certificate || !entry.key) {
        Release();
        return Fail(crypto_code::kNotFound);
    }
    unsigned char* der = nullptr;
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(entry.certificate.get()), &der);
    if (size <= 0) {
        Release();
        return Fail(crypto_code::kFailed);
    }
    publicKey_.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    certificate_ = std::move(entry);
    return true;
}

// An empty source means the key has no cache identity, which counts as a miss and sends the caller
// on to the full read.
bool DkSigner::TakeCached(const std::optional<std::string>& source) {
    if (!source) return false;
    std::optional<CachedKey> cached = FindCachedKey(*source);
    if (!cached) return false;
    certificate_ = std::move(cached->certificate);
    publicKey_ = std::move(cached->publicKey);
    return true;
}

bool DkSigner::LoadFromStore(std::string_view subject, uint32_t location, std::string_view storeName) {
    Release();
    const StoreLocation where = StoreLocationFromFlags(location);
    const std::optional<std::string> folder = CertStoreFolder(where, storeName);
    const std::optional<std::string> source = folder ? StoreKeySource(*folder, subject) : std::nullopt;
    if (TakeCached(source)) return true;
    CertStoreContents store = ReadCertStore(where, storeName);
    if (store.error != 0) return Fail(store.error);
    const KeyedCertificate* found = FindBySubject(store.certificates, subject);
    if (!found) return Fail(crypto_code::kNotFound);
    // The found entry belongs to the local store contents, which go away on return, so the signer
    // takes its own shares.
    if (!TakeCertificate({ShareCertificate(found->certificate.get()), ShareKey(found->key.get())})) return false;
    // Reached only after TakeCertificate succeeded, so a failed load is not cached.
    if (source) CacheKey(*source, certificate_, publicKey_);
    return true;
}

bool DkSigner::LoadFromPfx(const std::string& path, std::string_view utf8Password) {
    Release();
    const std::optional<std::string> source = PfxKeySource(path, utf8Password);
    if (TakeCached(source)) return true;
    std::string blob;
    if (const uint32_t error = ReadFileBytes(path, blob); error != 0) return Fail(error);
    PfxContents pfx = ReadPfx(blob, utf8Password);
    if (pfx.error != 0) return Fail(pfx.error);
    // The first keyed certificate in store order signs.
    const auto keyed = std::find_if(pfx.certificates.begin(), pfx.certificates.end(),
                                    [](const KeyedCertificate& entry) { return entry.key != nullptr; });
    if (keyed == pfx.certificates.end()) return Fail(crypto_code::kNotFound);
    if (!TakeCertificate(std::move(*keyed))) return false;
    if (source) CacheKey(*source, certificate_, publicKey_);
    return true;
}

bool DkSigner::LoadEd25519Key(const std::string& path) {
    Release();
    WipedText pem;
    if (const uint32_t error = ReadFileBytes(path, pem.str()); error != 0) return Fail(error);
    const BioPtr bio = MemoryBio(pem.str());
    EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    // An encrypted key also ends up here, because NoPassphrase makes the read fail.
    if (!key) return Fail(crypto_code::kBadEncoding, "no unencrypted PEM private key in " + path);
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return Fail(crypto_code::kBadAlgorithm, path + " holds no Ed25519 key");
    // An Ed25519 public key is exactly 32 bytes.
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &size) != 1) return Fail(crypto_code::kFailed);
    publicKey_.assign(reinterpret_cast<const char*>(raw), size);
    certificate_.key = std::move(key);
    return true;
}

// Shares the key but not a hash in progress, so this signer needs its own Prepare before HashData
// or Sign.
void DkSigner::ShareKeyOf(const DkSigner& other) {
    Release();
    certificate_ = {ShareCertificate(other.certificate_.certificate.get()), ShareKey(other.certificate_.key.get())};
    publicKey_ = other.publicKey_;
}

bool DkSigner::Prepare(DkimAlgorithm algorithm) {
    if (!certificate_.key) return Fail(win_error::kInvalidParameter);
    // Dropped before the checks, so that after a refused Prepare HashData and Sign fail instead of
    // continuing an earlier message.
    hash_.reset();
    const int kind = EVP_PKEY_get_base_id(certificate_.key.get());
    // The key kind must match exactly: rsa-sha1 and rsa-sha256 take an RSA key, ed25519-sha256 an
    // Ed25519 one.
    if (kind != (algorithm == DkimAlgorithm::kEd25519Sha256 ? EVP_PKEY_ED25519 : EVP_PKEY_RSA))
        return Fail(crypto_code::kBadAlgorithm);
    if (kind == EVP_PKEY_RSA && EVP_PKEY_get_bits(certificate_.key.get()) < kMinRsaKeyBits) {
        return Fail(crypto_code::kBadAlgorithm, "the RSA key has " + std::to_string(EVP_PKEY_get_bits(certificate_.key.get())) +
                                                    " bits, fewer than the " + std::to_string(kMinRsaKeyBits) +
                                                    " verifiers require");
    }
    EvpMdCtxPtr hash(EVP_MD_CTX_new());
    if (!hash || EVP_DigestInit_ex(hash.get(), DigestOf(algorithm), nullptr) != 1) return Fail(crypto_code::kFailed);
    algorithm_ = algorithm;
    hash_ = std::move(hash);
    return true;
}

bool DkSigner::HashData(std::string_view bytes) {
    if (!hash_) return Fail(win_error::kInvalidParameter);
    if (EVP_DigestUpdate(hash_.get(), bytes.data(), bytes.size()) != 1) return Fail(crypto_code::kFailed);
    return true;
}

bool DkSigner::Sign() {
    if (!hash_) return Fail(win_error::kInvalidParameter);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    const bool hashed = EVP_DigestFinal_ex(hash_.get(), digest, &digestSize) == 1;
    // A finished hash cannot take more data, so each signature needs a new Prepare, even after a
    // failure; a second Sign in a row returns kInvalidParameter.
    hash_.reset();
    if (!hashed) return Fail(crypto_code::kFailed);
    EVP_PKEY* key = certificate_.key.get();
    size_t size = static_cast<size_t>(EVP_PKEY_get_size(key));
    // Room for the largest signature of this key, such as 256 bytes for 2048-bit RSA; the resize
    // at the end trims it to the length written.
    signature_.resize(size);
    auto* out = reinterpret_cast<unsigned char*>(signature_.data());
    bool made = false;
    if (algorithm_ == DkimAlgorithm::kEd25519Sha256) {
        // PureEdDSA over the digest: the digest is the message Ed25519 signs.
        const EvpMdCtxPtr context(EVP_MD_CTX_new());
        // Ed25519 hashes internally, so OpenSSL requires a null digest here and a one-shot
        // EVP_DigestSign.
        made = context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
               EVP_DigestSign(context.get(), out, &size, digest, digestSize) == 1;
    } else {
        // The data is already hashed, so EVP_PKEY_sign gets the digest itself. Naming the digest
        // algorithm puts its identifier inside the PKCS #1 padding; without it verifiers would
        // reject the signature.
        const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new(key, nullptr));
        made = context && EVP_PKEY_sign_init(context.get()) == 1 &&
               EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
               EVP_PKEY_CTX_set_signature_md(context.get(), DigestOf(algorithm_)) == 1 &&
               EVP_PKEY_sign(context.get(), out, &size, digest, digestSize) == 1;
    }
    if (!made) {
        signature_.clear();
        return Fail(crypto_code::kFailed);
    }
    signature_.resize(size);
    return true;
}

// Ends any running hash along with the key, so Sign cannot go on to use a key that is gone.
void DkSigner::Release() {
    hash_.reset();
    certificate_ = {};
}

}  // namespace quillpost
