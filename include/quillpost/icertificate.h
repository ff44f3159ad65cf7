// ICertificate and ICertificateCollection, the dual interfaces of the Certificate and
// CertificateCollection objects: one X.509 certificate with its private key when it has one, able
// to sign; and an ordered list of certificates that encrypts content for all of them at once.
//
// Members stand in the order of their dispatch ids. Every member returns S_OK; a failure shows as
// a false or empty result and a new text in GetLastError, and a successful call leaves the previous
// text in place. Content crosses as a VARIANT holding an array of bytes (or a BSTR's storage bytes).
#pragma once

#include <quillpost/automation.h>
#include <quillpost/com.h>

#include <cstdint>

#pragma GCC visibility push(default)

namespace quillpost {

struct ICertificate : IDispatch {
    static constexpr IID kIid = {0x5E1C3A21, 0x7B44, 0x4C0E, {0x9A, 0x1D, 0x3E, 0x62, 0x0B, 0x91, 0x4F, 0x11}};

    // The first certificate whose subject holds FindKey in a store: StoreLocation 0x00010000 the
    // user's stores (~/.config/quillpost/certstore/NAME), 0x00020000 the machine's
    // (/etc/quillpost/certstore/NAME).
    virtual HRESULT FindSubject(BSTR FindKey, int32_t StoreLocation, BSTR StoreName, VARIANT_BOOL* pVal) = 0;  // 1
    virtual HRESULT LoadPFX(VARIANT PFXContent, BSTR Password, int32_t KeyLocation, VARIANT_BOOL* pVal) = 0;   // 2
    virtual HRESULT LoadPFXFromFile(BSTR PFXFile, BSTR Password, int32_t KeyLocation, VARIANT_BOOL* pVal) = 0;  // 3
    // DER bytes of one certificate.
    virtual HRESULT LoadCert(VARIANT CERTContent, VARIANT_BOOL* pVal) = 0;  // 4
    // A DER, PEM or PKCS #7 certificate file; its first certificate.
    virtual HRESULT LoadCertFromFile(BSTR CERTFile, VARIANT_BOOL* pVal) = 0;  // 5
    virtual HRESULT Unload() = 0;                                             // 6
    virtual HRESULT get_HasCertificate(VARIANT_BOOL* pVal) = 0;               // 7
    virtual HRESULT get_Store(uint64_t* pVal) = 0;                            // 8, 0 without a store
    // A number standing for the loaded certificate, 0 when none. Put takes a number another
    // Certificate object handed out and shares its certificate; any other number is refused (87).
    virtual HRESULT get_Handle(uint64_t* pVal) = 0;  // 9
    virtual HRESULT put_Handle(uint64_t newVal) = 0;
    // Detached PKCS #7 SignedData (DER) of the content with a signing time, digest DigestAlgorithm;
    // VT_EMPTY on failure, also when the certificate's key usage or extended key usage does not
    // allow signing mail (RFC 8550 4.4.2; code -2146762480, the text says which usage is missing).
    virtual HRESULT SignMessage(VARIANT Content, VARIANT* pVal) = 0;  // 10
    virtual HRESULT get_HasPrivateKey(VARIANT_BOOL* pVal) = 0;        // 11
    virtual HRESULT GetLastError(BSTR* pVal) = 0;                     // 12
    // The digest of the signatures: "sha256" (the default; S/MIME writes micalg=sha-256) or "sha1"
    // (micalg=SHA1, for peers that know nothing newer); other values are ignored. Unload keeps it.
    virtual HRESULT get_DigestAlgorithm(BSTR* pVal) = 0;  // 13
    virtual HRESULT put_DigestAlgorithm(BSTR newVal) = 0;

protected:
    ~ICertificate() = default;
};

struct ICertificateCollection : IDispatch {
    static constexpr IID kIid = {0x5E1C3A22, 0x7B44, 0x4C0E, {0x9A, 0x1D, 0x3E, 0x62, 0x0B, 0x91, 0x4F, 0x12}};

    virtual HRESULT get_Count(int32_t* pVal) = 0;                     // 1
    virtual HRESULT Item(int32_t Index, ICertificate** pVal) = 0;     // 2, null outside 0..Count-1
    virtual HRESULT Add(ICertificate* oCert) = 0;                     // 3, only the component's own objects
    virtual HRESULT Insert(int32_t Index, ICertificate* oCert) = 0;   // 4
    virtual HRESULT Clear() = 0;                                      // 5
    virtual HRESULT RemoveAt(int32_t Index) = 0;                      // 6
    // PKCS #7 EnvelopedData (DER) for every item with a certificate: EncryptionAlgorithm 0 RC2,
    // 1 RC4, 2 DES, 3 triple DES, 4 AES-128-CBC, 5 AES-256-CBC, 6 AES-256-GCM (AuthEnvelopedData,
    // RFC 5083); any other value RC2. VT_EMPTY on failure or without certificates; a certificate
    // whose key usage forbids key transport (RSA) or key agreement (EC) fails it (-2146762480).
    virtual HRESULT EncryptMessage(int32_t EncryptionAlgorithm, VARIANT Content, VARIANT* pVal) = 0;  // 7
    virtual HRESULT get_HasEncryptCert(VARIANT_BOOL* pVal) = 0;  // 8
    virtual HRESULT GetLastError(BSTR* pVal) = 0;                // 9

protected:
    ~ICertificateCollection() = default;
};

}  // namespace quillpost

#pragma GCC visibility pop
