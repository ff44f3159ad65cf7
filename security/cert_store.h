// The certificate stores: a folder of certificate and key files per location and store name,
// ~/.config/quillpost/certstore/NAME for the current user and /etc/quillpost/certstore/NAME for the
// machine. A file may hold PEM certificates and PEM private keys (any number, any order), one DER
// certificate, or a PFX made with an empty password. A private key belongs to the certificate
// whose public key it matches, wherever in the folder it lies.
#pragma once

#include "security/openssl_handles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

enum class StoreLocation { kCurrentUser, kLocalMachine };

// The Windows location flags: 0x00020000 is the machine's stores, anything else the user's.
constexpr uint32_t kStoreLocationCurrentUser = 0x00010000;
constexpr uint32_t kStoreLocationLocalMachine = 0x00020000;
StoreLocation StoreLocationFromFlags(uint32_t flags);

// The folder of a store; nullopt for a name that could leave the certstore folder (empty, holding
// "/" or ".."), or when the user has no home folder.
std::optional<std::string> CertStoreFolder(StoreLocation location, std::string_view storeName);

struct CertStoreContents {
    uint32_t error = 0;  // 0, or a Windows-numbered code: 123 refused name, 2 no such store, ...
    // In store order: files by name, certificates in file order. Unreadable files are passed over.
    std::vector<KeyedCertificate> certificates;
};
CertStoreContents ReadCertStore(StoreLocation location, std::string_view storeName);

// The first certificate whose subject contains the text, letter case ignored; null when none does.
const KeyedCertificate* FindBySubject(const std::vector<KeyedCertificate>& certificates, std::string_view text);

// The subject as one line of "attribute=value" pairs in the order of the certificate, values in UTF-8.
std::string SubjectText(X509* certificate);

}  // namespace quillpost
