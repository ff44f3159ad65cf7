/*
 * Loads a certificate with its private key and runs one OpenSSL signing context over data that
 * arrives in pieces. The order is a load or ShareKeyOf, then Prepare, HashData as often as needed,
 * and Sign. Both loads ask the process-wide key cache first and file what they had to read
 * themselves. Failures return false and leave their code in lastError_, which a later success does
 * not reset.
 */
#include "security/dk_signer.h"

#include "platform/error_text.h"
#include "platform/read_file.h"
#include "security/cert_store.h"
#include "security/crypto_codes.h"
#include "security/pfx_loader.h"
#include "security/signing_key_cache.h"

#include <openssl/err.h>

namespace quillpost {

// OpenSSL queues errors per thread; clearing the queue keeps this failure from being taken for
// that of a later, unrelated call.
bool DkSigner::Fail(uint32_t code) {
    lastError_ = code;
    ERR_clear_error();
    return false;
}

// The gate for freshly loaded keys: both halves must be present, or the signer is left without a
// certificate.
bool DkSigner::TakeCertificate(KeyedCertificate entry) {
    if (!entry.certificate || !entry.key) {
        Release();
        return Fail(crypto_code::kNotFound);
    }
    unsigned char* der = nullptr;
    // With a null der, OpenSSL allocates the buffer itself, so it has to be freed with
    // OPENSSL_free.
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

// No source text means the source could not be described, which counts as a miss. A hit skips
// TakeCertificate because the loads below cache only what has passed it.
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
    // Taken before the store is read. If a file changes in between, the key is filed under the old
    // state and the next load misses instead of finding an outdated key.
    const std::optional<std::string> source = folder ? StoreKeySource(*folder, subject) : std::nullopt;
    if (TakeCached(source)) return true;
    CertStoreContents store = ReadCertStore(where, storeName);
    if (store.error != 0) return Fail(store.error);
    const KeyedCertificate* found = FindBySubject(store.certificates, subject);
    if (!found) return Fail(crypto_code::kNotFound);
    // found points into store, which ends with this function, so the signer takes references of
    // its own.
    if (!TakeCertificate({ShareCertificate(found->certificate.get()), ShareKey(found->key.get())})) return false;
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
    // The certificate of the key comes first when there is one.
    if (pfx.certificates.empty()) return Fail(crypto_code::kNotFound);
    // A PFX without a private key still has a first certificate, but with a null key, and ends
    // here as kNotFound.
    if (!TakeCertificate(std::move(pfx.certificates.front()))) return false;
    if (source) CacheKey(*source, certificate_, publicKey_);
    return true;
}

// The hash is not shared: this signer needs its own Prepare afterwards.
void DkSigner::ShareKeyOf(const DkSigner& other) {
    Release();
    certificate_ = {ShareCertificate(other.certificate_.certificate.get()), ShareKey(other.certificate_.key.get())};
    publicKey_ = other.publicKey_;
}

bool DkSigner::Prepare() {
    if (!certificate_.certificate) return Fail(win_error::kInvalidParameter);
    // Dropped first, so that after a failure below HashData and Sign refuse to run on an old hash.
    hash_.reset();
    // The signatures are rsa-sha1 by name: a key of any other kind cannot make them.
    if (EVP_PKEY_get_base_id(certificate_.key.get()) != EVP_PKEY_RSA) return Fail(crypto_code::kBadAlgorithm);
    EvpMdCtxPtr hash(EVP_MD_CTX_new());
    if (!hash || EVP_DigestSignInit(hash.get(), nullptr, EVP_sha1(), nullptr, certificate_.key.get()) != 1)
        return Fail(crypto_code::kFailed);
    hash_ = std::move(hash);
    return true;
}

bool DkSigner::HashData(std::string_view bytes) {
    if (!hash_) return Fail(win_error::kInvalidParameter);
    if (EVP_DigestSignUpdate(hash_.get(), bytes.data(), bytes.size()) != 1) return Fail(crypto_code::kFailed);
    return true;
}

bool DkSigner::Sign() {
    if (!hash_) return Fail(win_error::kInvalidParameter);
    size_t size = 0;
    // The first call only asks for the largest possible size, 256 bytes for a 2048-bit key; the
    // second signs and sets the real size.
    if (EVP_DigestSignFinal(hash_.get(), nullptr, &size) != 1) return Fail(crypto_code::kFailed);
    signature_.resize(size);
    if (EVP_DigestSignFinal(hash_.get(), reinterpret_cast<unsigned char*>(signature_.data()), &size) != 1) {
        signature_.clear();
        return Fail(crypto_code::kFailed);
    }
    signature_.resize(size);
    // A finished context takes no more data; another signature needs Prepare again.
    hash_.reset();
    return true;
}

void DkSigner::Release() {
    hash_.reset();
    certificate_ = {};
}

}  // namespace quillpost
