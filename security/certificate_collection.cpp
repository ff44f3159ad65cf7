// The list members of the collection and its encryption (CMS, which also makes AuthEnvelopedData
// for AES-GCM and key agreement for EC recipients). AES is what receivers open today; the old
// algorithms (RC2, RC4, DES, triple DES) stay for peers that need them, RC2 and RC4 with 128-bit
// keys, never the 40 bits of export-grade defaults, from the legacy library context.
#include "security/certificate_collection.h"

#include "platform/automation/bytes_variant.h"
#include "platform/system/error_text.h"
#include "platform/text/text_rules.h"
#include "security/certificate.h"
#include "security/certificate_handles.h"
#include "security/certificate_usage.h"
#include "security/crypto_codes.h"
#include "platform/system/legacy_context.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/cms.h>

namespace quillpost {
namespace {

const char* CipherName(int32_t algorithm) {
    switch (algorithm) {
        case kRc4: return "RC4";
        case kDes: return "DES-CBC";
        case kTripleDes: return "DES-EDE3-CBC";
        case kAes128Cbc: return "AES-128-CBC";
        case kAes256Cbc: return "AES-256-CBC";
        case kAes256Gcm: return "AES-256-GCM";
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

struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const noexcept { CMS_ContentInfo_free(cms); }
};

}  // namespace

int32_t StoredEncryptionAlgorithm(int32_t value) { return value >= kRc2 && value <= kAes256Gcm ? value : kRc2; }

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
        X509Ptr certificate = ItemCertificate(item.get());
        if (!certificate) continue;
        // A message its reader cannot open is worse than none: refuse it while the sender can mend it.
        if (const std::string problem = EncryptionUsageProblem(certificate.get()); !problem.empty()) {
            lastErrorCode_ = static_cast<int32_t>(crypto_code::kWrongUsage);
            lastErrorText_ = WrongUsageText(problem, "[EncryptContent]");
            return false;
        }
        sk_X509_push(recipients.get(), certificate.release());
    }
    if (!recipients || sk_X509_num(recipients.get()) == 0) return false;
    // RC2, RC4 and single DES exist only in the legacy provider; the context has the default one too.
    OSSL_LIB_CTX* context = StoredEncryptionAlgorithm(algorithm) <= kDes ? LegacyContext() : nullptr;
    const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(context, CipherName(algorithm), nullptr));
    const BioPtr content = MemoryBio(bytes);
    const std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
        cipher && content ? CMS_encrypt_ex(recipients.get(), content.get(), cipher.get(), CMS_BINARY, context, nullptr)
                          : nullptr);
    unsigned char* der = nullptr;
    const int length = cms ? i2d_CMS_ContentInfo(cms.get(), &der) : -1;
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
