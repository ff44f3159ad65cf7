// CCertificate, the Certificate object: one X.509 certificate, found in a certificate-store folder,
// read from a PFX blob or file (with its private key and the other certificates of the blob), from
// DER bytes or from a certificate file; it signs content as detached PKCS #7. Every load unloads
// first, so a failed load leaves the object empty. Late binding is the member table's
// (certificate_object.cpp).
#pragma once

#include "platform/automation/com_error_info.h"
#include "platform/automation/com_object.h"
#include "security/openssl_handles.h"

#include <quillpost/icertificate.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

class CCertificate : public ComObject<CCertificate, ICertificate, SupportErrorInfoImpl<ICertificate>> {
public:
    CCertificate() = default;
    virtual ~CCertificate();

    HRESULT FindSubject(BSTR FindKey, int32_t StoreLocation, BSTR StoreName, VARIANT_BOOL* pVal) override;
    HRESULT LoadPFX(VARIANT PFXContent, BSTR Password, int32_t KeyLocation, VARIANT_BOOL* pVal) override;
    HRESULT LoadPFXFromFile(BSTR PFXFile, BSTR Password, int32_t KeyLocation, VARIANT_BOOL* pVal) override;
    HRESULT LoadCert(VARIANT CERTContent, VARIANT_BOOL* pVal) override;
    HRESULT LoadCertFromFile(BSTR CERTFile, VARIANT_BOOL* pVal) override;
    HRESULT Unload() override;
    HRESULT get_HasCertificate(VARIANT_BOOL* pVal) override;
    HRESULT get_Store(uint64_t* pVal) override;
    HRESULT get_Handle(uint64_t* pVal) override;
    HRESULT put_Handle(uint64_t newVal) override;
    HRESULT SignMessage(VARIANT Content, VARIANT* pVal) override;
    HRESULT get_HasPrivateKey(VARIANT_BOOL* pVal) override;
    HRESULT GetLastError(BSTR* pVal) override;
    HRESULT get_DigestAlgorithm(BSTR* pVal) override;
    HRESULT put_DigestAlgorithm(BSTR newVal) override;

    // For the S/MIME wrapping and the collection, inside the component.
    bool HasKey() const noexcept { return certificate_ && key_; }
    X509* Certificate() const noexcept { return certificate_.get(); }
    // The detached signature of bytes, or false with the reason recorded.
    bool Sign(std::string_view bytes, std::string& signature);
    // The micalg parameter of a multipart/signed made with Sign: "sha-256" or "SHA1".
    std::string_view Micalg() const noexcept { return sha1_ ? "SHA1" : "sha-256"; }
    const std::string& LastErrorText() const noexcept { return lastErrorText_; }

private:
    void Record(int32_t code, std::string_view tag = {});
    // Takes a certificate (and its key) as the loaded one.
    void Hold(X509Ptr certificate, EvpPkeyPtr key, bool fromStore);
    bool LoadPfxBytes(const std::string& bytes, BSTR Password);

    X509Ptr certificate_;
    EvpPkeyPtr key_;
    uint64_t handle_ = 0;  // the number standing for certificate_
    uint64_t store_ = 0;   // a number for the store, file or blob it came from; 0 when none
    bool fromPfx_ = false;
    int32_t keyLocation_ = 0x1000;
    bool sha1_ = false;  // DigestAlgorithm "sha1"; SHA-256 otherwise
    std::vector<X509Ptr> extraCertificates_;
    std::string lastErrorText_;
    int32_t lastErrorCode_ = 0;
};

}  // namespace quillpost
