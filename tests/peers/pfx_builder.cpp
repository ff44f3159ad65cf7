/*
 * Packs several PEM keys and certificates into one password-protected PKCS #12 file. Each pair
 * becomes two bags, one in a certificate list and one in a key list, tied by a shared id. The two
 * lists then become two safes, which are joined, sealed with a MAC and written out as DER.
 */
#include "tests/peers/pfx_builder.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace quillpost::test {
namespace {

// One template serves keys and certificates because OpenSSL's PEM readers share this signature.
// The caller owns the returned object; a file that can't be opened and one that can't be parsed
// throw the same error.
template <typename T>
T* ReadPem(const std::string& path, T* (*read)(FILE*, T**, pem_password_cb*, void*)) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    T* object = file ? read(file.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!object) throw std::runtime_error("cannot read " + path);
    return object;
}

}  // namespace

void WriteMultiKeyPfx(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs,
                      const std::string& password) {
    STACK_OF(PKCS12_SAFEBAG)* certificates = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keys = nullptr;
    unsigned char id = 1;
    for (const auto& [keyFile, certificateFile] : pairs) {
        EVP_PKEY* key = ReadPem<EVP_PKEY>(keyFile, PEM_read_PrivateKey);
        X509* certificate = ReadPem<X509>(certificateFile, PEM_read_X509);
        PKCS12_SAFEBAG* certificateBag = PKCS12_add_cert(&certificates, certificate);
        PKCS12_SAFEBAG* keyBag = PKCS12_add_key(&keys, key, 0, PKCS12_DEFAULT_ITER,
                                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, password.c_str());
        // The same id on both bags is what lets a reader match them: the first pair gets 1, the
        // second 2.
        if (!certificateBag || !keyBag || !PKCS12_add_localkeyid(certificateBag, &id, 1) ||
            !PKCS12_add_localkeyid(keyBag, &id, 1)) {
            throw std::runtime_error("cannot make the bags of " + path);
        }
        ++id;
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    STACK_OF(PKCS7)* safes = nullptr;
    // The certificate safe is encrypted as a whole. The key safe is not (-1), since PKCS12_add_key
    // already encrypted each key in its own bag.
    if (!PKCS12_add_safe(&safes, certificates, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, PKCS12_DEFAULT_ITER,
                         password.c_str()) ||
        !PKCS12_add_safe(&safes, keys, -1, 0, nullptr)) {
        throw std::runtime_error("cannot make the safes of " + path);
    }
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    if (!p12 || !PKCS12_set_mac(p12, password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha1()))
        throw std::runtime_error("cannot seal " + path);
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file || i2d_PKCS12_fp(file.get(), p12) != 1) throw std::runtime_error("cannot write " + path);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(certificates, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(keys, PKCS12_SAFEBAG_free);
}

}  // namespace quillpost::test
