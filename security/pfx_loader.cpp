// PKCS #12 through OpenSSL. The bags are walked here rather than by PKCS12_parse, for two reasons:
// PKCS12_parse decrypts a shrouded key in the default library context, so a key sealed with RC2-40
// (older exporters' "-keypbe PBE-SHA1-RC2-40") never loads; and it returns a single key, while a
// PFX may hold several keyed certificates. Every bag is decrypted in the library context that
// carries the legacy provider beside the default one.
#include "security/pfx_loader.h"

#include "platform/system/legacy_context.h"
#include "security/crypto_codes.h"
#include "security/wiped_text.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <optional>

namespace quillpost {
namespace {

struct Pkcs12Free {
    void operator()(PKCS12* p12) const noexcept { PKCS12_free(p12); }
};
struct Pkcs7StackFree {
    void operator()(STACK_OF(PKCS7) * stack) const noexcept { sk_PKCS7_pop_free(stack, PKCS7_free); }
};
struct SafeBagsFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const noexcept { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};
struct P8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p8) const noexcept { PKCS8_PRIV_KEY_INFO_free(p8); }
};
using SafeBagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagsFree>;

struct Bag {
    X509Ptr certificate;
    EvpPkeyPtr key;
    std::string localKeyId;  // empty when the bag has none
};

// The password as the MAC accepts it: an empty one also stands for "no password at all" (null),
// as exporters write both. Nothing when the MAC does not check.
std::optional<const char*> CheckedPassword(PKCS12* p12, const std::string& password) {
    if (!PKCS12_mac_present(p12)) return password.c_str();
    if (!password.empty()) {
        if (PKCS12_verify_mac(p12, password.c_str(), -1)) return password.c_str();
        return std::nullopt;
    }
    if (PKCS12_verify_mac(p12, nullptr, 0)) return nullptr;
    if (PKCS12_verify_mac(p12, "", 0)) return "";
    return std::nullopt;
}

class BagWalker {
public:
    BagWalker(const char* password, OSSL_LIB_CTX* context)
        : password_(password), length_(password ? -1 : 0), context_(context) {}

    // False when a bag cannot be read or decrypted.
    bool Walk(const STACK_OF(PKCS12_SAFEBAG) * bags, std::vector<Bag>& out) {
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
            Bag entry;
            entry.localKeyId = LocalKeyId(bag);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
                case NID_keyBag:
                    entry.key.reset(EVP_PKCS82PKEY_ex(PKCS12_SAFEBAG_get0_p8inf(bag), context_, nullptr));
                    if (!entry.key) return false;
                    break;
                case NID_pkcs8ShroudedKeyBag: {
                    const std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
                        PKCS12_decrypt_skey_ex(bag, password_, length_, context_, nullptr));
                    if (p8) entry.key.reset(EVP_PKCS82PKEY_ex(p8.get(), context_, nullptr));
                    if (!entry.key) return false;
                    break;
                }
                case NID_certBag:
                    if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) continue;
                    entry.certificate.reset(PKCS12_SAFEBAG_get1_cert(bag));
                    if (!entry.certificate) return false;
                    break;
                case NID_safeContentsBag:
                    if (!Walk(PKCS12_SAFEBAG_get0_safes(bag), out)) return false;
                    continue;
                default:
                    continue;  // CRLs, secrets: nothing a signer or reader needs
            }
            out.push_back(std::move(entry));
        }
        return true;
    }

    bool WalkSafes(PKCS12* p12, std::vector<Bag>& out) {
        const std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackFree> safes(PKCS12_unpack_authsafes(p12));
        if (!safes) return false;
        for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
            PKCS7* safe = sk_PKCS7_value(safes.get(), i);
            SafeBagsPtr bags;
            switch (OBJ_obj2nid(safe->type)) {
                case NID_pkcs7_data: bags.reset(PKCS12_unpack_p7data(safe)); break;
                case NID_pkcs7_encrypted:
                    if (safe->d.encrypted && safe->d.encrypted->enc_data) {
                        bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(PKCS12_item_decrypt_d2i_ex(
                            safe->d.encrypted->enc_data->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password_, length_,
                            safe->d.encrypted->enc_data->enc_data, 1, context_, nullptr)));
                    }
                    break;
                default: continue;
            }
            if (!bags || !Walk(bags.get(), out)) return false;
        }
        return true;
    }

private:
    static std::string LocalKeyId(const PKCS12_SAFEBAG* bag) {
        const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
        if (!id || id->type != V_ASN1_OCTET_STRING) return {};
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id->value.octet_string)),
                           static_cast<size_t>(ASN1_STRING_length(id->value.octet_string)));
    }

    const char* password_;
    int length_;
    OSSL_LIB_CTX* context_;
};

// Each certificate in blob order, with the key whose local key id it shares, else the key that
// matches its public key; a key serves one certificate.
std::vector<KeyedCertificate> Pair(std::vector<Bag>& bags) {
    std::vector<Bag*> keys;
    for (Bag& bag : bags)
        if (bag.key) keys.push_back(&bag);
    std::vector<KeyedCertificate> certificates;
    for (Bag& bag : bags) {
        if (!bag.certificate) continue;
        Bag* match = nullptr;
        for (Bag* key : keys) {
            if (key->key && !bag.localKeyId.empty() && key->localKeyId == bag.localKeyId) match = key;
            if (match) break;
        }
        for (Bag* key : keys) {
            if (match) break;
            if (key->key && X509_check_private_key(bag.certificate.get(), key->key.get()) == 1) match = key;
        }
        certificates.push_back({std::move(bag.certificate), match ? std::move(match->key) : nullptr});
    }
    ERR_clear_error();
    return certificates;
}

}  // namespace

PfxContents ReadPfx(std::string_view blob, std::string_view utf8Password) {
    PfxContents contents;
    const WipedText password(utf8Password);  // OpenSSL wants it NUL-terminated
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    const std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &bytes, static_cast<long>(blob.size())));
    if (!p12) {
        ERR_clear_error();
        contents.error = crypto_code::kBadEncoding;
        return contents;
    }
    const std::optional<const char*> checked = CheckedPassword(p12.get(), password.str());
    if (!checked) {
        ERR_clear_error();
        contents.error = crypto_code::kInvalidPassword;
        return contents;
    }
    std::vector<Bag> bags;
    BagWalker walker(*checked, LegacyContext());
    if (!walker.WalkSafes(p12.get(), bags)) {
        ERR_clear_error();
        contents.error = crypto_code::kBadEncoding;
        return contents;
    }
    contents.certificates = Pair(bags);
    return contents;
}

}  // namespace quillpost
