// The certificate-store folders: listing, reading each file as PEM, DER or PFX, and pairing keys
// with their certificates.
#include "security/cert_store.h"

#include "platform/system/error_text.h"
#include "platform/system/read_file.h"
#include "platform/system/system_info.h"
#include "platform/text/text_util.h"
#include "security/pfx_loader.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillpost {
namespace {

constexpr size_t kMaxStoreFile = 4 * 1024 * 1024;  // certificate and key files are a few KB

// Lets unique_ptr close the folder on every way out of ReadCertStore; it does not call the deleter
// for a null pointer, so a failed opendir is fine.
struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};

// "ENCRYPTED PRIVATE KEY" is not matched, so such a block is passed over without a password
// prompt.
bool IsPrivateKeyLabel(std::string_view label) {
    return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
}

// Every PEM block of the text: certificates and unencrypted private keys; other blocks are passed over.
// False when the text holds no PEM block at all.
bool ReadPem(std::string_view text, std::vector<X509Ptr>& certificates, std::vector<EvpPkeyPtr>& keys) {
    BioPtr bio = MemoryBio(text);
    bool any = false;
    for (;;) {
        char* label = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        // Each successful read allocates label, header and data, which are freed at the foot of
        // the loop. A null bio ends it at once and the text counts as not PEM.
        if (!bio || !PEM_read_bio(bio.get(), &label, &header, &data, &length)) break;
        any = true;
        // The d2i functions advance the pointer they are given; data has to keep the start of the
        // block for the free below.
        const unsigned char* cursor = data;
        const std::string_view name(label);
        if (name == "CERTIFICATE" || name == "X509 CERTIFICATE" || name == "TRUSTED CERTIFICATE") {
            // A trusted certificate carries trust settings after the certificate proper, which
            // only the AUX reader takes in.
            X509* certificate = name == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &cursor, length)
                                                              : d2i_X509(nullptr, &cursor, length);
            // A block that does not parse adds nothing, but any stays true, so the file is not
            // tried as DER or PFX afterwards.
            if (certificate) certificates.emplace_back(certificate);
        } else if (IsPrivateKeyLabel(name)) {
            if (EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, length)) keys.emplace_back(key);
        }
        // The block may have been a private key, so its bytes are wiped before the memory goes
        // back.
        OPENSSL_clear_free(data, static_cast<size_t>(length));
        OPENSSL_free(label);
        OPENSSL_free(header);
    }
    ERR_clear_error();  // the end of the text reads as a "no start line" error
    return any;
}

// Tries PEM, then DER, then PFX, and stops at the first form that fits. PEM keys go to the shared
// keys list for ReadCertStore to pair, while PFX entries are taken over with the keys they already
// have.
void ReadStoreFile(const std::string& path, std::vector<KeyedCertificate>& certificates,
                   std::vector<EvpPkeyPtr>& keys) {
    std::string bytes;
    if (ReadFileBytes(path, bytes, kMaxStoreFile) != 0) return;
    std::vector<X509Ptr> pem;
    if (ReadPem(bytes, pem, keys)) {
        for (X509Ptr& certificate : pem) certificates.push_back({std::move(certificate), nullptr});
    } else if (const unsigned char* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
               X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size()))) {
        certificates.push_back({X509Ptr(certificate), nullptr});
    } else {
        PfxContents pfx = ReadPfx(bytes, "");
        for (KeyedCertificate& entry : pfx.certificates) certificates.push_back(std::move(entry));
    }
    // Wrong guesses, such as the DER attempt on a PFX, leave entries in OpenSSL's error queue that
    // later calls could mistake for their own.
    ERR_clear_error();
    OPENSSL_cleanse(bytes.data(), bytes.size());  // a key file's bytes are the key
}

}  // namespace

// The whole value is compared, not one bit: 0x00020001 gives the current user.
StoreLocation StoreLocationFromFlags(uint32_t flags) {
    return flags == kStoreLocationLocalMachine ? StoreLocation::kLocalMachine : StoreLocation::kCurrentUser;
}

std::optional<std::string> CertStoreFolder(StoreLocation location, std::string_view storeName) {
    // An embedded NUL would cut the path short at c_str(). The ".." test looks anywhere in the
    // name, so "a..b" is refused too.
    if (storeName.empty() || storeName.find('/') != std::string_view::npos ||
        storeName.find("..") != std::string_view::npos || storeName.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string folder;
    if (location == StoreLocation::kLocalMachine) {
        folder = "/etc/quillpost/certstore/";
    } else {
        const std::optional<std::string> home = HomeFolder();
        if (!home) return std::nullopt;
        folder = *home + "/.config/quillpost/certstore/";
    }
    folder += storeName;
    return folder;
}

// Works in three passes: collect the file names, read every file, then pair the loose keys with
// certificates. Pairing waits until the end so that a key in a later file still finds its
// certificate.
CertStoreContents ReadCertStore(StoreLocation location, std::string_view storeName) {
    CertStoreContents contents;
    const std::optional<std::string> folder = CertStoreFolder(location, storeName);
    if (!folder) {
        contents.error = win_error::kInvalidName;
        return contents;
    }
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder->c_str()));
    if (!dir) {
        // errno is read straight after opendir, before another call can change it.
        contents.error = WinErrorFromErrno(errno);
        return contents;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        struct stat info{};
        // stat follows symbolic links, so a link to a regular file counts, while folders and
        // dangling links do not.
        if (stat((*folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
    }
    // readdir gives no fixed order. Sorting makes the first match of FindBySubject repeatable; the
    // order is by bytes, so "10.pem" comes before "9.pem".
    std::sort(names.begin(), names.end());
    std::vector<EvpPkeyPtr> keys;
    for (const std::string& name : names) ReadStoreFile(*folder + "/" + name, contents.certificates, keys);
    for (KeyedCertificate& entry : contents.certificates) {
        if (entry.key) continue;
        // EVP_PKEY_eq compares the public parts and returns 0 or a negative number for keys that
        // differ in value or type, so only 1 is a match.
        for (const EvpPkeyPtr& key : keys)
            if (EVP_PKEY_eq(X509_get0_pubkey(entry.certificate.get()), key.get()) == 1) {
                // The key stays in the list as well, so two certificates issued for one key both
                // get it.
                entry.key = ShareKey(key.get());
                break;
            }
    }
    return contents;
}

std::string SubjectText(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    // Gives short attribute names and ", " between parts, as in "C=US, CN=Example".
    constexpr unsigned long kFlags = XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT;
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, kFlags);
    char* data = nullptr;
    // data points into the bio's own buffer, so the text is copied out before the bio is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// The result points into the vector and is good only while that stays alive and unchanged.
// Attribute names are searched too, so "cn=ex" finds "CN=Example"; an empty text matches the first
// entry.
const KeyedCertificate* FindBySubject(const std::vector<KeyedCertificate>& certificates, std::string_view text) {
    for (const KeyedCertificate& entry : certificates)
        if (ContainsIgnoreCase(SubjectText(entry.certificate.get()), text)) return &entry;
    return nullptr;
}

}  // namespace quillpost
