// Loading, unloading and signing of the Certificate object. Errors are recorded as native error
// texts ("NativeErrorCode: %d [tag]"); a step that records one ends its call, so nothing goes on
// with data that is not there.
#include "security/certificate.h"

#include "compose/resource_read.h"
#include "platform/automation/bytes_variant.h"
#include "platform/system/error_text.h"
#include "platform/text/text_rules.h"
#include "platform/text/text_util.h"
#include "security/cert_store.h"
#include "security/certificate_file.h"
#include "security/certificate_handles.h"
#include "security/certificate_usage.h"
#include "security/crypto_codes.h"
#include "security/pfx_loader.h"
#include "security/wiped_text.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <atomic>
#include <cerrno>

namespace quillpost {
namespace {

// VARIANT_TRUE is -1, not 1, so a bool cannot simply be cast.
constexpr VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// The numbers Store reads: one per store, blob or file a certificate came from.
uint64_t NextStoreNumber() {
    // Shared by all objects and atomic, so no two loads get the same number, whatever their
    // thread. The first is 0x20000, the next 0x20001; 0 is left to mean no store.
    static std::atomic<uint64_t> next{0x20000};
    return next.fetch_add(1);
}

}  // namespace

// The members free themselves, but handle_ is a plain number whose registration has to be released
// by Unload.
CCertificate::~CCertificate() { Unload(); }

// Nothing in these methods clears the error on success, so callers look at the method's own result
// first and ask for the error only after a failure.
void CCertificate::Record(int32_t code, std::string_view tag) {
    lastErrorCode_ = code;
    lastErrorText_ = NativeErrorText(code, tag);
}

// Expects an object already emptied by Unload, since a handle_ still set would be overwritten
// without being released. The key may be null. The registry is given shared references of its own,
// and store_ stays 0 unless fromStore is set.
void CCertificate::Hold(X509Ptr certificate, EvpPkeyPtr key, bool fromStore) {
    certificate_ = std::move(certificate);
    key_ = std::move(key);
    handle_ = certificate_handles::Register({ShareCertificate(certificate_.get()), ShareKey(key_.get())});
    if (fromStore) store_ = NextStoreNumber();
}

// Can be called repeatedly: a zero handle_ is not released again. The digest choice, the key
// location and the last error survive it.
HRESULT CCertificate::Unload() {
    extraCertificates_.clear();
    fromPfx_ = false;
    key_.reset();
    certificate_.reset();
    if (handle_ != 0) certificate_handles::Release(handle_);
    handle_ = 0;
    store_ = 0;
    return S_OK;
}

HRESULT CCertificate::FindSubject(BSTR FindKey, int32_t StoreLocation, BSTR StoreName, VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_FALSE;
    // Null arguments are refused before Unload, so the certificate loaded earlier stays. Once past
    // this point, a failed search leaves the object empty. Either way the call returns S_OK, with
    // the failure in pVal and the recorded error.
    if (!FindKey || !StoreName) {
        Record(win_error::kInvalidParameter, !FindKey ? "[FindKey]" : "[StoreName]");
        return S_OK;
    }
    Unload();
    CertStoreContents store =
        ReadCertStore(StoreLocationFromFlags(static_cast<uint32_t>(StoreLocation)), Utf8FromBstr(StoreName));
    if (store.error != 0) {
        Record(static_cast<int32_t>(store.error));
        return S_OK;
    }
    const KeyedCertificate* found = FindBySubject(store.certificates, Utf8FromBstr(FindKey));
    if (!found) {
        Record(static_cast<int32_t>(crypto_code::kNotFound));
        return S_OK;
    }
    // found points into the local store, which is destroyed on return, so the object takes
    // references of its own. A certificate without a matching key is accepted here and refused
    // later by SignMessage.
    Hold(ShareCertificate(found->certificate.get()), ShareKey(found->key.get()), true);
    *pVal = VARIANT_TRUE;
    return S_OK;
}

// The callers run Unload first; this only adds to an empty object. On false the error is recorded
// and nothing has been loaded.
bool CCertificate::LoadPfxBytes(const std::string& bytes, BSTR Password) {
    std::string converted = Password ? Utf8FromBstr(Password) : std::string();
    const WipedText password(converted);
    // The plain copy is wiped as soon as password is built, not at the end, so the early returns
    // below cannot leave it in memory.
    OPENSSL_cleanse(converted.data(), converted.size());
    PfxContents contents = ReadPfx(bytes, password.str());
    if (contents.error != 0) {
        Record(static_cast<int32_t>(contents.error));
        return false;
    }
    // Of several keyed certificates the last signs; the ones without a key (its chain) travel with
    // signatures.
    KeyedCertificate* keyed = nullptr;
    // With keys on the first and third of three entries, keyed ends on the third.
    for (KeyedCertificate& entry : contents.certificates) {
        if (entry.key) keyed = &entry;
    }
    if (!keyed) {
        Record(static_cast<int32_t>(crypto_code::kNotFound), "[CertFindCertificateInStore]");
        return false;
    }
    // Only entries without a key are moved out, so keyed still points at an intact entry for Hold.
    // A keyed certificate that was not chosen goes into neither place and is dropped with
    // contents.
    for (KeyedCertificate& entry : contents.certificates)
        if (!entry.key) extraCertificates_.push_back(std::move(entry.certificate));
    Hold(std::move(keyed->certificate), std::move(keyed->key), true);
    fromPfx_ = true;
    return true;
}

HRESULT CCertificate::LoadPFX(VARIANT PFXContent, BSTR Password, int32_t KeyLocation, VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_FALSE;
    // Comes before the content is examined, so content that cannot be read also leaves the object
    // empty.
    Unload();
    std::string bytes;
    if (!VariantToBytes(PFXContent, bytes)) {
        Record(win_error::kInvalidParameter, "[PFXContent]");
        return S_OK;
    }
    keyLocation_ = KeyLocation;
    *pVal = Bool(LoadPfxBytes(bytes, Password));
    return S_OK;
}

HRESULT CCertificate::LoadPFXFromFile(BSTR PFXFile, BSTR Password, int32_t KeyLocation, VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_FALSE;
    // As in FindSubject, a null argument leaves the loaded certificate alone.
    if (!PFXFile) {
        Record(win_error::kInvalidParameter, "[PFXFile]");
        return S_OK;
    }
    Unload();
    std::string bytes, errorText;
    if (!ReadFileToString(Utf8FromBstr(PFXFile), {}, bytes, errorText)) {
        // The reader supplies its own finished text, so code and text are set separately instead
        // of through Record. errno is taken first, before other calls can change it.
        lastErrorCode_ = static_cast<int32_t>(WinErrorFromErrno(errno));
        lastErrorText_ = errorText;
        return S_OK;
    }
    keyLocation_ = KeyLocation;
    *pVal = Bool(LoadPfxBytes(bytes, Password));
    return S_OK;
}

HRESULT CCertificate::LoadCert(VARIANT CERTContent, VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_FALSE;
    Unload();
    std::string bytes;
    if (!VariantToBytes(CERTContent, bytes)) {
        Record(win_error::kInvalidParameter, "[CERTContent]");
        return S_OK;
    }
    X509Ptr certificate = FirstCertificate(bytes);
    if (!certificate) {
        Record(static_cast<int32_t>(crypto_code::kBadEncoding));
        return S_OK;
    }
    // There is no key and no store number here: get_Store gives 0 and SignMessage reports
    // "[PrivateKey]".
    Hold(std::move(certificate), nullptr, false);
    *pVal = VARIANT_TRUE;
    return S_OK;
}

HRESULT CCertificate::LoadCertFromFile(BSTR CERTFile, VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_FALSE;
    if (!CERTFile) {
        Record(win_error::kInvalidParameter, "[CERTFile]");
        return S_OK;
    }
    Unload();
    std::string bytes, errorText;
    if (!ReadFileToString(Utf8FromBstr(CERTFile), "[CERTFile]", bytes, errorText)) {
        lastErrorCode_ = static_cast<int32_t>(WinErrorFromErrno(errno));
        lastErrorText_ = errorText;
        return S_OK;
    }
    X509Ptr certificate = FirstCertificate(bytes);
    if (!certificate) {
        // Bytes without a certificate give kNotFound when they come from a file but kBadEncoding
        // from LoadCert; callers that compare codes see the difference.
        Record(static_cast<int32_t>(crypto_code::kNotFound));
        return S_OK;
    }
    // A file counts as a store, so get_Store gives a fresh number, though there is no key here
    // either.
    Hold(std::move(certificate), nullptr, true);
    *pVal = VARIANT_TRUE;
    return S_OK;
}

HRESULT CCertificate::get_HasCertificate(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = Bool(certificate_ != nullptr);
    return S_OK;
}

HRESULT CCertificate::get_HasPrivateKey(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = Bool(HasKey());
    return S_OK;
}

// Gives 0 when nothing is loaded, and also after LoadCert or put_Handle.
HRESULT CCertificate::get_Store(uint64_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = store_;
    return S_OK;
}

HRESULT CCertificate::get_Handle(uint64_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = handle_;
    return S_OK;
}

HRESULT CCertificate::put_Handle(uint64_t newVal) {
    Unload();
    std::optional<KeyedCertificate> shared = certificate_handles::Share(newVal);
    if (!shared) {
        Record(win_error::kInvalidParameter, "[Handle]");
        return S_OK;
    }
    // Set directly rather than through Hold, which would register a second handle for the same
    // certificate. The extra certificates do not come along, so signatures made by this object
    // carry no chain.
    certificate_ = std::move(shared->certificate);
    key_ = std::move(shared->key);
    handle_ = newVal;
    return S_OK;
}

// Needs certificate_ and key_ to be set, which SignMessage checks. Builds an empty PKCS #7
// structure, adds the signer and the chain, then digests and signs the content in PKCS7_final.
bool CCertificate::Sign(std::string_view bytes, std::string& signature) {
    // PARTIAL leaves the structure open so that the signer can be added with a chosen digest.
    // DETACHED keeps the content out of the signature, and BINARY keeps its line ends from being
    // translated, so it is signed byte for byte.
    constexpr int kFlags = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOSMIMECAP | PKCS7_PARTIAL;
    if (const std::string problem = SigningUsageProblem(certificate_.get()); !problem.empty()) {
        lastErrorCode_ = static_cast<int32_t>(crypto_code::kWrongUsage);
        lastErrorText_ = WrongUsageText(problem, "[CryptSignMessage]");
        return false;
    }
    BioPtr content = MemoryBio(bytes);
    Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, kFlags));
    // Each later step runs only while signedOk holds, so any failure falls through to the single
    // error exit below.
    bool signedOk = content && p7 &&
                    PKCS7_sign_add_signer(p7.get(), certificate_.get(), key_.get(), sha1_ ? EVP_sha1() : EVP_sha256(), kFlags);
    // The structure takes its own reference to each certificate, so the list remains usable for
    // the next signature.
    for (const X509Ptr& extra : extraCertificates_)
        signedOk = signedOk && PKCS7_add_certificate(p7.get(), extra.get());
    signedOk = signedOk && PKCS7_final(p7.get(), content.get(), kFlags);
    unsigned char* der = nullptr;
    // With der null, i2d_PKCS7 allocates the buffer itself, which is why it is freed with
    // OPENSSL_free after the copy.
    const int length = signedOk ? i2d_PKCS7(p7.get(), &der) : -1;
    if (length <= 0) {
        Record(static_cast<int32_t>(crypto_code::kFailed), "[CryptSignMessage]");
        return false;
    }
    signature.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return true;
}

HRESULT CCertificate::SignMessage(VARIANT Content, VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    // Makes the result empty for every failure below. VariantInit frees nothing, so the caller
    // must not pass a variant that still owns data.
    VariantInit(pVal);
    if (!certificate_) {
        Record(win_error::kInvalidParameter, "[SignMessage]");
        return S_OK;
    }
    if (!key_) {
        Record(win_error::kInvalidParameter, "[PrivateKey]");
        return S_OK;
    }
    std::string bytes;
    if (!VariantToBytes(Content, bytes)) {
        Record(win_error::kInvalidParameter, "[SignContent]");
        return S_OK;
    }
    std::string signature;
    if (Sign(bytes, signature)) BytesToVariant(signature, pVal);
    return S_OK;
}

HRESULT CCertificate::get_DigestAlgorithm(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = SysAllocString(sha1_ ? u"sha1" : u"sha256");
    return S_OK;
}

// Accepts either spelling in any letter case. Null or another name keeps the current choice and
// still returns S_OK without recording an error.
HRESULT CCertificate::put_DigestAlgorithm(BSTR newVal) {
    const std::string name = newVal ? Utf8FromBstr(newVal) : std::string();
    if (EqualsIgnoreCase(name, "sha1") || EqualsIgnoreCase(name, "sha-1")) sha1_ = true;
    else if (EqualsIgnoreCase(name, "sha256") || EqualsIgnoreCase(name, "sha-256")) sha1_ = false;
    return S_OK;
}

// The caller owns the returned BSTR. Reading the error does not reset it, so a second call gives
// the same text.
HRESULT CCertificate::GetLastError(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = BstrFromAnsi(lastErrorText_);
    return S_OK;
}

}  // namespace quillpost
