// CCertificateCollection, the CertificateCollection object: an ordered list of the component's own
// Certificate objects (the objects themselves, so a later load in one of them is seen here), and
// PKCS #7 encryption for all of their certificates at once. Late binding is the member table's
// (certificate_object.cpp).
#pragma once

#include "platform/automation/com_error_info.h"
#include "platform/automation/com_object.h"

#include <quillpost/com_ptr.h>
#include <quillpost/icertificate.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

// The content-encryption algorithms by their EncryptionAlgorithm number.
enum EncryptionAlgorithmNumber : int32_t {
    kRc2 = 0,
    kRc4 = 1,
    kDes = 2,
    kTripleDes = 3,
    kAes128Cbc = 4,
    kAes256Cbc = 5,  // what a new Mail object uses
    kAes256Gcm = 6,  // AuthEnvelopedData
};
// The number an EncryptionAlgorithm put stores: 0 to 6 as given, any other value 0 (RC2).
int32_t StoredEncryptionAlgorithm(int32_t value);

class CCertificateCollection
    : public ComObject<CCertificateCollection, ICertificateCollection, SupportErrorInfoImpl<ICertificateCollection>> {
public:
    CCertificateCollection() = default;
    virtual ~CCertificateCollection() = default;

    HRESULT get_Count(int32_t* pVal) override;
    HRESULT Item(int32_t Index, ICertificate** pVal) override;
    HRESULT Add(ICertificate* oCert) override;
    HRESULT Insert(int32_t Index, ICertificate* oCert) override;
    HRESULT Clear() override;
    HRESULT RemoveAt(int32_t Index) override;
    HRESULT EncryptMessage(int32_t EncryptionAlgorithm, VARIANT Content, VARIANT* pVal) override;
    HRESULT get_HasEncryptCert(VARIANT_BOOL* pVal) override;
    HRESULT GetLastError(BSTR* pVal) override;

    // For the S/MIME wrapping: the EnvelopedData of bytes, or false (reason recorded, or no
    // recipient at all).
    bool Encrypt(int32_t algorithm, std::string_view bytes, std::string& enveloped);
    bool HasRecipient() const;
    const std::string& LastErrorText() const noexcept { return lastErrorText_; }

private:
    void Record(int32_t code, std::string_view tag);

    std::vector<ComPtr<ICertificate>> items_;
    std::string lastErrorText_;
    int32_t lastErrorCode_ = 0;
};

}  // namespace quillpost
