// The list members of the collection and its encryption. The content-encryption algorithms are the
// old ones peers of this format read (RC2, RC4, DES, triple DES); RC2 and RC4 get 128-bit keys,
// never the 40 bits of export-grade defaults. They come from the legacy library context.
#include "security/certificate_collection.h"

#include "platform/bytes_variant.h"
#include "platform/error_text.h"
#include "platform/text_rules.h"
#include "security/certificate.h"
#include "security/certificate_handles.h"
#include "security/crypto_codes.h"
#include "platform/legacy_context.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

namespace quillpost {
namespace {

// Keeps an ordered list of Certificate objects and encrypts content to them as PKCS #7 enveloped
// data. The list holds the objects, not their certificates: HasRecipient and Encrypt ask for the
// current one through ItemCertificate, so an item unloaded after being added drops out, and a
// reloaded one counts with its new certificate. EncryptMessage checks for a recipient, converts
// the content and calls Encrypt, which picks the cipher by number, with RC2 for unlisted numbers.
const char* CipherName(int32_t algorithm) {
    switch (algorithm) {
        case 1: return "RC4";
        case 2: return "DES-CBC";
        case 3: return "DES-EDE3-CBC";
        default: return "RC2-CBC";
    }
}

// A fetched cipher is a counted reference that must be freed, unlike the static ones from calls
// such as EVP_des_cbc().
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }
};

// The certificate of an item, read through its Handle now, as a caller may have reloaded it.
X509Ptr ItemCertificate(ICertificate* item) {
    uint64_t handle = 0;
    // Handle 0 is an item with nothing loaded.
    if (Failed(item->get_Handle(&handle)) || handle == 0) return nullptr;
    return certificate_handles::Lookup(handle);
}

}  // namespace

void CCertificateCollection::Record(int32_t code, std::string_view tag) {
    lastErrorCode_ = code;
    lastErrorText_ = NativeErrorText(code, tag);
}

HRESULT CCertificateCollection::get_Count(int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<int32_t>(items_.size());
    return S_OK;
}

HRESULT CCertificateCollection::Item(int32_t Index, ICertificate** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    // Indexes start at 0, and one out of range gives S_OK with a null item. The added reference
    // belongs to the caller, so the item outlives a later RemoveAt or Clear.
    if (Index >= 0 && static_cast<size_t>(Index) < items_.size()) {
        *pVal = items_[static_cast<size_t>(Index)].get();
        (*pVal)->AddRef();
    }
    return S_OK;
}

// Only the component's own Certificate objects: their Handle means a certificate the component holds.
HRESULT CCertificateCollection::Add(ICertificate* oCert) { return Insert(static_cast<int32_t>(items_.size()), oCert); }

HRESULT CCertificateCollection::Insert(int32_t Index, ICertificate* oCert) {
    // Null, a negative index or a foreign ICertificate implementation is ignored with S_OK and no
    // recorded error; only get_Count shows that nothing was added. Add passes through the same
    // test.
    if (!oCert || Index < 0 || !dynamic_cast<CCertificate*>(oCert)) return S_OK;
    ComPtr<ICertificate> item(oCert);
    // An index past the end appends: with 3 items, Insert at 10 puts the new one at 3. Without the
    // limit the iterator would lie outside the vector.
    const size_t at = std::min(static_cast<size_t>(Index), items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return S_OK;
}

HRESULT CCertificateCollection::Clear() {
    items_.clear();
    return S_OK;
}

HRESULT CCertificateCollection::RemoveAt(int32_t Index) {
    // Later items move down by one, so removing several by index has to go from the highest to the
    // lowest.
    if (Index >= 0 && static_cast<size_t>(Index) < items_.size()) items_.erase(items_.begin() + Index);
    return S_OK;
}

// One item with a certificate is enough; empty items beside it do not count against it.
bool CCertificateCollection::HasRecipient() const {
    for (const auto& item : items_)
        if (ItemCertificate(item.get())) return true;
    return false;
}

HRESULT CCertificateCollection::get_HasEncryptCert(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = HasRecipient() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

bool CCertificateCollection::Encrypt(int32_t algorithm, std::string_view bytes, std::string& enveloped) {
    X509StackPtr recipients(sk_X509_new_null());
    for (const auto& item : items_) {
        // release() hands the reference to the stack, so the local pointer does not free it as
        // well. Items without a certificate are left out, and the content is encrypted for the
        // others.
        if (X509Ptr certificate = ItemCertificate(item.get())) sk_X509_push(recipients.get(), certificate.release());
    }
    // This failure records no error, so a caller that has not asked HasRecipient first cannot tell
    // it from the error text.
    if (!recipients || sk_X509_num(recipients.get()) == 0) return false;
    OSSL_LIB_CTX* context = LegacyContext();
    const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(context, CipherName(algorithm), nullptr));
    const BioPtr content = MemoryBio(bytes);
    // A cipher that could not be fetched leaves p7 null and ends in the failure recorded below.
    // PKCS7_BINARY keeps the content's line endings as they are.
    const Pkcs7Ptr p7(cipher && content ? PKCS7_encrypt_ex(recipients.get(), content.get(), cipher.get(), PKCS7_BINARY,
                                                           context, nullptr)
                                        : nullptr);
    unsigned char* der = nullptr;
    const int length = p7 ? i2d_PKCS7(p7.get(), &der) : -1;
    if (length <= 0) {
        Record(static_cast<int32_t>(crypto_code::kFailed), "[EncryptContent]");
        return false;
    }
    enveloped.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return true;
}

HRESULT CCertificateCollection::EncryptMessage(int32_t EncryptionAlgorithm, VARIANT Content, VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    // Without a recipient the result stays VT_EMPTY and no error is recorded; get_HasEncryptCert
    // tells this case from a failed encryption.
    if (!HasRecipient()) return S_OK;
    std::string bytes;
    if (!VariantToBytes(Content, bytes)) {
        Record(win_error::kInvalidParameter, "[EncryptContent]");
        return S_OK;
    }
    std::string enveloped;
    if (Encrypt(EncryptionAlgorithm, bytes, enveloped)) BytesToVariant(enveloped, pVal);
    return S_OK;
}

HRESULT CCertificateCollection::GetLastError(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = BstrFromAnsi(lastErrorText_);
    return S_OK;
}

}  // namespace quillpost
